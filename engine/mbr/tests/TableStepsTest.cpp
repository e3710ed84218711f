// The partition-table steps of the fix-up, checked with sfdisk, parted and byte reads.
#include <gtest/gtest.h>

#include "disk/Disk.h"
#include "engine/base/Logger.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/mbr/MBRHelperImpl.h"
#include "engine/mbr/MbrHelper.h"
#include "engine/mbr/tests/MbrTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"

using namespace mbrtest;

namespace {

// Two primaries, then an extended partition with two logical ones.
constexpr unsigned long long kDiskSectors = 131072;
// The first three entries go into sector 0. The two logical partitions lie inside the extended
// range 40960 to 81919, and each is described by a table sector of its own.
const char* const kScript =
    "label: dos\n"
    "start=2048, size=16384, type=6\n"
    "start=18432, size=20480, type=7\n"
    "start=40960, size=40960, type=5\n"
    "start=43008, size=16384, type=c\n"
    "start=61440, size=16384, type=83\n";
// The first logical table is the first sector of the extended partition. The second directly
// follows the first logical partition: 43008 + 16384 = 59392, which is 2048 sectors before the
// partition it describes.
constexpr unsigned long long kEbr5 = 40960, kEbr6 = 59392;

// Each test gets a fresh image in its own temporary directory, so a change made by one test can't
// reach another. Within a test the image keeps what earlier runs wrote.
class TableSteps : public ::testing::Test {
protected:
    void SetUp() override {
        image_ = dir_.file("disk.img");
        ASSERT_TRUE(buildDisk(image_, kDiskSectors, kScript, {{2048, 16384, Fs::kFat16}, {18432, 20480, Fs::kNtfs}}));
    }
    // A start of ~0 means the whole disk, otherwise the partition that begins at that sector. The
    // image is opened anew for each run, and the record returned tells by its flags which steps
    // succeeded.
    MbrHelperOptions run(MbrHelperOptions o, unsigned long long partitionStart = ~0ull) {
        Ref<BlockDev> dev = openImage(image_);
        Ref<Medium> target = partitionStart == ~0ull ? wholeDisk(dev) : partitionOf(dev, partitionStart);
        return MbrHelper::process(nullptr, target, o);
    }
    // Every table sector of the image.
    std::vector<std::vector<unsigned char>> tables() {
        return {sector(image_, 0), sector(image_, kEbr5), sector(image_, kEbr6)};
    }

    testkit::TempDir dir_;
    std::string image_;
};

// The user layout travels in element 3 of the three arrays and chsIndex selects it. The casts
// narrow the values: heads must stay at or below 255, since 256 would turn into 0.
MbrHelperOptions withLayout(unsigned cylinders, unsigned heads, unsigned sectors) {
    MbrHelperOptions o;
    o.chsIndex = MbrHelperOptions::kChsUser;
    o.cylinders[3] = u16(cylinders);
    o.heads[3] = u8(heads);
    o.sectors[3] = u8(sectors);
    return o;
}

// One case edits an entry in sector 0, the other an entry in the first logical table.
TEST_F(TableSteps, TypeOfPrimaryAndLogicalPartitions) {
    struct Case {
        unsigned long long start;
        u32 type;
        std::string line;
    };
    // The padded columns are part of the text searched for, so they must match sfdisk's dump
    // exactly. The second case runs on the image the first has already changed, which is why the
    // "before" dump is taken inside the loop.
    for (const Case& c : {Case{18432, 0x17, "start=       18432, size=       20480, type=17"},
                          Case{43008, 0x0b, "start=       43008, size=       16384, type=b"}}) {
        SCOPED_TRACE(c.start);
        const std::string before = partitionsDump(image_);
        MbrHelperOptions o;
        o.adjustPartitionType = true;
        o.partitionType = c.type;
        const MbrHelperOptions r = run(o, c.start);
        EXPECT_TRUE(r.adjustPartitionType);
        EXPECT_EQ(r.partitionType, c.type);
        const std::string after = partitionsDump(image_);
        EXPECT_NE(after.find(c.line), std::string::npos) << after;
        // Only that one line changed.
        size_t differing = 0;
        // Lines are paired by position and each unequal pair adds one, so the sum is 1 when just
        // the retyped entry differs.
        std::istringstream a(before), b(after);
        for (std::string la, lb; std::getline(a, la) && std::getline(b, lb);) differing += la != lb;
        EXPECT_EQ(differing, 1u) << before << after;
    }
}

TEST_F(TableSteps, RefusedTypesWriteNothing) {
    // 0x100 doesn't fit the one-byte type field, and 0x05 is the type that marks the extended
    // partition in kScript. The target is an ordinary primary, so the refusal comes from the
    // requested type.
    for (u32 type : {0x100u, 0x31u, 0x05u}) {
        SCOPED_TRACE(type);
        const auto before = tables();
        MbrHelperOptions o;
        o.adjustPartitionType = true;
        o.partitionType = type;
        EXPECT_FALSE(run(o, 18432).adjustPartitionType);
        EXPECT_EQ(tables(), before);
    }
    // A whole-disk target has no partition to retype.
    MbrHelperOptions o;
    o.adjustPartitionType = true;
    o.partitionType = 7;
    EXPECT_FALSE(run(o).adjustPartitionType);
}

TEST_F(TableSteps, RefusedTargetsZeroTheRecord) {
    // The request is filled with nonzero values so that zeros in the answer prove the record was
    // cleared and not merely handed back.
    MbrHelperOptions o = withLayout(1024, 16, 63);
    o.adjustPartitionType = o.changeMBRWinIDAndBCD = o.adjustBSOffset = true;
    o.partitionType = 7;
    o.newSize = 99;
    const auto before = tables();
    // No partition starts at sector 12345, and the second medium has no device at all. Both calls
    // finish before the loop body runs, so the table comparison after the loop covers both.
    for (const MbrHelperOptions& r :
         {run(o, 12345), MbrHelper::process(nullptr, Medium::create(nullptr, Medium::kWholeDevice), o)}) {
        EXPECT_FALSE(r.adjustPartitionType || r.changeMBRWinIDAndBCD || r.adjustBSOffset);
        EXPECT_EQ(r.partitionType, 0u);
        EXPECT_EQ(r.newSize, 0u);
        EXPECT_EQ(r.chsIndex, 0u);
        EXPECT_EQ(r.heads[3], 0u);
    }
    EXPECT_EQ(tables(), before);
}

TEST_F(TableSteps, ProcessRestoresTheLogThreshold) {
    // If the level could not be set, the comparison at the end would prove nothing, hence the
    // assertion.
    ASSERT_TRUE(Logger::setLevel(kLogError));
    MbrHelperOptions o;
    o.adjustMBRCHS = true;
    run(o);
    EXPECT_EQ(Logger::level(), u32(kLogError));
}

// A logical partition's entry stores its start relative to its table sector, but its CHS bytes
// must come from the absolute one. The entry in table 40960 holds 2048 as its start while its CHS
// bytes describe sector 43008.
TEST_F(TableSteps, ChsOfEveryEntryFromAbsoluteStarts) {
    struct Entry {
        unsigned long long table;
        unsigned slot;
        unsigned long long start, size;
    };
    const Entry entries[] = {{0, 0, 2048, 16384},       {0, 1, 18432, 20480},       {0, 2, 40960, 40960},
                             {kEbr5, 0, 43008, 16384}, {kEbr6, 0, 61440, 16384}};
    // The second round overwrites the bytes of the first. Sector 2048 is cylinder 0, head 32,
    // sector 33 with 255 heads, but cylinder 2, head 0, sector 33 with 16, so stale bytes would be
    // noticed.
    for (unsigned heads : {255u, 16u}) {
        SCOPED_TRACE(heads);
        MbrHelperOptions o = withLayout(1024, heads, 63);
        o.adjustMBRCHS = true;
        EXPECT_TRUE(run(o).adjustMBRCHS);
        for (const Entry& e : entries) {
            const auto t = sector(image_, e.table);
            // Entries are 16 bytes long and begin at offset 446, so slot 2 starts at 478. Bytes 1
            // to 3 hold the CHS start, byte 4 the type and bytes 5 to 7 the CHS end.
            const size_t at = 446 + 16 * e.slot;
            EXPECT_EQ(std::vector<unsigned char>(t.begin() + at + 1, t.begin() + at + 4), chsBytes(e.start, heads, 63))
                << "start of " << e.start;
            // The end is the last sector inside the partition, hence the minus one: 2048 + 16384 -
            // 1 = 18431.
            EXPECT_EQ(std::vector<unsigned char>(t.begin() + at + 5, t.begin() + at + 8),
                      chsBytes(e.start + e.size - 1, heads, 63))
                << "end of " << e.start;
        }
        // parted reads the geometry back from the entries.
        const std::string parted = toolOut({"parted", "-s", image_, "unit", "chs", "print"});
        // The leading comma and the final full stop tie the match to the heads and sectors of the
        // geometry, while the cylinder count is left open.
        EXPECT_NE(parted.find("," + std::to_string(heads) + ",63."), std::string::npos) << parted;
    }
}

TEST_F(TableSteps, ChsRefusals) {
    const auto before = tables();
    MbrHelperOptions unset;
    unset.adjustMBRCHS = true;
    // The sector number has six bits in a CHS entry, so 63 is the highest value it can hold and 64
    // must be refused.
    MbrHelperOptions tooManySectors = withLayout(1024, 16, 64);
    tooManySectors.adjustMBRCHS = true;
    // This layout is accepted for a whole disk, so here the partition target is what causes the
    // refusal.
    MbrHelperOptions onPartition = withLayout(1024, 16, 63);
    onPartition.adjustMBRCHS = true;
    EXPECT_FALSE(run(unset).adjustMBRCHS);
    EXPECT_FALSE(run(tooManySectors).adjustMBRCHS);
    EXPECT_FALSE(run(onPartition, 2048).adjustMBRCHS);
    EXPECT_EQ(tables(), before);
}

// The disk has 16777216 sectors, more than the 1024 * 255 * 63 = 16450560 that CHS can address.
// Both entries must then carry the 0xFF markers, even the first, whose last sector 411647 could
// still be expressed.
TEST(TableStepsLarge, LbaOnlyMarkersOnLargeDisks) {
    testkit::TempDir dir;
    const std::string image = dir.file("large.img");
    ASSERT_TRUE(buildDisk(image, 0x1000000, "label: dos\nstart=2048, size=409600, type=83\nstart=411648, type=7\n", {}));
    MbrHelperOptions o = withLayout(1024, 255, 63);
    o.adjustMBRCHS = true;
    EXPECT_TRUE(MbrHelper::process(nullptr, wholeDisk(openImage(image)), o).adjustMBRCHS);
    const auto mbr = sector(image, 0);
    // Offset 4 is left out because it holds the partition type, which must not become a marker.
    for (unsigned slot : {0u, 1u})
        for (unsigned at : {1u, 2u, 3u, 5u, 6u, 7u}) EXPECT_EQ(mbr[446 + 16 * slot + at], 0xFF) << slot << "/" << at;
}

TEST_F(TableSteps, SignatureChangesAndPartitionsStay) {
    const unsigned long before = diskId(image_);
    const std::string parts = partitionsDump(image_);
    MbrHelperOptions o;
    o.changeMBRWinIDAndBCD = true;
    const MbrHelperOptions r = run(o);
    const unsigned long after = diskId(image_);
    EXPECT_NE(after, before);
    EXPECT_NE(after, 0ul);
    EXPECT_EQ(partitionsDump(image_), parts);
    // The disk's NTFS partition may hold a boot configuration; it is checked only where
    // the NTFS file driver is there, and the step says so.
    EXPECT_EQ(r.changeMBRWinIDAndBCD, openNtfsVolumeFiles != nullptr);

    MbrHelperOptions onPartition;
    onPartition.changeMBRWinIDAndBCD = true;
    EXPECT_FALSE(run(onPartition, 2048).changeMBRWinIDAndBCD);
    EXPECT_EQ(diskId(image_), after);
}

// Without an NTFS partition the result no longer depends on the NTFS driver, so the flag must be
// true. The fixed label-id gives a known old signature to compare with.
TEST(TableStepsFat, SignatureOfADiskWithoutNtfs) {
    testkit::TempDir dir;
    const std::string image = dir.file("fat.img");
    ASSERT_TRUE(buildDisk(image, 40960, "label: dos\nlabel-id: 0x12345678\nstart=2048, type=6\n", {{2048, 38912, Fs::kFat16}}));
    MbrHelperOptions o;
    o.changeMBRWinIDAndBCD = true;
    EXPECT_TRUE(MbrHelper::process(nullptr, wholeDisk(openImage(image)), o).changeMBRWinIDAndBCD);
    EXPECT_NE(diskId(image), 0x12345678ul);
    EXPECT_EQ(testkit::checkFat(image, bytes(2048)).exitCode, 0);
}

// The volume is 4096 sectors shorter than its partition, which leaves room to shrink the entry
// without cutting into the file system.
class ResizeStep : public ::testing::Test {
protected:
    // One NTFS partition of 20480 sectors holding a volume of 16384.
    static constexpr unsigned long long kStart = 2048, kSize = 20480, kVolume = 16384;
    void SetUp() override {
        image_ = dir_.file("ntfs.img");
        ASSERT_TRUE(buildDisk(image_, 32768, "label: dos\nstart=2048, size=20480, type=7\n", {{kStart, kVolume, Fs::kNtfs}}));
    }
    // The default layout is there because a resize also rewrites the entry's CHS end, which needs
    // a geometry.
    MbrHelperOptions resize(u64 n, MbrHelperOptions o = withLayout(1024, 16, 63)) {
        o.resizePartition = true;
        o.newSize = n;
        return MbrHelper::process(nullptr, partitionOf(openImage(image_), kStart), o);
    }
    testkit::TempDir dir_;
    std::string image_;
};

TEST_F(ResizeStep, ShrinksTheEntryAndMovesTheNtfsBackup) {
    EXPECT_TRUE(resize(kVolume).resizePartition);
    EXPECT_NE(partitionsDump(image_).find("start=        2048, size=       16384, type=7"), std::string::npos);
    const auto mbr = sector(image_, 0);
    // Offset 451 is 446 + 5, the CHS end of slot 0. The new last sector 18431 is cylinder 18, head
    // 4, sector 36 at 1008 sectors per cylinder.
    EXPECT_EQ(std::vector<unsigned char>(mbr.begin() + 451, mbr.begin() + 454), chsBytes(kStart + kVolume - 1, 16, 63));
    // NTFS keeps a copy of its boot sector in the partition's last sector, so after the shrink
    // sector 18431 must equal sector 2048.
    EXPECT_EQ(sector(image_, kStart + kVolume - 1), sector(image_, kStart));
    // Nothing lands behind the shrunk partition.
    EXPECT_EQ(sector(image_, kStart + kSize - 1), std::vector<unsigned char>(512, 0));
    EXPECT_EQ(testkit::checkNtfs(image_, bytes(kStart), bytes(kVolume)).exitCode, 0);
}

TEST_F(ResizeStep, RefusedSizesWriteNothing) {
    const auto mbr = sector(image_, 0);
    // The step can only shrink, so the present size is refused as well as a larger one.
    // 0x100000000 is one past the 32-bit size field and would become 0 if it were cut to fit.
    for (u64 n : {u64(kSize), u64(kSize + 1), u64(0), u64(0x100000000ull)}) {
        SCOPED_TRACE(n);
        EXPECT_FALSE(resize(n).resizePartition);
        EXPECT_EQ(sector(image_, 0), mbr);
    }
    MbrHelperOptions whole;
    whole.resizePartition = true;
    whole.newSize = 100;
    EXPECT_FALSE(MbrHelper::process(nullptr, wholeDisk(openImage(image_)), whole).resizePartition);
}

// The new last sector is 2048 + 1080000 - 1 = 1082047, which lies in cylinder 1073 at 1008 sectors
// per cylinder.
TEST(ResizeStepLarge, EndPastCylinder1023IsClamped) {
    testkit::TempDir dir;
    const std::string image = dir.file("big.img");
    ASSERT_TRUE(buildDisk(image, 1100000, "label: dos\nstart=2048, size=1090000, type=83\n", {}));
    MbrHelperOptions o = withLayout(1024, 16, 63);
    o.resizePartition = true;
    o.newSize = 1080000;
    EXPECT_TRUE(MbrHelper::process(nullptr, partitionOf(openImage(image), 2048), o).resizePartition);
    const auto mbr = sector(image, 0);
    // Head 15, sector 63 and cylinder 1023 are the highest values of this layout; the upper two
    // cylinder bits share a byte with the sector. The size field at offset 458 must still hold the
    // exact count.
    EXPECT_EQ(std::vector<unsigned char>(mbr.begin() + 451, mbr.begin() + 454), (std::vector<unsigned char>{15, 0xFF, 0xFF}));
    EXPECT_EQ(le32At(mbr, 446 + 12), 1080000u);
}

// Failing sector transfers after the disk was read: the worker's steps see them.
class FailingDevice : public TableSteps {
protected:
    struct Target {
        Ref<FaultBlockDev> fault;
        Ref<Disk> disk;
        Ref<Partition> partition;
    };
    // The disk is read while no fault is set, so its tables load normally. The fault device is
    // handed back so that the caller can make it fail afterwards. With ~0 the partition stays
    // null.
    Target open(unsigned long long partitionStart) {
        Target t;
        t.fault = FaultBlockDev::create(openImage(image_));
        t.disk = Disk::createForMedium(wholeDisk(t.fault));
        if (partitionStart != ~0ull) t.partition = MultiSievraTask::partitionByStart(t.disk, partitionStart);
        return t;
    }
};

TEST_F(FailingDevice, StepsReportFailedReadsAndWrites) {
    struct Case {
        const char* name;
        unsigned long long partition;
        bool unreadable;  // else writes fail
        unsigned long long lba;
        // The lambdas capture nothing, so they convert to plain function pointers and the table
        // can stay constant.
        bool (*step)(MBRHelperImpl&);
    };
    const Case cases[] = {
        {"type, table unreadable", 18432, true, 0, [](MBRHelperImpl& m) { return m.adjustPartitionType(0x17); }},
        {"type, table unwritable", 43008, false, kEbr5, [](MBRHelperImpl& m) { return m.adjustPartitionType(0x0b); }},
        {"resize, table unwritable", 2048, false, 0, [](MBRHelperImpl& m) { return m.resizePartition(1000); }},
        {"chs, logical table unreadable", ~0ull, true, kEbr6, [](MBRHelperImpl& m) { return m.adjustMBRCHS(); }},
        {"signature, unwritable", ~0ull, false, 0, [](MBRHelperImpl& m) { return m.changeMBRWinIDAndBCD(); }},
        {"signature, unreadable", ~0ull, true, 0, [](MBRHelperImpl& m) { return m.changeMBRWinIDAndBCD(); }},
        {"hidden sectors, unwritable", 2048, false, 2048, [](MBRHelperImpl& m) { return m.adjustBSOffset(); }},
        {"boot geometry, unreadable", 2048, true, 2048, [](MBRHelperImpl& m) { return m.adjustBSCHS(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = tables();
        const auto boot = sector(image_, 2048);
        Target t = open(c.partition);
        ASSERT_TRUE(t.disk);
        if (c.partition != ~0ull) {
            ASSERT_TRUE(t.partition);
        }
        if (c.unreadable) {
            t.fault->addUnreadable(c.lba);
        } else {
            t.fault->setWriteFailFrom(c.lba);
        }
        // The worker is built directly on the disk already read. Going through MbrHelper::process
        // would leave no moment to set the fault between the reading and the step.
        MBRHelperImpl impl(nullptr, t.disk, nullptr, t.partition, CHSLayout{1024, 16, 63, CHSLayout::kModeStored});
        EXPECT_FALSE(c.step(impl));
        // The comparison reads the image file itself, not the failing device. In the chs case the
        // last table is the unreadable one, so the first two must not have been written either.
        EXPECT_EQ(tables(), before);
        // The comparison is skipped when the failing write is aimed at the boot sector itself,
        // which is the hidden sectors case.
        if (c.unreadable || c.lba != 2048) {
            EXPECT_EQ(sector(image_, 2048), boot);
        }
    }
}

}  // namespace
