// The outside resizer started through runResize2fs: volumes inside disk images grown
// and checked with e2fsck and dumpe2fs, failures reported as failures.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include "filesystems/ext/EXT2FileSystem.h"
#include "filesystems/ext/tests/ExtTestKit.h"
#include "runtime/io/RuntimeConfig.h"

using namespace exttest;

namespace {

// A disk image known to the configuration by name. offset is in bytes, while runResize2fs takes
// sectors, so callers divide it by 512.
struct Disk {
    std::string name;
    std::string image;
    u64 offset;  // bytes
};

// A private runtime root and a configuration naming the test's disk images, which the
// resizer program reads as well.
class ExtResizeTest : public ::testing::Test {
protected:
    // Set in the environment so that the resizer, a separate process, inherits the same root as
    // the test.
    void SetUp() override {
        root_ = dir_.file("root");
        setenv("QUENDA_ROOT", root_.c_str(), 1);
    }
    void TearDown() override { unsetenv("QUENDA_CONFIG"); }

    // Gives the same text to both sides: the file named by QUENDA_CONFIG is for the resizer
    // process, install is for this one. Call it before runResize2fs, with every disk the test
    // uses, as the list is written anew each time.
    void configure(const std::vector<Disk>& disks) {
        std::string ini = "[runtime]\nroot = " + root_ + "\n";
        for (const Disk& d : disks) ini += "[blockdev]\nname = " + d.name + "\npath = " + d.image + "\n";
        const std::string file = dir_.file("quenda.ini");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before another process can read it.
        std::ofstream(file) << ini;
        setenv("QUENDA_CONFIG", file.c_str(), 1);
        RuntimeConfig::install(RuntimeConfig::fromText(ini, dir_.path(), [](const char* n) { return getenv(n); }));
    }

    // An ext volume of volumeBytes at offset inside a disk image twice that size.
    Disk makeDisk(const std::string& name, const char* type, unsigned blockSize, u64 offset, u64 volumeBytes) {
        Disk d{name, dir_.file(name + ".img"), offset};
        // Room for growth: an 8 MiB volume at 1 MiB gets a 17 MiB image, so growing to 14 MiB ends
        // at 15 MiB, short of the marker.
        EXPECT_TRUE(testkit::makeSparseFile(d.image, offset + 2 * volumeBytes));
        testkit::ExtOptions o;
        o.type = type;
        o.blockSize = blockSize;
        o.fillDir = writeFolder(dir_, files_);
        o.offset = offset;
        o.size = volumeBytes;
        EXPECT_TRUE(testkit::makeExt(d.image, o));
        // One value serves all disks of a test, and expectMarker derives the image size from it,
        // so disks made in the same test need equal volume sizes.
        volumeBytes_ = volumeBytes;
        writeMarker(d);
        return d;
    }

    // Bytes behind every volume that no resize may touch.
    static std::string marker() { return "data of the next partition"; }
    void writeMarker(const Disk& d) {
        // Opening with in as well as out keeps the existing content; out alone would truncate the
        // image. The marker overwrites the last bytes, so the size stays the same.
        std::fstream f(d.image, std::ios::binary | std::ios::in | std::ios::out);
        f.seekp(0, std::ios::end);
        const std::streamoff end = f.tellp();
        f.seekp(end - std::streamoff(marker().size()));
        f << marker();
    }
    void expectMarker(const Disk& d) {
        std::ifstream f(d.image, std::ios::binary);
        f.seekg(0, std::ios::end);
        const std::streamoff end = f.tellg();
        std::string tail(marker().size(), '\0');
        f.seekg(end - std::streamoff(tail.size()));
        f.read(tail.data(), std::streamsize(tail.size()));
        EXPECT_EQ(tail, marker()) << "the disk image lost its end";
        // The length is compared too, because a resize must neither cut nor extend the image.
        EXPECT_EQ(u64(end), d.offset + 2 * volumeBytes_);
    }

    void expectGrown(const Disk& d, u64 newBytes, unsigned blockSize) {
        expectMarker(d);
        EXPECT_EQ(superblockField(d.image, d.offset, "Block count"), std::to_string(newBytes / blockSize));
        // -f forces a full check even if the volume is marked clean, and -n keeps e2fsck from
        // repairing what it is meant to judge.
        testkit::CommandResult check = testkit::runTool({"e2fsck", "-fn", deviceSpec(d.image, d.offset)});
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        for (const auto& [file, data] : files_) EXPECT_EQ(debugfsCat(d.image, d.offset, "/" + file), data) << file;
    }

    testkit::TempDir dir_;
    std::string root_;
    u64 volumeBytes_ = 0;
    const FileSet files_ = sampleFiles();
};

}  // namespace

TEST_F(ExtResizeTest, GrowsVolumesInsideDiskImages) {
    struct Case {
        const char* type;
        unsigned blockSize;
        u64 offset;
    };
    for (const Case& c : {Case{"ext2", 1024, 1 << 20}, Case{"ext3", 4096, 0}}) {
        const u64 oldBytes = 8 << 20, newBytes = 14 << 20;
        // Both cases use the name EXT0, so the second one formats the same image file again.
        const Disk d = makeDisk("EXT0", c.type, c.blockSize, c.offset, oldBytes);
        configure({d});
        // Unequal start values: done and total can match afterwards only if the call has set them.
        u32 done = 7, total = 0;
        EXPECT_TRUE(EXT2FileSystem::runResize2fs(newBytes / 512, &done, &total, str(d.name), d.offset / 512)) << c.type;
        EXPECT_EQ(total, newBytes / 512);
        EXPECT_EQ(done, total);
        expectGrown(d, newBytes, c.blockSize);
    }
}

TEST_F(ExtResizeTest, ParallelResizesKeepApart) {
    const u64 oldBytes = 6 << 20, newBytes = 12 << 20;
    const Disk a = makeDisk("EXTA", "ext2", 1024, 1 << 20, oldBytes);
    const Disk b = makeDisk("EXTB", "ext2", 4096, 2 << 20, oldBytes);
    // Both disks are configured before the threads start, as the configuration is shared by the
    // whole process.
    configure({a, b});
    bool okA = false, okB = false;
    u32 doneA = 0, totalA = 0, doneB = 0, totalB = 0;
    // Each thread has its own result and counters. Offsets and block sizes differ as well, so a
    // resize that reached the wrong disk would show in the checks below.
    std::thread ta([&] { okA = EXT2FileSystem::runResize2fs(newBytes / 512, &doneA, &totalA, str(a.name), a.offset / 512); });
    std::thread tb([&] { okB = EXT2FileSystem::runResize2fs(newBytes / 512, &doneB, &totalB, str(b.name), b.offset / 512); });
    ta.join();
    tb.join();
    EXPECT_TRUE(okA);
    EXPECT_TRUE(okB);
    expectGrown(a, newBytes, 1024);
    expectGrown(b, newBytes, 4096);
}

TEST_F(ExtResizeTest, FailuresAreReported) {
    const Disk d = makeDisk("EXT0", "ext2", 1024, 1 << 20, 8 << 20);
    configure({d});
    const u64 grown = (14 << 20) / 512;
    u32 done = 0, total = 0;
    LogCapture log;
    // 2048 is the volume's real start in sectors (1 MiB / 512), so the missing name is the reason
    // for the failure.
    EXPECT_FALSE(EXT2FileSystem::runResize2fs(grown, &done, &total, nullptr, 2048));
    EXPECT_FALSE(EXT2FileSystem::runResize2fs(grown, &done, &total, str("NOSUCHDISK"), 2048));
    // A caller that takes done == total for completion must not see that after a failure.
    EXPECT_NE(done, total);
    // Past the end of the disk image.
    EXPECT_FALSE(EXT2FileSystem::runResize2fs(grown * 4, &done, &total, str(d.name), 2048));
    EXPECT_TRUE(log.contains("Calling resize2fs EXT0 "));
    // 1 is kResizerBadArguments. The size asked for last is 56 MiB (114688 sectors) in an image of
    // 17 MiB.
    EXPECT_TRUE(log.contains("Call result: 1"));

    // Two files claiming the same block: the check cannot repair that unattended.
    const std::string spec = deviceSpec(d.image, d.offset);
    // Prints the volume block that holds the first block of direct.bin.
    testkit::CommandResult stat = testkit::runTool({"debugfs", "-R", "bmap /direct.bin 0", spec});
    ASSERT_TRUE(stat.ok());
    const std::string block = stat.out.substr(0, stat.out.find('\n'));
    // Writes that number into the first block pointer of small.txt, so two inodes now own the same
    // block.
    ASSERT_TRUE(testkit::runTool({"debugfs", "-w", "-R", "set_inode_field /small.txt block[0] " + block, spec}).ok());
    EXPECT_FALSE(EXT2FileSystem::runResize2fs(grown, &done, &total, str(d.name), d.offset / 512));
    // 2 is kResizerCheckFailed: the program gave up at its check and did not go on to resize.
    EXPECT_TRUE(log.contains("Call result: 2"));
    // Still the 8192 blocks it was made with.
    EXPECT_EQ(superblockField(d.image, d.offset, "Block count"), std::to_string((8 << 20) / 1024));
}
