// Scan rules on hand-made tables: entry checks, numbering, free space and pseudo entries.
#include <functional>

#include "disk/tests/DiskFixture.h"
#include "runtime/blockdev/FaultBlockDev.h"

using namespace disktest;

namespace {

// Builds partition tables on in-memory disks, has Disk scan them and compares the resulting list
// with hand-worked rows. Parameterised cases carry one expected list for the main program and one
// for the engine, and kDiskEngineBuild picks between them. Sectors must be written before
// Disk::create, because that call does the scan. Comparison is by position, so the order of the
// list is checked too: partitions by rising start, then free space by rising start.
struct Row {
    u8 type;
    u64 start;
    u64 count;
    bool operator==(const Row&) const = default;
};

// Lets a failed comparison print readable rows. The type is widened to u32 because a u8 would go
// out as a character, and std::dec undoes std::hex before the sector numbers.
std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << "{type " << std::hex << u32(r.type) << std::dec << ", start " << r.start << ", count " << r.count << "}";
}

// Flattens the scan result in list order, pseudo entries included. The start comes from start(),
// not from the raw entry, whose 32-bit field can't hold a place beyond 2 TiB.
std::vector<Row> rows(const Ref<Disk>& disk) {
    std::vector<Row> out;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        out.push_back(Row{p->entry().type, p->start(), p->sectorCount()});
    }
    return out;
}

struct ScanCase {
    const char* name;
    u64 sectors;
    std::function<void(BlockDev&)> write;
    std::vector<Row> app;     // main program's list
    std::vector<Row> engine;  // engine's list
};

const u8 kLinux = 0x83;
const u8 kNtfs = 0x07;
const u8 kExt = 0x05;
const u8 kFree = PartitionType::kFreeSpace;
const u8 kWhole = PartitionType::kWholeDisk;
const u8 kFloppy = PartitionType::kSuperFloppy;

// Free space is counted from sector 63 or from one sector after the previous partition's end, and
// shown only when more than 128 sectors remain. In the first case the partition ends at 63 +
// 1000000 = 1000063, so free space starts at 1000064 and has 2000000 - 1000064 = 999936 sectors.
// The ten sectors left at the end of the two gap cases are too few to show.
std::vector<ScanCase> scanCases() {
    return {
        {"OnePrimaryThenFreeSpace", 2000000,
         [](BlockDev& d) { TableBuilder().entry(0, kLinux, 63, 1000000).writeTo(d, 0); },
         {{kLinux, 63, 1000000}, {kFree, 1000064, 999936}},
         {{kLinux, 63, 1000000}}},
        {"FreeSpaceBeforeFirstPartition", 4096,
         [](BlockDev& d) { TableBuilder().entry(0, kLinux, 2048, 2047).writeTo(d, 0); },
         {{kLinux, 2048, 2047}, {kFree, 63, 1985}},
         {{kLinux, 2048, 2047}}},
        {"GapOf128IsNotShown", 1000 + 63 + 1 + 128 + 500 + 1 + 10,
         [](BlockDev& d) { TableBuilder().entry(0, kLinux, 63, 1000).entry(1, kNtfs, 63 + 1000 + 1 + 128, 500).writeTo(d, 0); },
         {{kLinux, 63, 1000}, {kNtfs, 1192, 500}},
         {{kLinux, 63, 1000}, {kNtfs, 1192, 500}}},
        {"GapOf129IsShown", 1000 + 63 + 1 + 129 + 500 + 1 + 10,
         [](BlockDev& d) { TableBuilder().entry(0, kLinux, 63, 1000).entry(1, kNtfs, 63 + 1000 + 1 + 129, 500).writeTo(d, 0); },
         {{kLinux, 63, 1000}, {kNtfs, 1193, 500}, {kFree, 1064, 129}},
         {{kLinux, 63, 1000}, {kNtfs, 1193, 500}}},
        // An entry running past the disk's end is cut at the next partition, which stays
        // with every one after it.
        {"EntryPastTheEndGivesWayToThePartitionsAfterIt", 10000,
         [](BlockDev& d) {
             // Slot 1 claims sectors up to 22048 on a disk of 10000. It is cut at slot 2's start,
             // leaving 4096 - 2048 = 2048 sectors, and so leaves no gap there.
             TableBuilder().entry(0, kLinux, 63, 1000).entry(1, kNtfs, 2048, 20000).entry(2, kLinux, 4096, 1000)
                 .entry(3, kLinux, 6144, 1000).writeTo(d, 0);
         },
         {{kLinux, 63, 1000}, {kNtfs, 2048, 2048}, {kLinux, 4096, 1000}, {kLinux, 6144, 1000}, {kFree, 1064, 984},
          {kFree, 5097, 1047}, {kFree, 7145, 2855}},
         {{kLinux, 63, 1000}, {kNtfs, 2048, 2048}, {kLinux, 4096, 1000}, {kLinux, 6144, 1000}}},
        {"LastEntryPastTheEndIsCutToTheEnd", 4000,
         [](BlockDev& d) { TableBuilder().entry(0, kLinux, 63, 1000).entry(1, kNtfs, 2048, 20000).writeTo(d, 0); },
         {{kLinux, 63, 1000}, {kNtfs, 2048, 1952}, {kFree, 1064, 984}},
         {{kLinux, 63, 1000}, {kNtfs, 2048, 1952}}},
        {"FourEmptyEntriesAreASuperFloppy", 8192, [](BlockDev& d) { TableBuilder().writeTo(d, 0); }, {{kFloppy, 0, 8192}}, {}},
        {"NoSignatureIsTheWholeDisk", 8192,
         [](BlockDev& d) { TableBuilder().entry(0, kLinux, 63, 100).noSignature().writeTo(d, 0); },
         {{kWhole, 0, 8192}},
         {}},
        {"BootIndicatorWithLowBitsIsIgnored", 8192,
         [](BlockDev& d) {
             // Slot 0 is skipped for its indicator 0x01, while 0x80 and 0x00 are both accepted.
             // Its sectors then count as free: 3048 - 63 = 2985.
             TableBuilder().entry(0, kLinux, 2048, 1000, 0x01).entry(1, kLinux, 3048, 1000, 0x80).entry(2, kNtfs, 4048, 1000, 0x00).writeTo(d, 0);
         },
         {{kLinux, 3048, 1000}, {kNtfs, 4048, 1000}, {kFree, 63, 2985}, {kFree, 5049, 3143}},
         {{kLinux, 3048, 1000}, {kNtfs, 4048, 1000}}},
        {"EntryPastTheEndIsDroppedAndOneRunningPastIsCut", 8192,
         [](BlockDev& d) { TableBuilder().entry(0, kLinux, 9000, 100).entry(1, kNtfs, 4096, 8000).writeTo(d, 0); },
         {{kNtfs, 4096, 4096}, {kFree, 63, 4033}},
         {{kNtfs, 4096, 4096}}},
        {"OverlapKeepsTheLowerStart", 8192,
         [](BlockDev& d) { TableBuilder().entry(0, kNtfs, 2148, 1000).entry(1, kLinux, 2048, 1000).writeTo(d, 0); },
         {{kLinux, 2048, 1000}, {kFree, 63, 1985}, {kFree, 3049, 5143}},
         {{kLinux, 2048, 1000}}},
        {"LogicalsInAChain", 20000,
         [](BlockDev& d) {
             // The extended entry is no partition in the main program's list, and its end at 19096
             // doesn't bound free space: the last gap runs from 11256 to the disk's end at 20000.
             TableBuilder().entry(0, kLinux, 2048, 2048).entry(1, kExt, 4096, 15000).writeTo(d, 0);
             // First record at 4096 (relative to itself), link to the record at 8192
             // (relative to the extended partition).
             TableBuilder().entry(0, kNtfs, 63, 2000).entry(1, kExt, 4096, 5000).writeTo(d, 4096);
             // The logical partition's start is relative to its own record: 8192 + 63 = 8255.
             TableBuilder().entry(0, kLinux, 63, 3000).writeTo(d, 8192);
         },
         {{kLinux, 2048, 2048}, {kNtfs, 4159, 2000}, {kLinux, 8255, 3000}, {kFree, 63, 1985}, {kFree, 6160, 2095}, {kFree, 11256, 8744}},
         // Links of extended boot records are listed only when asked for.
         {{kLinux, 2048, 2048}, {kExt, 4096, 15000}, {kNtfs, 4159, 2000}, {kLinux, 8255, 3000}}},
        {"RecordThatLinksToItselfIsReadOnce", 20000,
         [](BlockDev& d) {
             TableBuilder().entry(0, kExt, 4096, 15000).writeTo(d, 0);
             // Relative start 0 leads to 4096 + 0, the record being read. Without a check for this
             // the scan would not end, or would list the partition at 4159 again.
             TableBuilder().entry(0, kNtfs, 63, 2000).entry(1, kExt, 0, 15000).writeTo(d, 4096);
         },
         {{kNtfs, 4159, 2000}, {kFree, 63, 4096}, {kFree, 6160, 13840}},
         {{kExt, 4096, 15000}, {kNtfs, 4159, 2000}}},
    };
}

class ScanRules : public ::testing::TestWithParam<ScanCase> {};

// Runs one case: an empty memory disk, the case's sectors, then the scan.
TEST_P(ScanRules, ListsWhatTheTableHolds) {
    const ScanCase& c = GetParam();
    const Ref<MemoryBlockDev> dev = memoryDisk(c.sectors);
    ASSERT_TRUE(dev);
    c.write(*dev);
    const Ref<Disk> disk = Disk::create(dev, str("SCSI0"));
    ASSERT_TRUE(disk);
    EXPECT_EQ(rows(disk), kDiskEngineBuild ? c.engine : c.app);
}

INSTANTIATE_TEST_SUITE_P(Tables, ScanRules, ::testing::ValuesIn(scanCases()),
                         [](const auto& info) { return std::string(info.param.name); });

#if !DISK_ENGINE_BUILD
// The engine lists no pseudo entries.
TEST(PartitionScan, PseudoEntriesAreNumberedByListPosition) {
    const Ref<MemoryBlockDev> dev = memoryDisk(2000000);
    TableBuilder().entry(0, kLinux, 63, 1000000).writeTo(*dev, 0);
    const Ref<Disk> disk = Disk::create(dev, str("SCSI0"));
    ASSERT_EQ(disk->partitionCount(), 2u);
    // The free space is second in the list and gets number 1, its index, not a number from a table
    // slot.
    EXPECT_EQ(disk->partition(1)->number(), 1u);
    EXPECT_TRUE(disk->partition(1)->isPseudo());
    EXPECT_TRUE(disk->partition(1)->isUnallocated());
}
#endif

TEST(PartitionScan, UnreadableMbrShowsOnlyTheWholeDiskAsFree) {
    const Ref<MemoryBlockDev> mem = memoryDisk(8192);
    // The table itself is valid, so a result without the partition at 2048 can only come from the
    // failed read.
    TableBuilder().entry(0, kLinux, 2048, 1000).writeTo(*mem, 0);
    const Ref<FaultBlockDev> dev = FaultBlockDev::create(mem);
    // Must come before Disk::create, or the scan would still read the table.
    dev->addUnreadable(0);
    const Ref<Disk> disk = Disk::create(dev, str("USB0"));
    ASSERT_TRUE(disk);
    if (kDiskEngineBuild) {
        EXPECT_EQ(disk->partitionCount(), 0u);
    } else {
        EXPECT_EQ(rows(disk), (std::vector<Row>{{kWhole, 0, 8192}}));
    }
}

// Disks over 2 TiB: extended boot records and logical partitions past 32 bits are read
// at their full 64-bit places, never at a place cut to 32 bits.
TEST(PartitionScan, LogicalPartitionsAndRecordsPast32BitsAreReadAtTheirFullStart) {
    // A disk of 2^33 sectors (memory is only spent on written sectors).
    const Ref<MemoryBlockDev> dev = memoryDisk(u64(1) << 33);
    ASSERT_TRUE(dev);
    // The start still fits in 32 bits, but the 0x4000 sectors of the extended partition cross the
    // 2^32 border, so what lies inside it can be on either side.
    const u32 extStart = 0xFFFFF000u;
    const u64 link = u64(extStart) + 0x2000;  // 0x1_0000_1000
    TableBuilder().entry(0, kExt, extStart, 0x4000).writeTo(*dev, 0);
    // start + record = 0x1_0000_0100: in 32 bits it would become sector 0x100.
    TableBuilder().entry(0, kLinux, 0x1100, 100).entry(1, kExt, 0x2000, 0x1000).writeTo(*dev, extStart);
    TableBuilder().entry(0, kNtfs, 0x10, 100).writeTo(*dev, link);
    // What a scan cut to 32 bits would find instead.
    TableBuilder().entry(0, u8(0x06), 0x10, 100).writeTo(*dev, link & 0xFFFFFFFFu);
    const Ref<Disk> disk = Disk::create(dev, str("SCSI0"));
    ASSERT_TRUE(disk);
    std::vector<Row> real;
    // Free space is left out, since this test is about where partitions are found.
    for (const Row& r : rows(disk)) {
        if (r.type != kFree) real.push_back(r);
    }
    std::vector<Row> expected{{kLinux, u64(extStart) + 0x1100, 100}, {kNtfs, link + 0x10, 100}};
    // The extended entry goes first because its start is below those of both logical partitions.
    if (kDiskEngineBuild) expected.insert(expected.begin(), Row{kExt, extStart, 0x4000});
    EXPECT_EQ(real, expected);
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        // A start above 32 bits can't be stored in the entry's field, so the entry must hold the
        // marker and start() the real place. The extended entry at 0xFFFFF000 is not held to this.
        if (!p->isPseudo() && p->start() > 0xFFFFFFFFu) {
            EXPECT_EQ(p->entry().startLba, Partition::kStartPast32Bits);
        }
    }
}

}  // namespace
