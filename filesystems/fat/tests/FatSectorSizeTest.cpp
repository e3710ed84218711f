// Volumes on devices with 4096-byte sectors: every offset is computed in bytes of the
// volume's own sector size.
#include <gtest/gtest.h>

#include "FatTestKit.h"

using namespace fattest;

namespace {

// Checks the driver on 4096-byte sectors against mkfs.fat, mtools and fsck.fat. The first test
// crosses directions: mtools writes a file that the driver reads, then the driver writes one that
// mtools reads back. The second formats through the driver and lets fsck.fat report the sizes it
// finds.
TEST(FatSectorSize, WriteAndReadOn4KSectors) {
    for (int bits : {12, 16, 32}) {
        testkit::TempDir tmp;
        const std::string img = tmp.file("vol.img");
        // One 4 KiB sector per cluster gives about 2048, 16384 and 76800 clusters, which fall in
        // the FAT12, FAT16 and FAT32 ranges.
        const u64 bytes = bits == 12 ? 8u << 20 : bits == 16 ? 64u << 20 : 300u << 20;
        ASSERT_TRUE(makeImage(img, bytes, bits, 1, {"-S", "4096"}));
        ASSERT_TRUE(mcopyIn(img, pattern(30000, 1), "/from mtools.bin", tmp));
        {
            Ref<FatVolume> vol = FatVolume::openVolume(fileDevice(img, 4096));
            ASSERT_TRUE(vol) << bits;
            EXPECT_EQ(vol->geometry().bytesPerSector, 4096u);
            Bytes got;
            ASSERT_TRUE(readFile(*vol, "from mtools.bin", &got));
            EXPECT_TRUE(got == pattern(30000, 1));
            ASSERT_TRUE(vol->openDirectory(String::create("Vantora Images"), 11));
            // Chunks of 5000 bytes mostly start inside a 4096-byte sector, so writes have to keep
            // what the sector already holds.
            ASSERT_TRUE(writeFile(*vol, "Vantora Images/image on big sectors.img", pattern(123457, 2), 5000));
        }
        testkit::CommandResult r = fsck(img);
        EXPECT_TRUE(r.ok()) << bits << r.describe() << r.out;
        Bytes got;
        ASSERT_TRUE(mcopyOut(img, "/Vantora Images/image on big sectors.img", &got));
        EXPECT_TRUE(got == pattern(123457, 2)) << bits;
        // The same volume seen through 512-byte sectors is refused.
        EXPECT_FALSE(FatVolume::openVolume(fileDevice(img, 512)));
    }
}

TEST(FatSectorSize, FormatOn4KSectors) {
    testkit::TempDir tmp;
    const std::string img = tmp.file("vol.img");
    ASSERT_TRUE(testkit::makeSparseFile(img, 600u << 20));
    ASSERT_TRUE(FatVolume::format(fileDevice(img, 4096), String::create("BIG"), true, 0xFFFFFFFF));
    // Verbose, because fsck.fat prints the sizes searched for below only then.
    testkit::CommandResult r = fsck(img, true);
    ASSERT_TRUE(r.ok()) << r.describe() << r.out;
    EXPECT_NE(r.out.find("4096 bytes per logical sector"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4096 bytes per cluster"), std::string::npos) << r.out;
    Ref<FatVolume> vol = FatVolume::openVolume(fileDevice(img, 4096));
    ASSERT_TRUE(vol);
    EXPECT_EQ(sv(vol->getLabel()), "BIG");
}

}  // namespace
