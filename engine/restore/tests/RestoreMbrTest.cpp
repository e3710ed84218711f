// The partition entries and boot code the restore writes into a restored drive's MBR,
// checked with sfdisk where a table is involved.
#include <gtest/gtest.h>

#include "disk/DiskGeometry.h"
#include "engine/restore/RestoreMbr.h"
#include "engine/restore/tests/RestoreTestKit.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"

using namespace restoretest;

namespace {

// The field order is relied on by the brace initialisers in unpack() and in the CHS case table:
// cylinder, head, sector.
struct Chs3 {
    u32 cylinder, head, sector;
};

Chs3 unpack(const u8 b[3]) { return {Chs::cylinder(b), Chs::head(b), Chs::sector(b)}; }

// A test that changes the image behind the device's back, with sfdisk or putFileBytes, calls
// reopen() afterwards, so that dev_ is opened on the finished content and not on an earlier state
// of the file.
class RestoreMbrTest : public ::testing::Test {
protected:
    static constexpr u64 kSectors = 4000000;  // about 2 GB, sparse

    void SetUp() override {
        image_ = dir_.file("disk.img");
        ASSERT_TRUE(testkit::makeSparseFile(image_, kSectors * 512));
        reopen();
    }
    void reopen() {
        dev_ = FileBlockDev::open(image_);
        ASSERT_TRUE(dev_);
    }

    testkit::TempDir dir_;
    std::string image_;
    Ref<BlockDev> dev_;
};

}  // namespace

TEST_F(RestoreMbrTest, SingleEntryOnBlankDriveIsActiveTypedAndGetsBootCode) {
    struct Case {
        s32 fs;
        u64 start, count;
        const char* sfdiskType;
    };
    // The FAT16 rows differ just in their count: 200000 sectors give type 6, 3000000 give e, so
    // the type depends on where the partition lies as well as on the file system. The ext3 row
    // ends exactly with the drive, 63 + 3999937 = 4000000. A volume without a known file system is
    // entered as 7.
    const Case cases[] = {
        {kFsFat12, 63, 8000, "1"},     {kFsFat16, 63, 200000, "6"},  {kFsFat16, 63, 3000000, "e"},
        {kFsFat32, 63, 1000000, "c"}, {kFsNtfs, 2048, 500000, "7"}, {kFsExt3, 63, 3999937, "83"},
        {kFsNone, 63, 1000, "7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sfdiskType);
        // Boot code already present is kept by the restore, so each row needs a blank image;
        // otherwise code from the row before could satisfy the check below.
        ASSERT_TRUE(testkit::makeSparseFile(image_, kSectors * 512));
        reopen();
        ASSERT_TRUE(RestoreMbr::writeSingleEntry(dev_, c.start, c.count,
                                                 RestoreMbr::partitionType(c.fs, c.start, c.count)));
        const std::vector<SfdiskEntry> e = sfdiskEntries(image_);
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].start, c.start);
        EXPECT_EQ(e[0].size, c.count);
        EXPECT_EQ(e[0].type, c.sfdiskType);
        EXPECT_TRUE(e[0].bootable);
        const Bytes code = bootCode();
        // Two empty vectors compare equal, so without this check an empty boot code would let the
        // next comparison pass.
        ASSERT_FALSE(code.empty());
        // The bytes are read through the file while dev_ is still open, so the sector must have
        // reached the file without the device being closed.
        EXPECT_EQ(fileBytes(image_, 0, code.size()), code);
    }
}

// The table is made first and the code put over it afterwards. Its 440 bytes end before the disk
// signature and the entries at 446, so sfdisk's table survives until writeSingleEntry replaces
// both entries with one.
TEST_F(RestoreMbrTest, ExistingBootCodeStaysAndOldEntriesGo) {
    ASSERT_TRUE(testkit::sfdiskApply(image_, "label: dos\nstart=2048, size=4096, type=83\nstart=8192, size=4096, type=7\n"));
    Bytes code(440);
    // The pattern runs 1, 14, 27 and so on, wrapping at 256, so shifted or partly replaced code
    // would not compare equal.
    for (size_t i = 0; i < code.size(); ++i) code[i] = u8(i * 13 + 1);
    putFileBytes(image_, 0, code);
    reopen();
    ASSERT_TRUE(RestoreMbr::writeSingleEntry(dev_, 63, 100000, 0x0C));
    EXPECT_EQ(fileBytes(image_, 0, 440), code);
    const std::vector<SfdiskEntry> e = sfdiskEntries(image_);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, "c");
}

// Entries are expected in slot order, not disk order: the new one at 8192 lies between the other
// two on the drive but comes third. It fits the gap, as 8192 + 90000 = 98192 is below 100000. It
// becomes active just when no existing entry is.
TEST_F(RestoreMbrTest, FreeSpaceEntryTakesTheFirstEmptySlot) {
    struct Case {
        const char* table;
        bool expectActive;
    };
    const Case cases[] = {
        {"label: dos\nstart=2048, size=4096, type=83\nstart=100000, size=4096, type=7\n", true},
        {"label: dos\nstart=2048, size=4096, type=83, bootable\nstart=100000, size=4096, type=7\n", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(testkit::makeSparseFile(image_, kSectors * 512));
        ASSERT_TRUE(testkit::sfdiskApply(image_, c.table));
        reopen();
        ASSERT_TRUE(RestoreMbr::addFreeSpaceEntry(dev_, 8192, 90000, 0x0C));
        const std::vector<SfdiskEntry> e = sfdiskEntries(image_);
        ASSERT_EQ(e.size(), 3u);
        EXPECT_EQ(e[0].start, 2048u);
        EXPECT_EQ(e[1].start, 100000u);
        EXPECT_EQ(e[2].start, 8192u);
        EXPECT_EQ(e[2].size, 90000u);
        EXPECT_EQ(e[2].type, "c");
        EXPECT_EQ(e[2].bootable, c.expectActive);
        // The table from sfdisk brings no boot code, so adding an entry fills the empty code area
        // too.
        EXPECT_EQ(fileBytes(image_, 0, bootCode().size()), bootCode());
    }
}

// The four partitions end at sector 10240, so 20000 is free space and the refusal comes from the
// lack of a slot. Comparing the whole sector also shows that no boot code is written when the
// entry is refused.
TEST_F(RestoreMbrTest, FullTableStaysUnchanged) {
    ASSERT_TRUE(testkit::sfdiskApply(image_, "label: dos\nstart=2048, size=2048, type=83\nstart=4096, size=2048, type=83\n"
                                             "start=6144, size=2048, type=83\nstart=8192, size=2048, type=83\n"));
    const Bytes before = fileBytes(image_, 0, 512);
    reopen();
    EXPECT_FALSE(RestoreMbr::addFreeSpaceEntry(dev_, 20000, 1000, 0x07));
    EXPECT_EQ(fileBytes(image_, 0, 512), before);
}

TEST(RestoreMbrChs, StartValuesUseLbaMarkerPastCylinder1023) {
    struct Case {
        u64 lba;
        Chs3 chs;
    };
    // With 16 heads and 63 sectors a cylinder has 1008 sectors. LBA 2048 is 2 * 1008 + 32, which
    // gives cylinder 2, head 0 and sector 33, since sectors count from 1.
    const Case cases[] = {
        {63, {0, 1, 1}},
        {2048, {2, 0, 33}},
        {1032191, {1023, 15, 63}},      // last sector of cylinder 1023 (16 heads, 63 sectors)
        {1032192, {1023, 254, 63}},     // cylinder 1024 would wrap to 0
        {2000000, {1023, 254, 63}},
        {20000000, {1023, 254, 63}},
    };
    for (const Case& c : cases) {
        u8 b[3];
        RestoreMbr::chsStart(b, c.lba);
        const Chs3 got = unpack(b);
        EXPECT_EQ(got.cylinder, c.chs.cylinder) << c.lba;
        EXPECT_EQ(got.head, c.chs.head) << c.lba;
        EXPECT_EQ(got.sector, c.chs.sector) << c.lba;
    }
}

// An entry holds start and count in 32 bits. The device has 2^33 sectors, so a start of 2^32
// exists on it and is refused because the entry cannot express it. A count that is too large is
// cut to 0xFFFFFFFF instead.
TEST(RestoreMbrLimits, StartsPastTheTableAreRefusedAndCountsClamp) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(0x200000000ull);
    EXPECT_FALSE(RestoreMbr::writeSingleEntry(dev, 0x100000000ull, 1000, 0x07));
    EXPECT_FALSE(RestoreMbr::addFreeSpaceEntry(dev, 0x100000000ull, 1000, 0x07));
    // A refused call must leave the sector untouched; a signature here would mean something was
    // written before the start was checked.
    EXPECT_EQ(mbrOf(dev).signature, 0);
    ASSERT_TRUE(RestoreMbr::writeSingleEntry(dev, 63, 0x200000000ull - 63, 0x07));
    const PartitionTableSector s = mbrOf(dev);
    EXPECT_EQ(s.entries[0].startLba, 63u);
    EXPECT_EQ(s.entries[0].sectorCount, 0xFFFFFFFFu);
    EXPECT_EQ(s.signature, 0xAA55);
}

// Start 63 and count 1000 fit this device easily, which leaves the 4096-byte sector size as the
// reason for the refusal.
TEST(RestoreMbrLimits, OtherSectorSizesAreRefused) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(100000, 4096);
    EXPECT_FALSE(RestoreMbr::writeSingleEntry(dev, 63, 1000, 0x07));
}
