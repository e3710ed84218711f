// Group descriptors and block bitmaps that do not hold up: a group whose metadata lie
// outside it, or whose bitmap marks its own metadata free, is taken whole, so that a
// used-blocks copy keeps every file (judged by debugfs) instead of skipping used blocks.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "filesystems/ext/EXT2FileSystem.h"
#include "filesystems/ext/tests/ExtTestKit.h"

using namespace exttest;

namespace {

constexpr u64 kVolumeBytes = 24ull << 20;
constexpr u64 kBlock = 1024;
constexpr u64 kDescriptorTable = 2 * kBlock;  // block 2 on 1 KiB-block volumes

// Files enough to fill group 0 and spill into group 1.
FileSet spreadFiles() {
    FileSet files;
    for (unsigned i = 0; i < 10; ++i) files["f" + std::to_string(i) + ".bin"] = patternText(1500000 + 333 * i, 40 + i);
    return files;
}

bool patchByte(const std::string& image, u64 offset, const std::function<u8(u8)>& fn) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    char b = 0;
    f.seekg(std::streamoff(offset));
    f.read(&b, 1);
    b = char(fn(u8(b)));
    f.seekp(std::streamoff(offset));
    f.write(&b, 1);
    return bool(f);
}

// An ext2 volume of 1 KiB blocks (three groups) holding files (none: empty).
bool makeVolume(const std::string& image, const std::string& fillDir) {
    testkit::ExtOptions o;
    o.blockSize = kBlock;
    o.fillDir = fillDir;
    return testkit::makeSparseFile(image, kVolumeBytes) && testkit::makeExt(image, o);
}

bool changeByte(const std::string& image, u64 offset, u8 add) {
    return patchByte(image, offset, [add](u8 b) { return u8(b + add); });
}

u32 le32At(const std::string& image, u64 offset) {
    std::ifstream f(image, std::ios::binary);
    u8 b[4] = {};
    f.seekg(std::streamoff(offset));
    f.read(reinterpret_cast<char*>(b), 4);
    return b[0] | b[1] << 8 | b[2] << 16 | u32(b[3]) << 24;
}

}  // namespace

TEST(ExtDamagedMap, OneByteOffInABitmapPointerLosesNoFile) {
    const struct {
        const char* what;
        u32 byte;  // of group 1's block-bitmap pointer
        u8 add;
        const char* logged;
    } cases[] = {
        // Group 1 holds no files, so its inode table is all zeros: a map of free blocks.
        {"pointer into the group's own inode table", 0, 0x10, "the block bitmap and the inode table of block group 1 overlap"},
        {"pointer into the next group", 1, 0x20, "lies outside the group"},
    };
    testkit::TempDir dir;
    const FileSet files = spreadFiles();
    const std::string base = dir.file("base.img");
    ASSERT_TRUE(makeVolume(base, writeFolder(dir, files)));
    const u64 pointer = kDescriptorTable + sizeof(ExtGroupDescriptor) + offsetof(ExtGroupDescriptor, blockBitmap);
    ASSERT_GT(le32At(base, pointer), 8193u) << "group 1 starts at block 8193";

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string image = dir.file("damaged.img");
        ASSERT_TRUE(testkit::runTool({"cp", "--sparse=always", base, image}).ok());
        ASSERT_TRUE(changeByte(image, pointer + c.byte, c.add));
        for (const auto& [name, data] : files) ASSERT_EQ(debugfsCat(image, 0, "/" + name), data) << name;

        Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image, 512, true));
        ASSERT_TRUE(fs);
        ASSERT_GE(fs->groupCount(), 3u);
        LogCapture log;
        const std::string copy = dir.file("copy.img");
        const u64 copied = copyUsedExtents(*fs, image, 0, copy);
        EXPECT_TRUE(log.contains(c.logged)) << log.all();
        EXPECT_TRUE(log.contains("block group 1 is not trusted and is used whole")) << log.all();
        EXPECT_LT(copied, fs->totalSectors()) << "the sound groups still leave their free space out";
        for (const auto& [name, data] : files) EXPECT_EQ(debugfsCat(copy, 0, "/" + name), data) << name;
    }
}

TEST(ExtDamagedMap, GroupZeroOutsideItselfTakesTheWholeVolume) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(makeVolume(image, {}));
    // Group 0's inode table (which also holds the bad-block inode) moved into group 1.
    ASSERT_TRUE(changeByte(image, kDescriptorTable + offsetof(ExtGroupDescriptor, inodeTable) + 1, 0x20));
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image, 512, true));
    ASSERT_TRUE(fs);
    LogCapture log;
    fs->rewind(true);
    SectorExtent e;
    ASSERT_TRUE(fs->nextUsedExtent(&e));
    EXPECT_EQ(e.first, 0u);
    EXPECT_EQ(e.last, fs->totalSectors() - 1);
    EXPECT_FALSE(fs->nextUsedExtent(&e));
    EXPECT_TRUE(log.contains("the inode table of block group 0")) << log.all();
}

TEST(ExtDamagedMap, BackupSuperblockMarkedFreeTakesItsGroupWhole) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(makeVolume(image, {}));
    // Bit 0 of group 1's bitmap stands for its superblock copy (block 8193).
    const u64 bitmap = le32At(image, kDescriptorTable + sizeof(ExtGroupDescriptor));
    ASSERT_TRUE(patchByte(image, bitmap * kBlock, [](u8 b) { return u8(b & ~1); }));
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image, 512, true));
    ASSERT_TRUE(fs);
    LogCapture log;
    fs->setMaxGap(0);
    fs->rewind(true);
    bool whole = false;
    SectorExtent e;
    while (fs->nextUsedExtent(&e)) whole = whole || (e.first == 8193 * 2 && e.last == (8193 + 8192) * 2 - 1);
    EXPECT_TRUE(whole);
    EXPECT_TRUE(log.contains("marks its superblock (block 8193) free")) << log.all();
}
