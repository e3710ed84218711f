// Table updates checked with sfdisk: the table stays valid and holds what we expect.
#include "disk/tests/DiskFixture.h"

using namespace disktest;

namespace {

// Three primaries and an extended partition in the last slot.
const char* const kFullMbr =
    "label: dos\n"
    "start=2048, size=4096, type=83\n"
    "start=6144, size=4096, type=83\n"
    "start=10240, size=4096, type=83\n"
    "start=14336, size=30000, type=5\n"
    "start=16384, size=4096, type=83\n"
    "start=22528, size=4096, type=7\n";

// Gives -1 when nothing matches; the signed 64-bit result keeps that apart from every u32 index,
// so callers test for >= 0 before casting back. Pseudo entries are skipped because they are not in
// the table on disk, and the extended flag must match exactly, so by default an extended entry is
// never returned.
s64 indexOfStart(const Ref<Disk>& disk, u64 start, bool extended = false) {
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        if (!p->isPseudo() && p->start() == start && p->isExtended() == extended) return i;
    }
    return -1;
}

// Works on a copy, so the caller's dump stays as it was. A start that is not in the dump changes
// nothing, and the comparison would then expect an untouched table.
std::vector<ToolPartition> withSize(std::vector<ToolPartition> v, u64 start, u64 size) {
    for (ToolPartition& p : v) {
        if (p.start == start) p.size = size;
    }
    return v;
}

// The start picks the partition and the new size is in sectors. The start itself never moves in
// these cases.
struct EndCase {
    const char* name;
    const char* script;
    u64 start;
    u64 newSize;
};

class SetPartitionEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(SetPartitionEnd, WritesTheNewSizeIntoItsOwnTable) {
    const EndCase& c = GetParam();
    ImageFile image(kImageSectors, c.script);
    // Taken before the write: the expected table is sfdisk's own view with one size replaced, so a
    // change to any other entry fails the comparison too.
    const std::vector<ToolPartition> expected = withSize(toolPartitionsDump(image.path()), c.start, c.newSize);
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk);
    const s64 index = indexOfStart(disk, c.start);
    ASSERT_GE(index, 0);
    const u32 number = disk->partition(static_cast<u32>(index))->number();
    // The end is exclusive, the first sector after the partition. For PrimaryShrinks it is 22528 +
    // 9000 = 31528, which leaves 31527 as the last sector.
    ASSERT_TRUE(disk->setPartitionEnd(static_cast<u32>(index), c.start + c.newSize));
    expectToolFindsTableValid(image.path());
    EXPECT_EQ(toolPartitionsDump(image.path()), expected);
    // The list holds the changed partition at the same place, under its own number.
    const Ref<Partition> changed = disk->partition(static_cast<u32>(index));
    EXPECT_EQ(changed->start(), c.start);
    EXPECT_EQ(changed->sectorCount(), c.newSize);
    EXPECT_EQ(changed->number(), number);
    // What was written reads back with CHS values that match the LBA values.
    const Ref<Disk> reread = image.disk();
    reread->scanPartitions(true);
    for (u32 i = 0; i < reread->partitionCount(); ++i) EXPECT_FALSE(reread->partition(i)->chsMismatch()) << i;
}

// The last argument turns each case's name into the test's suffix. GoogleTest wants these suffixes
// unique and without spaces or punctuation, so a new case needs such a name.
INSTANTIATE_TEST_SUITE_P(Tables, SetPartitionEnd,
                         ::testing::Values(EndCase{"PrimaryShrinks", kPrimaries, 22528, 9000},
                                           EndCase{"LastPrimaryGrows", kPrimaries, 40960, 20000},
                                           EndCase{"FirstLogical", kLogicals, 12288, 4096},
                                           EndCase{"SecondLogical", kLogicals, 22528, 5000},
                                           EndCase{"ThirdLogicalGrows", kLogicals, 34816, 12000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PartitionTableUpdateTool, SetPartitionEndOfTheExtendedPartition) {
    ImageFile image(kImageSectors, kLogicals);
    // Only the entry that starts at 10240 gets a new size; the logical partitions inside it must
    // come out unchanged.
    const std::vector<ToolPartition> expected = withSize(toolPartitionsDump(image.path()), 10240, 50000);
    const Ref<Disk> disk = image.disk();
    disk->scanPartitions(true);
    // The index belongs to the list built by the scan above, so it is looked up after it. Passing
    // true asks for the extended entry itself rather than a partition with data.
    const s64 index = indexOfStart(disk, 10240, true);
    ASSERT_GE(index, 0);
    ASSERT_TRUE(disk->setPartitionEnd(static_cast<u32>(index), 10240 + 50000));
    expectToolFindsTableValid(image.path());
    EXPECT_EQ(toolPartitionsDump(image.path()), expected);
}

TEST(PartitionTableUpdateTool, AddPlainEntryAfterTheLastPartition) {
    ImageFile image(kImageSectors, kPrimaries);
    std::vector<ToolPartition> expected = toolPartitionsDump(image.path());
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk->addPartitionEntry(Disk::kAddPlain));
    // From the end of the last partition to one sector before the disk's end.
    expected.push_back(ToolPartition{49152, kImageSectors - 49152 - 1, 0x0E, false});
    expectToolFindsTableValid(image.path());
    EXPECT_EQ(toolPartitionsDump(image.path()), expected);
    // At least four, not exactly four, since the list may also hold an entry for free space. The
    // assertion also guards the two accesses to index 3 below.
    ASSERT_GE(disk->partitionCount(), 4u);
    EXPECT_EQ(disk->partition(3)->start(), 49152u);
    // Numbers count from 0, so the entry in the fourth MBR slot has number 3.
    EXPECT_EQ(disk->partition(3)->number(), 3u);
}

TEST(PartitionTableUpdateTool, ExtendLastPrimary) {
    ImageFile image(kImageSectors, kPrimaries);
    // Growing goes up to the end it is given, here the very end of the disk, unlike the added
    // entry in the test above, which stops one sector short.
    const std::vector<ToolPartition> expected = withSize(toolPartitionsDump(image.path()), 40960, kImageSectors - 40960);
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk->extendLastPartition(false, kImageSectors));
    expectToolFindsTableValid(image.path());
    EXPECT_EQ(toolPartitionsDump(image.path()), expected);
}

TEST(PartitionTableUpdateTool, ExtendLastLogicalMovesTheExtendedEndsToo) {
    ImageFile image(kImageSectors, kLogicals);
    const u64 newEnd = 50000;
    std::vector<ToolPartition> expected = toolPartitionsDump(image.path());
    // The logical partition and the extended one around it must end at the same sector: 50000 -
    // 34816 = 15184 sectors for the first and 50000 - 10240 = 39760 for the second.
    expected = withSize(expected, 34816, newEnd - 34816);
    expected = withSize(expected, 10240, newEnd - 10240);
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk->extendLastPartition(false, newEnd));
    expectToolFindsTableValid(image.path());
    EXPECT_EQ(toolPartitionsDump(image.path()), expected);
    // The MBR's extended entry and the link that leads to the last record grew with it;
    // the link to the record before ends where it did.
    const Ref<Disk> reread = image.disk();
    reread->scanPartitions(true);
    std::vector<std::pair<u64, u64>> extendedEnds;
    for (u32 i = 0; i < reread->partitionCount(); ++i) {
        const Ref<Partition> p = reread->partition(i);
        // Ends are collected in list order, which the checks below rely on: the MBR's entry first,
        // then the links in the order of their records.
        if (p->isExtended()) extendedEnds.emplace_back(p->start(), p->start() + p->sectorCount());
    }
    // One extended entry in the MBR plus two links, to the second and to the third record.
    ASSERT_EQ(extendedEnds.size(), 3u);
    EXPECT_EQ(extendedEnds[0], std::make_pair(u64(10240), newEnd));
    EXPECT_EQ(extendedEnds[1].second, 30720u);
    EXPECT_EQ(extendedEnds[2].second, newEnd);
    for (u32 i = 0; i < reread->partitionCount(); ++i) EXPECT_FALSE(reread->partition(i)->chsMismatch()) << i;
}

TEST(PartitionTableUpdateTool, ExtendWithEntriesAddsAPlainEntryWhenASlotIsFree) {
    ImageFile image(kImageSectors, kPrimaries);
    std::vector<ToolPartition> expected = toolPartitionsDump(image.path());
    // The three primaries leave the fourth slot free, so the entry goes there and the last primary
    // keeps its size. The size is the requested end, kImageSectors - 1, minus the start 49152.
    expected.push_back(ToolPartition{49152, kImageSectors - 49152 - 1, 0x0E, false});
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk->extendLastPartition(true, kImageSectors - 1));
    expectToolFindsTableValid(image.path());
    EXPECT_EQ(toolPartitionsDump(image.path()), expected);
}

TEST(PartitionTableUpdateTool, ExtendWithEntriesAddsALogicalInANewRecord) {
    ImageFile image(kImageSectors, kFullMbr);
    const u64 newEnd = kImageSectors - 1;
    // With all four MBR slots in use, the extended partition has to grow to the new end to make
    // room for another logical one.
    std::vector<ToolPartition> expected = withSize(toolPartitionsDump(image.path()), 14336, newEnd - 14336);
    // A new record right after the last logical partition, its partition 32 sectors in.
    const u64 record = 22528 + 4096;
    // The record lies at 22528 + 4096 = 26624, so the partition starts at 26656 and runs up to
    // newEnd.
    expected.push_back(ToolPartition{record + 32, kImageSectors - record - 32 - 1, 0x0E, false});
    const Ref<Disk> disk = image.disk();
    ASSERT_TRUE(disk->extendLastPartition(true, newEnd));
    expectToolFindsTableValid(image.path());
    EXPECT_EQ(toolPartitionsDump(image.path()), expected);
    // The new partition is listed as a logical one, numbered after the others.
    const s64 added = indexOfStart(disk, record + 32);
    ASSERT_GE(added, 0);
    const Ref<Partition> p = disk->partition(static_cast<u32>(added));
    EXPECT_TRUE(p->isLogical());
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> other = disk->partition(i);
        // Skips the new partition by identity; compared with itself, its number could not be
        // smaller and the check would fail.
        if (other != p && !other->isExtended()) {
            EXPECT_LT(other->number(), p->number());
        }
    }
    // The entry of the new partition sits in its own new record, not in the MBR or in an earlier
    // record.
    EXPECT_EQ(p->tableLba(), record);
}

// Four primaries leave neither a free slot nor an extended partition to hold a logical one. The
// call must then fail before it writes anything, which the second dump confirms.
TEST(PartitionTableUpdateTool, ExtendWithEntriesRefusesAFullMbrWithoutExtendedLast) {
    ImageFile image(kImageSectors, 
        "label: dos\nstart=2048, size=4096, type=83\nstart=6144, size=4096, type=83\n"
        "start=10240, size=4096, type=83\nstart=14336, size=4096, type=7\n");
    const std::vector<ToolPartition> before = toolPartitionsDump(image.path());
    const Ref<Disk> disk = image.disk();
    EXPECT_FALSE(disk->extendLastPartition(true, kImageSectors - 1));
    EXPECT_EQ(toolPartitionsDump(image.path()), before);
}

TEST(PartitionTableUpdateTool, WritePartitionEntriesRewritesOnlyTheMbrsChs) {
    ImageFile image(kImageSectors, kPrimaries);
    const std::vector<ToolPartition> before = toolPartitionsDump(image.path());
    const Ref<Disk> disk = image.disk();
    // The main program's list ends with a free-space entry (table sector 0, slot 0);
    // it must not land in the MBR.
    ASSERT_TRUE(disk->writePartitionEntries(0, 16, 63));
    // The dump carries start, size and type but no CHS values, so it only proves that the rest was
    // kept. The CHS bytes are checked from the raw sector below.
    EXPECT_EQ(toolPartitionsDump(image.path()), before);
    const std::vector<u8> mbr = image.readSector(0);
    PartitionTableSector t;
    Mem::copy(&t, mbr.data(), sizeof t);
    // The geometry passed to the call above, but with the sectors first and the heads last. With
    // it, LBA 22528 is cylinder 22 (22 x 1008 = 22176), and the remaining 352 sectors give head 5,
    // sector 38.
    const DiskGeometry g{63, 0, 16};
    for (u32 slot = 0; slot < 3; ++slot) {
        const PartitionTableEntry& e = t.entries[slot];
        // The end CHS names the last sector inside the partition, hence the minus 1. Widening
        // first keeps the sum from wrapping at 32 bits.
        const u64 last = u64(e.startLba) + e.sectorCount - 1;
        EXPECT_EQ(Chs::cylinder(e.startChs), g.lbaToCylinder(e.startLba)) << slot;
        EXPECT_EQ(Chs::head(e.startChs), g.lbaToHead(e.startLba)) << slot;
        EXPECT_EQ(Chs::sector(e.startChs), g.lbaToSector(e.startLba)) << slot;
        EXPECT_EQ(Chs::cylinder(e.endChs), g.lbaToCylinder(last)) << slot;
        EXPECT_EQ(Chs::head(e.endChs), g.lbaToHead(last)) << slot;
        EXPECT_EQ(Chs::sector(e.endChs), g.lbaToSector(last)) << slot;
    }
    // Type 0 marks an MBR slot as unused, as the fourth must still be with three primaries.
    EXPECT_EQ(t.entries[3].type, 0);
}

}  // namespace
