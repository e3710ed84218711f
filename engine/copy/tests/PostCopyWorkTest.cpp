// The work after a resizing copy: new tables on the targets, every copied file system
// grown to its partition (FAT in place, ext through the outside resizer), failures
// reported, failed targets left alone.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "engine/base/Logger.h"
#include "engine/copy/PostCopyWork.h"
#include "engine/copy/tests/CopyTestKit.h"
#include "filesystems/ext/EXT2FileSystem.h"
#include "filesystems/fat/FatResizeLayout.h"
#include "filesystems/fat/FatVolume.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/io/Stream.h"
#include "runtime/testkit/FileDevice.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

using copytest::LogCapture;
using Bytes = std::vector<u8>;

using testkit::fileDevice;

// Bytes that cannot be read stay zero, because the vector is zero-filled first and the stream
// state is not checked. A range past the end of the image, or a path that does not open, therefore
// looks like blank disk.
Bytes hostBytes(const std::string& path, u64 offset, u64 count) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(std::streamoff(offset));
    Bytes b(count);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(count));
    return b;
}

// Opening with both in and out keeps the rest of the image; out alone would truncate it to
// nothing. The file must already exist, since this mode does not create one.
void putHostBytes(const std::string& path, u64 offset, const Bytes& b) {
    std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(std::streamoff(offset));
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// A region of an image as a file of its own, for tools without an offset option.
std::string extract(const testkit::TempDir& dir, const std::string& image, u64 firstSector, u64 sectors) {
    // The name depends on the first sector alone, so a second extraction from the same start
    // replaces the earlier file.
    const std::string out = dir.file("region-" + std::to_string(firstSector) + ".img");
    // Both temporaries live until the end of the full statement: the bytes stay valid during the
    // write, and the stream is flushed and closed before the path is returned to a tool.
    std::ofstream(out, std::ios::binary).write(
        reinterpret_cast<const char*>(hostBytes(image, firstSector * 512, sectors * 512).data()),
        std::streamsize(sectors * 512));
    return out;
}


class PostCopyWorkTest : public ::testing::Test {
protected:
    static constexpr u64 kDiskSectors = 200000;

    void SetUp() override {
        const std::string root = dir_.file("root");
        setenv("QUENDA_ROOT", root.c_str(), 1);
        image_ = dir_.file("disk.img");
        ASSERT_TRUE(testkit::makeSparseFile(image_, kDiskSectors * 512));
        // Boot code and disk signature that the new table must keep.
        Bytes code(446);
        for (size_t i = 0; i < code.size(); ++i) code[i] = u8(i * 7 + 3);
        putHostBytes(image_, 0, code);
        // PCDISK ties the pieces together: the settings map it to the image, and the medium below
        // carries the same name, which deviceNameOf() hands on as the target's device name.
        const std::string ini = "[runtime]\nroot = " + root + "\n[blockdev]\nname = PCDISK\npath = " + image_ + "\n";
        const std::string file = dir_.file("quenda.ini");
        std::ofstream(file) << ini;
        setenv("QUENDA_CONFIG", file.c_str(), 1);
        RuntimeConfig::install(RuntimeConfig::fromText(ini, dir_.path(), [](const char* n) { return getenv(n); }));
        device_ = fileDevice(image_);
        ASSERT_TRUE(device_);
        medium_ = Medium::create(device_, Medium::kWholeDevice, str("PCDISK"));
        manager_ = PartMan::create(device_, 2048, 63, 255);
        ASSERT_TRUE(manager_);
    }
    // The variable names a file in this fixture's own directory, so it must not outlive the test.
    void TearDown() override { unsetenv("QUENDA_CONFIG"); }

    // Adds the partition to manager_ only; the image stays untouched until the work writes the
    // table. The entry is read back because the manager, not the caller, chooses the start sector.
    // The checks are EXPECT_ ones since ASSERT_ cannot be used in a function that returns a value.
    PartManEntry addPartition(u64 sectors, u32 type) {
        EXPECT_TRUE(manager_->createPartition(sectors, type, true, false));
        PartManEntry e;
        EXPECT_TRUE(manager_->partition(manager_->partitionCount() - 1, &e));
        return e;
    }

    // A FAT volume of oldSectors made apart and copied, displaced for the partition's
    // size, to the partition's start.
    void placeFat(const PartManEntry& p, int bits, u64 oldSectors, const Bytes& file) {
        const std::string src = dir_.file("fat" + std::to_string(p.start) + ".img");
        ASSERT_TRUE(testkit::makeSparseFile(src, oldSectors * 512));
        ASSERT_TRUE(testkit::runTool({"mkfs.fat", "-F", std::to_string(bits), "-s", "1", src}).ok());
        const std::string host = dir_.file("file.bin");
        std::ofstream(host, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
        // MTOOLS_SKIP_CHECK stops mtools from rejecting the image over its geometry values.
        ASSERT_TRUE(testkit::runTool({"mcopy", "-i", src, host, "::/FILE.BIN"}, {"", {"MTOOLS_SKIP_CHECK=1"}, 60000}).ok());
        Ref<FatVolume> vol = FatVolume::openVolume(fileDevice(src));
        ASSERT_TRUE(vol);
        vol->rewind(true);
        SectorExtent e;
        // Only used extents are carried over; the sectors between them keep what the image already
        // held there.
        while (vol->nextUsedExtent(&e)) {
            const u64 shift = FatResizePlan::shiftForSize(vol->geometry(), p.size, e.last);
            // Extents include their last sector, hence the + 1: an extent from 5 to 7 is 3
            // sectors, or 1536 bytes.
            putHostBytes(image_, (p.start + e.first + shift) * 512,
                         hostBytes(src, e.first * 512, (e.last - e.first + 1) * 512));
        }
    }

    // Makes the file system directly inside the image, at the partition's start but only
    // oldSectors long, which leaves the rest of the partition for the resize to fill.
    void placeExt(const PartManEntry& p, u64 oldSectors, const char* type = "ext2", unsigned blockSize = 1024) {
        testkit::ExtOptions o;
        o.type = type;
        o.blockSize = blockSize;
        o.offset = p.start * 512;
        o.size = oldSectors * 512;
        ASSERT_TRUE(testkit::makeExt(image_, o));
    }

    // The e2fsprogs tools accept "?offset=" after a file name and count it in bytes, so they can
    // work on the partition without extracting it.
    std::string extSpec(const PartManEntry& p) const { return image_ + "?offset=" + std::to_string(p.start * 512); }

    PostCopyTarget wholeDiskTarget(bool failed = false) {
        PostCopyTarget t;
        t.medium = medium_;
        t.device = device_;
        t.deviceName = PostCopyWork::deviceNameOf(medium_);
        t.manager = manager_;
        t.failed = failed;
        return t;
    }

    // The whole partition is extracted, not just the volume, so the sector count has to be
    // compared separately: a volume that is too small could still pass fsck.fat.
    void expectFat(const PartManEntry& p, u64 sectors, const Bytes& file) {
        const std::string region = extract(dir_, image_, p.start, p.size);
        testkit::CommandResult check = testkit::runTool({"fsck.fat", "-n", region});
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        Ref<FatVolume> vol = FatVolume::openVolume(fileDevice(region));
        ASSERT_TRUE(vol);
        EXPECT_EQ(vol->totalSectors(), sectors);
        testkit::CommandResult back = testkit::runTool({"mtype", "-i", region, "::/FILE.BIN"}, {"", {"MTOOLS_SKIP_CHECK=1"}, 60000});
        // Compared inside EXPECT_TRUE so that a mismatch does not print the whole file content.
        EXPECT_TRUE(back.out == std::string(file.begin(), file.end()));
    }

    testkit::TempDir dir_;
    std::string image_;
    Ref<BlockDev> device_;
    Ref<Medium> medium_;
    Ref<PartMan> manager_;
};

// i * 31 alone repeats every 256 bytes and would make all sectors alike. Adding i >> 9 tells
// neighbours apart: byte 0 is 0, while byte 512 is 15872 + 1, which is 1 in eight bits.
Bytes pattern(size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = u8(i * 31 + (i >> 9));
    return b;
}

}  // namespace

TEST_F(PostCopyWorkTest, WholeDiskGetsItsTableAndEveryVolumeFillsItsPartition) {
    const PartManEntry ext = addPartition(40000, 0x83);
    const PartManEntry ext3 = addPartition(60000, 0x83);
    const PartManEntry fat = addPartition(65536, 0x06);
    const Bytes file = pattern(150000);
    placeExt(ext, 20000);
    placeExt(ext3, 30000, "ext3", 4096);
    // Already as large as its partition: nothing to do for it.
    placeFat(fat, 16, fat.size, file);

    LogCapture log;
    Ref<PostCopyWork> work = PostCopyWork::create({wholeDiskTarget()}, true);
    u32 lastTotal = 0;
    EXPECT_TRUE(work->run([&](u32, u32 total) { lastTotal = total; })) << log.text();
    EXPECT_TRUE(work->targetResult(0));
    EXPECT_GT(lastTotal, 0u);
    for (const char* n : {"Resizing partition #0", "Resizing partition #1", "Resizing partition #2"})
        EXPECT_TRUE(log.contains(n)) << n;

    testkit::CommandResult table = testkit::sfdiskDump(image_);
    // sfdisk right-aligns these numbers in 12 columns, so 2048 is preceded by eight spaces.
    for (const PartManEntry& p : {ext, ext3, fat})
        EXPECT_NE(table.out.find("start=" + std::string(12 - std::to_string(p.start).size(), ' ') + std::to_string(p.start) +
                                 ", size=" + std::string(12 - std::to_string(p.size).size(), ' ') + std::to_string(p.size)),
                  std::string::npos)
            << table.out;
    // The first 446 bytes must still hold the pattern from SetUp(). The two signature bytes were
    // zero before the run, so they show that a table was really written.
    const Bytes sector0 = hostBytes(image_, 0, 512);
    for (size_t i = 0; i < 446; ++i) ASSERT_EQ(sector0[i], u8(i * 7 + 3)) << i;
    EXPECT_EQ(sector0[510], 0x55);
    EXPECT_EQ(sector0[511], 0xAA);

    expectFat(fat, fat.size, file);
    // The expected counts follow from the partition, not the old volume: 40000 * 512 / 1024 is
    // 20000 blocks, and 60000 * 512 / 4096 is 7500.
    for (auto [p, blockSize] : {std::pair{ext, 1024u}, std::pair{ext3, 4096u}}) {
        testkit::CommandResult check = testkit::runTool({"e2fsck", "-fn", extSpec(p)});
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        testkit::CommandResult head = testkit::runTool({"dumpe2fs", "-h", extSpec(p)});
        EXPECT_NE(head.out.find("Block count:              " + std::to_string(p.size * 512 / blockSize)),
                  std::string::npos)
            << head.out;
    }
}

TEST_F(PostCopyWorkTest, FailedTargetKeepsItsTableButIsNotResized) {
    const PartManEntry p = addPartition(40000, 0x83);
    placeExt(p, 20000);
    Ref<PostCopyWork> work = PostCopyWork::create({wholeDiskTarget(true)}, true);
    // A target that arrives as failed does not make run() fail; only its own result stays false.
    EXPECT_TRUE(work->run());
    EXPECT_FALSE(work->targetResult(0));
    EXPECT_NE(testkit::sfdiskDump(image_).out.find("type=83"), std::string::npos);
    // 20000 sectors of 512 bytes are 10000 blocks of 1024, the size before the work; a grown
    // volume would show 20000.
    EXPECT_NE(testkit::runTool({"dumpe2fs", "-h", extSpec(p)}).out.find("Block count:              10000"),
              std::string::npos);
}

TEST_F(PostCopyWorkTest, NothingHappensWithoutResizing) {
    addPartition(60000, 0x06);
    Ref<PostCopyWork> work = PostCopyWork::create({wholeDiskTarget()}, false);
    EXPECT_TRUE(work->run());
    // Had the new table been written, the signature would stand here instead of the sparse image's
    // zeros.
    EXPECT_EQ(hostBytes(image_, 510, 2), Bytes(2, 0));
}

TEST_F(PostCopyWorkTest, FailedResizeIsReported) {
    const PartManEntry ext = addPartition(40000, 0x83);
    placeExt(ext, 20000);
    // Two files claiming one block: the volume check refuses to go on unattended.
    ASSERT_TRUE(testkit::runTool({"debugfs", "-w", "-R", "write /etc/hostname a", extSpec(ext)}).ok());
    // block[0] is the inode's first direct block pointer, so giving both files the value 300 makes
    // them share that block.
    ASSERT_TRUE(testkit::runTool({"debugfs", "-w", "-R", "set_inode_field /a block[0] 300", extSpec(ext)}).ok());
    ASSERT_TRUE(testkit::runTool({"debugfs", "-w", "-R", "write /etc/hostname b", extSpec(ext)}).ok());
    ASSERT_TRUE(testkit::runTool({"debugfs", "-w", "-R", "set_inode_field /b block[0] 300", extSpec(ext)}).ok());
    LogCapture log;
    Ref<PostCopyWork> work = PostCopyWork::create({wholeDiskTarget()}, true);
    // Unlike a target handed in as failed, a resize that fails during the work turns both run()
    // and the target's result false.
    EXPECT_FALSE(work->run());
    EXPECT_FALSE(work->targetResult(0));
    EXPECT_TRUE(log.contains("Resizing target #0 failed"));
}

TEST_F(PostCopyWorkTest, ExtOffsetsAndDeviceNamesPassWhole) {
    const PartManEntry ext = addPartition(40000, 0x83);
    placeExt(ext, 20000);
    Ref<FileSystem> fs = EXT2FileSystem::create(FileBlockDev::open(extract(dir_, image_, ext.start, ext.size)));
    ASSERT_TRUE(fs);
    // A partition medium starting beyond 2^32 sectors: the offset reaches the resizer
    // whole (the device name is unknown there, so the resize itself fails).
    Ref<Medium> far = Medium::create(device_, (u64(1) << 32) + 10, str("Display name"));
    EXPECT_FALSE(PostCopyWork::deviceNameOf(far));
    EXPECT_EQ(sv(PostCopyWork::deviceNameOf(medium_)), "PCDISK");
    LogCapture log;
    u32 done = 0, total = 0;
    EXPECT_FALSE(PostCopyWork::resizeFileSystem(fs, far, str("NOSUCHDISK"), 2048, 40000, &done, &total));
    // The offset is in sectors: 4294967296 + 10 for the medium plus 2048 for the partition gives
    // 4294969354. Cut to 32 bits it would read 2058.
    EXPECT_TRUE(log.contains("Calling resize2fs NOSUCHDISK 40000 offset=4294969354"));
    // An unchanged size needs no resizer at all.
    EXPECT_TRUE(PostCopyWork::resizeFileSystem(fs, far, nullptr, 0, fs->totalSectors(), &done, &total));
}
