/*
 * Writes one 300000-byte file through the driver and checks it from two sides: the driver's own
 * read while the volume is mounted, then ntfsfix, ntfscat and ntfsls on the image. The inner scope
 * destroys the mount before the tools open that image.
 */
#include <algorithm>

#include <gtest/gtest.h>

#include "DriverTestKit.h"

using namespace drivertest;

TEST(NtfsDriverSmoke, CreateWriteRead) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeVolume(image, 32));
    const Bytes data = pattern(300000, 1);
    {
        Mounted m = mount(image);
        ASSERT_TRUE(m.mounted);
        ASSERT_TRUE(createAt(*m.fs, "/", "Dir", HandleFileSystem::kDirectory));
        ASSERT_TRUE(writeFile(*m.fs, "/Dir/file.bin", data));
        EXPECT_EQ(readFile(*m.fs, "/Dir/file.bin"), data);
        EXPECT_TRUE(m.fs->flush(HandleFileSystem::kVolumeHandle));
    }
    const auto fix = ntfsfix(image);
    EXPECT_TRUE(fix.ok()) << fix.out << fix.err;
    Bytes got;
    ASSERT_TRUE(ntfscat(image, "/Dir/file.bin", &got));
    EXPECT_EQ(got, data);
    const auto listed = ntfsls(image, "/Dir");
    EXPECT_NE(std::find(listed.begin(), listed.end(), "file.bin"), listed.end());
}
