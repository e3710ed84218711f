#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"

namespace {

using namespace testkit;

constexpr unsigned long long kMiB = 1 << 20;

bool corrupt(const std::string& image, unsigned long long at, size_t n) {
    const int fd = ::open(image.c_str(), O_WRONLY);
    if (fd < 0) return false;
    std::string junk(n, '\xA7');
    const bool ok = ::pwrite(fd, junk.data(), n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
    ::close(fd);
    return ok;
}

// A partitioned image with a FAT volume in its first partition, built and checked with
// the real tools; the checker must also notice damage.
TEST(Fixtures, PartitionedImageWithFatVolume) {
    TempDir dir;
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(makeSparseFile(img, 8 * kMiB));
    ASSERT_TRUE(sfdiskApply(img, "label: dos\nstart=2048, size=6144, type=1\nstart=8192, size=4096, type=83\n"));

    CommandResult dump = sfdiskDump(img);
    ASSERT_TRUE(dump.ok()) << dump.describe();
    EXPECT_NE(dump.out.find("start=        2048, size=        6144, type=1"), std::string::npos) << dump.out;
    EXPECT_NE(dump.out.find("start=        8192, size=        4096, type=83"), std::string::npos) << dump.out;
    CommandResult json = sfdiskJson(img);
    ASSERT_TRUE(json.ok()) << json.describe();
    EXPECT_NE(json.out.find("\"start\": 2048"), std::string::npos) << json.out;

    const unsigned long long off = 2048 * 512, size = 6144 * 512;
    FatOptions fat;
    fat.fatBits = 12;
    fat.clusterSectors = 4;
    fat.offset = off;
    fat.size = size;
    fat.label = "FIXTURE";
    ASSERT_TRUE(makeFat(img, fat));
    // The volume lies inside the partition: its boot sector at the partition start,
    // with the partition start as hidden sectors.
    std::ifstream f(img, std::ios::binary);
    unsigned char boot[512];
    f.seekg(static_cast<std::streamoff>(off));
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_EQ(boot[13], 4);  // sectors per cluster
    EXPECT_EQ(boot[28] | boot[29] << 8, 2048);

    const std::string host = dir.file("hello.txt");
    ASSERT_TRUE(writeFile(host, "hello from the fixture\n"));
    ASSERT_TRUE(fatMkdir(img, off, "::/DIR"));
    ASSERT_TRUE(fatCopyIn(img, off, host, "::/DIR/HELLO.TXT"));
    CommandResult back = fatRead(img, off, "::/DIR/HELLO.TXT");
    ASSERT_TRUE(back.ok()) << back.describe();
    EXPECT_EQ(back.out, "hello from the fixture\n");
    CommandResult list = fatList(img, off, "::/DIR");
    EXPECT_NE(list.out.find("HELLO"), std::string::npos) << list.describe();

    CommandResult clean = checkFat(img, off, size);
    EXPECT_TRUE(clean.ok()) << clean.describe();
    // The partition table is untouched by the volume.
    EXPECT_EQ(sfdiskDump(img).out, dump.out);

    // Damage the first FAT (it starts right after the reserved sectors): the checker says so.
    const unsigned reserved = boot[14] | boot[15] << 8;
    ASSERT_TRUE(corrupt(img, off + reserved * 512ull, 64));
    CommandResult damaged = checkFat(img, off, size);
    EXPECT_TRUE(damaged.started);
    EXPECT_NE(damaged.exitCode, 0) << damaged.describe();
}

TEST(Fixtures, ExtAndNtfsVolumesInRegions) {
    TempDir dir;
    const std::string img = dir.file("disk.img");
    ASSERT_TRUE(makeSparseFile(img, 16 * kMiB));
    const std::string fill = dir.file("fill");
    ASSERT_EQ(::mkdir(fill.c_str(), 0755), 0);
    ASSERT_TRUE(writeFile(fill + "/a.txt", "ext fixture file\n"));

    ExtOptions ext;
    ext.type = "ext3";
    ext.blockSize = 1024;
    ext.fillDir = fill;
    ext.offset = 1 * kMiB;
    ext.size = 4 * kMiB;
    ASSERT_TRUE(makeExt(img, ext));
    CommandResult e = checkExt(img, ext.offset, ext.size);
    EXPECT_TRUE(e.ok()) << e.describe();
    CommandResult cat = runTool({"debugfs", "-R", "cat /a.txt", img + "?offset=" + std::to_string(ext.offset)});
    EXPECT_EQ(cat.out, "ext fixture file\n") << cat.describe();

    NtfsOptions ntfs;
    ntfs.clusterSize = 4096;
    ntfs.offset = 6 * kMiB;
    ntfs.size = 8 * kMiB;
    ASSERT_TRUE(makeNtfs(img, ntfs));
    CommandResult n = checkNtfs(img, ntfs.offset, ntfs.size);
    EXPECT_TRUE(n.ok()) << n.describe();
    std::ifstream f(img, std::ios::binary);
    unsigned char boot[512];
    f.seekg(static_cast<std::streamoff>(ntfs.offset));
    f.read(reinterpret_cast<char*>(boot), sizeof boot);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(boot) + 3, 4), "NTFS");
    EXPECT_EQ(boot[13], 8);  // 4096-byte clusters of 512-byte sectors
    EXPECT_EQ(boot[28] | boot[29] << 8 | boot[30] << 16, 6 * 2048);  // hidden sectors = region start
    // The ext volume before it is still intact.
    EXPECT_TRUE(checkExt(img, ext.offset, ext.size).ok());

    // A region that does not lie in the image cannot be checked.
    EXPECT_FALSE(checkNtfs(img, 15 * kMiB, 4 * kMiB).ok());
}

TEST(Command, CapturesOutputsExitCodeAndInput) {
    CommandOptions o;
    o.input = "line one\nline two\n";
    CommandResult r = runCommand({"sh", "-c", "cat; echo oops >&2; exit 3"}, o);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.out, o.input);
    EXPECT_EQ(r.err, "oops\n");
    // Arguments pass unchanged: no shell sees them.
    CommandResult echo = runCommand({"printf", "%s|", "a b", "$HOME", ";rm"});
    EXPECT_EQ(echo.out, "a b|$HOME|;rm|");
    o.input.clear();
    o.timeoutMs = 200;
    CommandResult slow = runCommand({"sleep", "5"}, o);
    EXPECT_TRUE(slow.timedOut);
    EXPECT_FALSE(slow.ok());
}

TEST(Command, MissingToolFailsTheTestNamingThePackage) {
    EXPECT_EQ(toolPackage("mkfs.fat"), "dosfstools");
    EXPECT_NONFATAL_FAILURE(runTool({"no-such-tool-xyz", "-n"}), "no-such-tool-xyz");
    EXPECT_NONFATAL_FAILURE(EXPECT_FALSE(requireTool("no-such-tool-xyz")), "is not installed");
}

}  // namespace
