// Whole-file access for the boot-configuration patch.
#include <gtest/gtest.h>

#include "DriverTestKit.h"
#include "filesystems/VolumeFiles.h"
#include "runtime/blockdev/FileBlockDev.h"

using namespace drivertest;

TEST(NtfsVolumeFiles, ReadsAndRewritesAFileInPlace) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    {
        // The mount lives only in this scope, so ntfscp never writes the image while the driver
        // still has it open.
        Mounted m = mount(image);
        ASSERT_TRUE(createAt(*m.fs, "/", "Boot", HandleFileSystem::kDirectory));
    }
    const Bytes bcd = pattern(20000, 4);
    ASSERT_TRUE(ntfscp(image, tmp, "/Boot/BCD", bcd));
    Ref<VolumeFiles> files = openNtfsVolumeFiles(StorageWrapper::create(FileBlockDev::open(image), true));
    ASSERT_TRUE(files);
    EXPECT_EQ(files->fileSize(s("/Boot/BCD")), bcd.size());
    // The lower-case path must find the same file: lookup ignores case.
    EXPECT_EQ(files->fileSize(s("/boot/bcd")), bcd.size());
    EXPECT_EQ(files->fileSize(s("/Boot/missing")), VolumeFiles::kNoFile);
    Bytes got(bcd.size());
    ASSERT_EQ(files->readFile(s("/Boot/BCD"), IoBuffer(got.data()), u32(got.size())), bcd.size());
    EXPECT_TRUE(got == bcd);
    Bytes changed = bcd;
    // Only bytes 100 to 8999 differ, so the start and the tail of the file must survive the
    // rewrite.
    for (size_t i = 100; i < 9000; ++i) changed[i] = u8(i * 7);
    ASSERT_TRUE(files->rewriteFile(s("/Boot/BCD"), IoBuffer(changed.data()), u32(changed.size())));
    // One byte more than the file holds is refused, since an in-place rewrite cannot grow it. The
    // comparison with ntfscat's output below also shows that the refused call changed nothing.
    Bytes longer(changed.size() + 1, 0);
    EXPECT_FALSE(files->rewriteFile(s("/Boot/BCD"), IoBuffer(longer.data()), u32(longer.size())));
    // Gives up the volume before the tools read the image.
    files = nullptr;
    Bytes cat;
    ASSERT_TRUE(ntfscat(image, "/Boot/BCD", &cat));
    EXPECT_TRUE(cat == changed);
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
}

TEST(NtfsVolumeFiles, NothingOpensOnAVolumeThatDoesNotMount) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("zero.img");
    // A sparse file reads as zeros, so there is no boot sector to mount from.
    ASSERT_TRUE(testkit::makeSparseFile(image, 4u << 20));
    EXPECT_FALSE(openNtfsVolumeFiles(StorageWrapper::create(FileBlockDev::open(image), true)));
    EXPECT_FALSE(openNtfsVolumeFiles(nullptr));
}
