// Files whose attributes ntfs-3g spread over extension records: the driver reads their
// data and never changes them.
#include <fstream>

#include <gtest/gtest.h>

#include "DriverTestKit.h"

using namespace drivertest;

// ntfscp adds twelve named streams until the file's attributes need an attribute list. The test
// then tries a write, a resize, an attribute change and a removal, and compares the whole image
// byte for byte.
TEST(NtfsExtents, FileWithAnAttributeListIsReadButNeverChanged) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 16));
    const Bytes data = pattern(5 * 4096 + 7, 77);
    ASSERT_TRUE(ntfscp(image, tmp, "/streams.bin", data));
    const std::string host = tmp.file("stream");
    const Bytes stream = pattern(300, 5);
    std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(stream.data()), stream.size());
    for (int i = 0; i < 12; ++i) {
        const auto r = testkit::runTool({"ntfscp", "-f", "-N", "s" + std::to_string(i), image, host, "/streams.bin"});
        ASSERT_TRUE(r.ok()) << r.describe();
    }
    const auto info = ntfsinfo(image, "/streams.bin");
    ASSERT_NE(info.out.find("$ATTRIBUTE_LIST"), std::string::npos) << "the fixture has no attribute list\n" << info.out;
    // Taken after the last ntfscp run and before the driver mounts, so any difference found later
    // comes from the driver. 16u << 20 bytes is the full 16 MiB image.
    const Bytes before = readBytes(image, 0, 16u << 20);
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        EXPECT_TRUE(readFile(*m.fs, "/streams.bin") == data);
        // Opening for writing succeeds even on such a file; the refusal comes from each changing
        // call.
        const u32 h = m.fs->open(s("/streams.bin"), HandleFileSystem::kFile, true);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(m.fs->write(h, IoBuffer(const_cast<u8*>(data.data())), 0, 512), 0u);
        // A refused resize returns the size the file still has, here 5 * 4096 + 7 = 20487, not the
        // requested 100.
        EXPECT_EQ(m.fs->setSize(h, 100), data.size());
        const u8 on = 1;
        EXPECT_EQ(m.fs->setAttribute(h, s("hidden"), &on, 0), -1);
        m.fs->close(h);
        const u32 root = m.fs->open(s("/"), HandleFileSystem::kDirectory, false);
        EXPECT_FALSE(m.fs->remove(root, s("streams.bin")));
        m.fs->close(root);
        EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    EXPECT_TRUE(readBytes(image, 0, 16u << 20) == before) << "the volume changed";
}
