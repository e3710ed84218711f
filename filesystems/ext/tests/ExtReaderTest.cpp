// The ext reader against volumes made by mke2fs: used-block copies checked with e2fsck
// and debugfs, sizes and identity against dumpe2fs, refusals of damaged input.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>

#include "engine/base/WindowBlockDev.h"
#include "filesystems/BasicFileSystem.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ext/EXT2FileSystem.h"
#include "filesystems/ext/tests/ExtTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"

using namespace exttest;

namespace {

struct VolumeCase {
    const char* type;
    unsigned blockSize;
    u64 offset;  // of the volume inside a disk image
};

class ExtVolumeTest : public ::testing::TestWithParam<VolumeCase> {};

// Gives for example "ext3_2048_inside_disk". The offset itself is not part of the name, so two
// cases of the same type and block size at different non-zero offsets would collide, and gtest
// demands unique names made of letters, digits and underscores.
std::string caseName(const ::testing::TestParamInfo<VolumeCase>& info) {
    return std::string(info.param.type) + "_" + std::to_string(info.param.blockSize) +
           (info.param.offset ? "_inside_disk" : "");
}

// At offset 0 the whole image file is returned and bytes is ignored, so the device may reach past
// the end of the volume. Otherwise a window of exactly the volume's sectors is laid over the file.
Ref<BlockDev> volumeDevice(const std::string& image, u64 offset, u64 bytes, bool readOnly = true) {
    Ref<BlockDev> dev = fileDevice(image, 512, readOnly);
    if (!dev || !offset) return dev;
    return WindowBlockDev::create(dev, !readOnly, offset / 512, bytes / 512);
}

}  // namespace

// Runs the whole path for each volume: format and fill it, mount it, compare its figures with
// dumpe2fs, copy just the reported extents into a second image, then let e2fsck and debugfs judge
// that copy.
TEST_P(ExtVolumeTest, UsedBlockCopyIsCleanAndKeepsEveryFile) {
    const VolumeCase c = GetParam();
    testkit::TempDir dir;
    const FileSet files = sampleFiles();
    const std::string image = dir.file("disk.img");
    const u64 volumeBytes = 8ull << 20;
    // The extra 1 MiB behind the volume makes the image larger than the file system in it.
    ASSERT_TRUE(testkit::makeSparseFile(image, c.offset + volumeBytes + (1 << 20)));
    testkit::ExtOptions o;
    o.type = c.type;
    o.blockSize = c.blockSize;
    o.fillDir = writeFolder(dir, files);
    o.offset = c.offset;
    o.size = volumeBytes;
    o.label = "extvol";
    ASSERT_TRUE(testkit::makeExt(image, o));

    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(volumeDevice(image, c.offset, volumeBytes));
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->getType(), std::string(c.type) == "ext3" ? kFsExt3 : kFsExt2);
    EXPECT_EQ(sv(fs->getLabel()), "extvol");
    EXPECT_EQ(fs->blockSize(), c.blockSize);
    EXPECT_EQ(std::to_string(fs->blocksCount()), superblockField(image, c.offset, "Block count"));
    // The size has to come from the superblock, not from the device: at offset 0 the device is 9
    // MiB (18432 sectors), yet 16384 sectors are expected.
    EXPECT_EQ(fs->totalSectors(), volumeBytes / 512);
    // Free space is kept in 512-byte sectors and dumpe2fs counts blocks, so with 4096-byte blocks
    // eight sectors make one.
    EXPECT_EQ(std::to_string(fs->freeSectors() * 512 / c.blockSize), superblockField(image, c.offset, "Free blocks"));

    const std::string copy = dir.file("copy.img");
    const u64 copied = copyUsedExtents(*fs, image, c.offset, copy);
    // Not an equality, because free blocks in short gaps between used runs are bridged and copied
    // as well.
    EXPECT_GE(copied, fs->totalSectors() - fs->freeSectors()) << "every used block is copied";
    EXPECT_LT(copied, fs->totalSectors()) << "free space is left out";
    // Blocks left out of the extents are absent from the copy, so a metadata block missed by the
    // reader shows up here as an e2fsck error.
    testkit::CommandResult check = testkit::checkExt(copy, c.offset, volumeBytes);
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    for (const auto& [name, data] : files) EXPECT_EQ(debugfsCat(copy, c.offset, "/" + name), data) << name;
}

// The block sizes cover both layouts: with 1 KiB blocks the superblock is block 1 and block 0
// stands before the first group, with larger blocks the superblock lies inside block 0. The
// non-zero offsets add volumes that start inside a disk.
INSTANTIATE_TEST_SUITE_P(Volumes, ExtVolumeTest,
                         ::testing::Values(VolumeCase{"ext2", 1024, 0}, VolumeCase{"ext2", 4096, 0},
                                           VolumeCase{"ext3", 1024, 0}, VolumeCase{"ext3", 4096, 0},
                                           VolumeCase{"ext2", 1024, 1 << 20}, VolumeCase{"ext3", 2048, 3 << 20}),
                         caseName);

TEST(ExtReader, BlockZeroOfOneKibVolumesIsUsedAndRunsKeepTheirLastBlock) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 4 << 20));
    testkit::ExtOptions o;
    o.blockSize = 1024;
    ASSERT_TRUE(testkit::makeExt(image, o));
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image, 512, true));
    ASSERT_TRUE(fs);
    fs->rewind(true);
    SectorExtent first;
    ASSERT_TRUE(fs->nextUsedExtent(&first));
    // Block 0 belongs to no group here, as the first group starts at block 1, so no bitmap bit
    // covers it and the reader has to add it itself. The superblock takes sectors 2 and 3 and the
    // group table starts at sector 4, hence the bound of 5 below.
    EXPECT_EQ(first.first, 0u);
    // The superblock (block 1) and the group table behind it lie in the first run.
    EXPECT_GE(first.last, 5u);
}

TEST(ExtReader, WholeVolumeWhenNotUsedOnly) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 3 << 20));
    ASSERT_TRUE(testkit::makeExt(image));
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image, 512, true));
    ASSERT_TRUE(fs);
    // With false the bitmaps play no part: a single extent covers the volume, free space included.
    fs->rewind(false);
    SectorExtent e;
    ASSERT_TRUE(fs->nextUsedExtent(&e));
    EXPECT_EQ(e.first, 0u);
    EXPECT_EQ(e.last, fs->totalSectors() - 1);
    EXPECT_FALSE(fs->nextUsedExtent(&e));
    // The call that finds nothing more also resets the extent, so a caller does not keep the
    // previous one by mistake.
    EXPECT_TRUE(e.isNone());
}

TEST(ExtReader, BadBlocksAreNeverReported) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 4 << 20));
    const std::string list = dir.file("bad.txt");
    const std::vector<u64> bad = {1500, 1501, 3000};
    {
        std::ofstream f(list);
        // mke2fs -l expects one block number per line, counted in the block size given with -b.
        for (u64 b : bad) f << b << "\n";
    }
    testkit::CommandResult made = testkit::runTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-l", list, image});
    ASSERT_TRUE(made.ok()) << made.describe();
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image, 512, true));
    ASSERT_TRUE(fs);
    // The blocks are recorded in the volume's bad-block inode, and the reader has to have
    // collected them by the time create returns.
    for (u64 b : bad) EXPECT_TRUE(insideRuns(fs->badBlocks(), b)) << b;
    // The volume has just 4096 blocks, so this limit exceeds every possible gap and a bad block is
    // the one thing left that can split a run.
    fs->setMaxGap(100000);  // would bridge everything but the bad blocks
    fs->rewind(true);
    SectorExtent e;
    // Block b starts at sector b * 2, so block 1500 must not be covered by an extent containing
    // sector 3000.
    while (fs->nextUsedExtent(&e))
        for (u64 b : bad) EXPECT_FALSE(e.first <= b * 2 && b * 2 <= e.last) << "bad block " << b << " reported";
    const std::string copy = dir.file("copy.img");
    copyUsedExtents(*fs, image, 0, copy);
    testkit::CommandResult check = testkit::checkExt(copy);
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
}

TEST(ExtReader, UninitialisedGroupsAreReportedWhole) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 20 << 20));
    testkit::CommandResult made =
        testkit::runTool({"mke2fs", "-q", "-F", "-t", "ext2", "-b", "1024", "-O", "uninit_bg", image});
    ASSERT_TRUE(made.ok()) << made.describe();
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image, 512, true));
    ASSERT_TRUE(fs);
    ASSERT_GE(fs->groupCount(), 2u);
    // With bridging off, a group that comes out as one extent cannot be the result of several used
    // runs merged across free blocks.
    fs->setMaxGap(0);
    fs->rewind(true);
    // Group 1 (blocks 8193..16384) has no bitmap written: it comes out as one extent.
    const u64 groupStart = (1 + 8192) * 2, groupLast = (1 + 2 * 8192) * 2 - 1;
    // Both ends must match exactly. For group 1 these are sectors 16386 and 32769, so an extent
    // that merely contains the group does not count.
    bool seen = false;
    SectorExtent e;
    while (fs->nextUsedExtent(&e)) seen = seen || (e.first == groupStart && e.last == groupLast);
    EXPECT_TRUE(seen);
    const std::string copy = dir.file("copy.img");
    copyUsedExtents(*fs, image, 0, copy);
    EXPECT_TRUE(testkit::checkExt(copy).ok());
}

TEST(ExtReader, UnreadableBitmapReportsTheRestAsUsed) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 20 << 20));
    testkit::ExtOptions o;
    o.blockSize = 1024;
    ASSERT_TRUE(testkit::makeExt(image, o));
    // This first mount, on a sound device, just confirms that a group 1 exists before its bitmap
    // is made unreadable.
    Ref<EXT2FileSystem> probe = EXT2FileSystem::create(fileDevice(image, 512, true));
    ASSERT_TRUE(probe);
    ASSERT_GE(probe->groupCount(), 2u);
    const std::string groups = testkit::runTool({"dumpe2fs", image}).out;
    // Looks for "Group 1:" first and then for the next "Block bitmap at ", whose 16 characters are
    // skipped; stoull stops at the first character that is no digit. Starting at the top of the
    // text would yield group 0's bitmap.
    const u64 bitmap = std::stoull(groups.substr(groups.find("Block bitmap at ", groups.find("Group 1:")) + 16));
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(fileDevice(image, 512, true));
    // The first sector of the bitmap block is enough to make reading the block fail.
    faulty->addUnreadable(bitmap * 2);
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(faulty);
    ASSERT_TRUE(fs);
    LogCapture log;
    fs->rewind(true);
    // last is assigned after successful calls alone, so it still holds the final extent once the
    // loop ends and e has been reset.
    SectorExtent e, last;
    while (fs->nextUsedExtent(&e)) last = e;
    // The message counts groups from one, so #2 is the group with index 1.
    EXPECT_TRUE(log.contains("Couldn't analyze block group #2"));
    // Scanning ends at the failing group: one extent runs from its first block (sector 16386) to
    // the end of the volume and takes in the later groups, even though their bitmaps are readable.
    EXPECT_EQ(last.first, (1 + 8192) * 2u);
    EXPECT_EQ(last.last, fs->totalSectors() - 1);
}

TEST(ExtReader, ProbeUsesTheDriverAndTreatsExt4AsRaw) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 8 << 20));
    testkit::ExtOptions o;
    o.type = "ext3";
    ASSERT_TRUE(testkit::makeExt(image, o));
    Ref<FileSystem> fs = FileSystem::probe(fileDevice(image, 512, true));
    // The type alone would not prove which driver answered; the cast succeeds if the object really
    // is an EXT2FileSystem.
    EXPECT_TRUE(refCast<EXT2FileSystem>(fs));
    EXPECT_EQ(fs->getType(), kFsExt3);

    o.type = "ext4";
    // Formats the same image again, so the ext3 volume from above is gone.
    ASSERT_TRUE(testkit::makeExt(image, o));
    LogCapture log;
    EXPECT_FALSE(EXT2FileSystem::create(fileDevice(image, 512, true)));
    EXPECT_TRUE(log.contains("Refusing to mount ext2/3/4 due to incompatibility flags"));
    // The driver's create returns null for ext4, but probe still hands out an object, of type
    // kFsNone, which is why its result can be used without a null check.
    EXPECT_EQ(FileSystem::probe(fileDevice(image, 512, true))->getType(), kFsNone);
}

// ---- damaged superblocks ---------------------------------------------------------------

namespace {

// A small ext2 volume in memory, so its superblock can be damaged at will.
Ref<MemoryBlockDev> memoryVolume(const testkit::TempDir& dir, unsigned blockSize = 1024) {
    // The image stays in dir after the copy: SelfReferencingBadBlockMapEnds runs dumpe2fs on it to
    // learn the layout of the memory volume. A second call with the same dir overwrites it.
    const std::string image = dir.file("m.img");
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so need a
    // void function.
    EXPECT_TRUE(testkit::makeSparseFile(image, 2 << 20));
    testkit::ExtOptions o;
    o.blockSize = blockSize;
    EXPECT_TRUE(testkit::makeExt(image, o));
    Ref<BlockDev> file = fileDevice(image, 512, true);
    Ref<MemoryBlockDev> mem = MemoryBlockDev::create(file->sectorCount());
    std::vector<u8> buf(file->sectorCount() * 512);
    EXPECT_EQ(file->read(0, u32(file->sectorCount()), buf.data()), file->sectorCount());
    EXPECT_EQ(mem->write(0, u32(file->sectorCount()), buf.data()), file->sectorCount());
    return mem;
}

// Changes the superblock (1 KiB at byte 1024) of a 1 KiB-block volume.
void patchSuperblock(BlockDev& dev, const std::function<void(u8*)>& patch) {
    // Reads both superblock sectors, lets patch edit them and writes them back, so fields the
    // patch leaves alone keep their values. A failed ASSERT leaves this helper but not the test
    // that called it.
    u8 s[1024];
    ASSERT_EQ(dev.read(2, 2, s), 2u);
    patch(s);
    ASSERT_EQ(dev.write(2, 2, s), 2u);
}

// A superblock field set to a value.
template <class Field>
std::function<void(u8*)> setField(Field ExtSuperblock::*field, Field value) {
    // Captures by value, since the returned function outlives this call. Field is deduced from
    // both arguments and they must agree, which is why callers write 0u or u16(0) instead of a
    // plain 0.
    return [=](u8* s) { storeField(s, field, value); };
}

struct DamageCase {
    const char* what;
    std::function<void(u8*)> patch;
};

}  // namespace

TEST(ExtReader, DamagedSuperblocksAreRefused) {
    // Each entry damages one field of an otherwise sound superblock. A 1 KiB bitmap block has 8192
    // bits, so 8200 blocks per group cannot be mapped by it; a block count of 1 << 30 stands
    // against a device of 2048 blocks.
    const DamageCase cases[] = {
        {"blocks per group 0", setField(&ExtSuperblock::blocksPerGroup, 0u)},
        {"blocks per group beyond a bitmap block", setField(&ExtSuperblock::blocksPerGroup, 8192u + 8)},
        {"inodes per group 0", setField(&ExtSuperblock::inodesPerGroup, 0u)},
        {"block size shift 7", setField(&ExtSuperblock::logBlockSize, 7u)},
        {"block size shift 40", setField(&ExtSuperblock::logBlockSize, 40u)},
        {"blocks past the device", setField(&ExtSuperblock::blocksCount, 1u << 30)},
        {"inode size 0", setField(&ExtSuperblock::inodeSize, u16(0))},
        {"first data block 0 at 1 KiB", setField(&ExtSuperblock::firstDataBlock, 0u)},
        {"revision 0", setField(&ExtSuperblock::revisionLevel, 0u)},
        {"extents", setField(&ExtSuperblock::featureIncompat, 0x42u)},
    };
    testkit::TempDir dir;
    for (const DamageCase& c : cases) {
        // A new volume for each case keeps the damage of one from hiding what the next one tests.
        Ref<MemoryBlockDev> dev = memoryVolume(dir);
        // Mounting before the patch proves that the refusal afterwards is due to the patched
        // field.
        ASSERT_TRUE(EXT2FileSystem::create(dev)) << c.what;
        patchSuperblock(*dev, c.patch);
        EXPECT_FALSE(EXT2FileSystem::create(dev)) << c.what;
    }
}

TEST(ExtReader, FreeCountAboveTheBlockCountIsCapped) {
    testkit::TempDir dir;
    Ref<MemoryBlockDev> dev = memoryVolume(dir);
    // Far more free blocks than the 2048 the volume has. The volume stays mountable, and the count
    // is limited instead of being passed on.
    patchSuperblock(*dev, setField(&ExtSuperblock::freeBlocksCount, 0xFFFFFFF0u));
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(dev);
    ASSERT_TRUE(fs);
    EXPECT_LE(fs->freeSectors(), fs->totalSectors());
}

TEST(ExtReader, JournalToRecoverIsAcceptedWithAWarning) {
    testkit::TempDir dir;
    Ref<MemoryBlockDev> dev = memoryVolume(dir);
    // setField replaces the whole flag word, so the file type flag has to be given again next to
    // the recover flag.
    patchSuperblock(*dev, setField(&ExtSuperblock::featureIncompat, ext::kIncompatFileType | ext::kIncompatRecover));
    LogCapture log;
    EXPECT_TRUE(EXT2FileSystem::create(dev));
    EXPECT_TRUE(log.contains("ext3/4 journal non-empty"));
}

TEST(ExtReader, SelfReferencingBadBlockMapEnds) {
    testkit::TempDir dir;
    Ref<MemoryBlockDev> dev = memoryVolume(dir);
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(dev);
    ASSERT_TRUE(fs);
    // A free block far behind the metadata, filled with its own number, becomes the bad
    // block inode's triple-indirect block: every level points back at it.
    const u32 loop = 1900;
    // A 1 KiB block holds 256 block numbers of four bytes, so every entry of block 1900 names
    // block 1900.
    std::vector<u32> self(256, loop);
    ASSERT_EQ(dev->write(loop * 2, 2, self.data()), 2u);
    // dumpe2fs reads the image file, not the memory device; both have the same layout, since just
    // the content of a free block has changed in memory so far.
    const std::string table = testkit::runTool({"dumpe2fs", dir.file("m.img")}).out;
    // The first match belongs to group 0, whose table starts with inode 1, the bad-block inode.
    // The 15 skipped characters are the search text itself.
    const u64 inodeTable = std::stoull(table.substr(table.find("Inode table at ") + 15));
    u8 block[1024];
    ASSERT_EQ(dev->read(inodeTable * 2, 2, block), 2u);
    // Inode 1 sits at the very start of the table, so the field's offset within the inode is also
    // its offset within this block.
    storeField(block, &ExtInodeHead::tripleIndirect, loop);
    ASSERT_EQ(dev->write(inodeTable * 2, 2, block), 2u);
    Ref<EXT2FileSystem> damaged = EXT2FileSystem::create(dev);
    ASSERT_TRUE(damaged);
    EXPECT_TRUE(insideRuns(damaged->badBlocks(), loop));
    // Followed blindly, three levels of 256 entries would lead to 16,777,216 block numbers, all of
    // them 1900. One run holding that one block is what has to remain.
    EXPECT_EQ(damaged->badBlocks().size(), 1u);
}

// ---- volume identifier -----------------------------------------------------------------

TEST(ExtReader, NewUuidReachesEveryCopyAndTheTools) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 24 << 20));
    testkit::ExtOptions o;
    o.blockSize = 1024;  // three groups or more: backups in groups 1 and 3
    ASSERT_TRUE(testkit::makeExt(image, o));
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image));
    ASSERT_TRUE(fs);
    u8 small[8];
    // A buffer too short for the 16 bytes is refused instead of being filled in part; setVolumeId
    // likewise turns down an identifier of 8 bytes.
    EXPECT_FALSE(fs->getVolumeId(small, sizeof small));
    const u8 uuid[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
    EXPECT_FALSE(fs->setVolumeId(uuid, 8));
    ASSERT_TRUE(fs->setVolumeId(uuid, 16));
    u8 back[16];
    ASSERT_TRUE(fs->getVolumeId(back, 16));
    EXPECT_EQ(std::memcmp(back, uuid, 16), 0);
    // Drops the test's reference to the mounted volume before outside tools open the image.
    fs = nullptr;
    testkit::CommandResult tune = testkit::runTool({"tune2fs", "-l", image});
    // The bytes appear in the order they were passed, 0x12 first, so no part of the UUID may be
    // byte-swapped on the way to disk.
    EXPECT_NE(tune.out.find("12345678-9abc-def0-0123-456789abcdef"), std::string::npos) << tune.out;
    EXPECT_TRUE(testkit::checkExt(image).ok());
    // The backup in group 1 carries it too.
    testkit::CommandResult backup = testkit::runTool({"dumpe2fs", "-h", "-o", "superblock=8193", "-o", "blocksize=1024", image});
    // Block 8193 is the first block of group 1. dumpe2fs was told to read that copy instead of the
    // primary one, so updating the primary alone would fail here.
    EXPECT_NE(backup.out.find("12345678-9abc-def0-0123-456789abcdef"), std::string::npos) << backup.out;
}

TEST(ExtReader, UuidOfChecksummedVolumesAndFailedWritesIsRefused) {
    testkit::TempDir dir;
    const std::string image = dir.file("v.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 4 << 20));
    const u8 uuid[16] = {1, 2, 3};
    // With uninit_bg the group descriptors carry checksums that are computed over the UUID too, so
    // changing the UUID alone would make every one of them wrong.
    testkit::CommandResult made = testkit::runTool({"mke2fs", "-q", "-F", "-t", "ext2", "-O", "uninit_bg", image});
    ASSERT_TRUE(made.ok());
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(fileDevice(image));
    ASSERT_TRUE(fs);
    EXPECT_FALSE(fs->setVolumeId(uuid, 16));
    // The refusal must come before anything is written: the volume still passes its check.
    EXPECT_TRUE(testkit::checkExt(image).ok());

    ASSERT_TRUE(testkit::makeExt(image));
    Ref<FaultBlockDev> faulty = FaultBlockDev::create(fileDevice(image));
    // Writes fail from the first one on while reads go through, so mounting works and the failure
    // appears in setVolumeId.
    faulty->setWriteFailFrom(0);
    fs = EXT2FileSystem::create(faulty);
    ASSERT_TRUE(fs);
    LogCapture log;
    EXPECT_FALSE(fs->setVolumeId(uuid, 16));
    EXPECT_TRUE(log.contains("Couldn't write the UUID"));
}

TEST(ExtReader, SizeLimitsAndResizeWithoutResizer) {
    testkit::TempDir dir;
    Ref<MemoryBlockDev> dev = memoryVolume(dir);
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(dev);
    ASSERT_TRUE(fs);
    u64 mn = 0, mx = 0, hard = 0;
    EXPECT_TRUE(fs->getSizeLimits(&mn, &mx, &hard));
    // The minimum equals the present size, so the limits offer growing but no shrinking.
    EXPECT_EQ(mn, fs->totalSectors());
    EXPECT_EQ(mx, 0x00000FFFFFFFF000ull);
    EXPECT_EQ(hard, mx);
    LogCapture log;
    // Progress pointers may be null here; the refusal shows as a false result and a log line.
    EXPECT_FALSE(fs->resize(fs->totalSectors() * 2, nullptr, nullptr));
    EXPECT_TRUE(log.contains("EXT2FileSystem::resize unsupported without external executable"));
}

TEST(ExtReader, BitmapOutsideItsPlaceCopiesEverything) {
    // Group 0's descriptor (the table starts at block 2 of a 1 KiB volume) names block
    // 0, the superblock, or a block past the volume's end as its bitmap.
    for (u32 bitmap : {0u, 1u, 2048u + 5, 0xFFFFFFFFu}) {
        // Directory and volume are made anew for each value, so just one bad pointer is present at
        // a time.
        testkit::TempDir dir;
        Ref<MemoryBlockDev> dev = memoryVolume(dir);
        u8 table[512];
        // Sector 4 is the first half of block 2, and group 0's descriptor comes first in it.
        ASSERT_EQ(dev->read(4, 1, table), 1u);
        storeField(table, &ExtGroupDescriptor::blockBitmap, bitmap);
        ASSERT_EQ(dev->write(4, 1, table), 1u);
        Ref<EXT2FileSystem> fs = EXT2FileSystem::create(dev);
        // A bad bitmap pointer does not stop the mount; its effect shows in the extents, where the
        // volume comes out as one piece with nothing skipped.
        ASSERT_TRUE(fs) << bitmap;
        fs->rewind(true);
        SectorExtent e;
        ASSERT_TRUE(fs->nextUsedExtent(&e)) << bitmap;
        EXPECT_EQ(e.first, 0u) << bitmap;
        EXPECT_EQ(e.last, fs->totalSectors() - 1) << bitmap;
        EXPECT_FALSE(fs->nextUsedExtent(&e)) << bitmap;
    }
}
