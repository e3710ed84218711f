// Preparation of resizing copies (new partitions on each target), dynamic disks, odd
// tables, and the text helpers.
#include "engine/copy/tests/CopyTestKit.h"

#include "runtime/partman/PartMan.h"
#include "runtime/partman/PartitionTableLayout.h"

using namespace copytest;

namespace {

constexpr u64 kDisk = 12000;
constexpr u64 kP1 = 2048, kP2 = 6144, kPartSize = 4000;

// A patterned disk with two primary partitions laid out by the partition manager.
Ref<MemoryBlockDev> twoPartitionDisk(u8 secondType = 0x83) {
    Ref<MemoryBlockDev> d = patterned(kDisk);
    Ref<PartMan> m = PartMan::create(d, kP1, 63, 255);
    EXPECT_TRUE(m->createPartition(kPartSize, 0x06, true, true));
    EXPECT_TRUE(m->createPartition(kPartSize, secondType, true, false));
    EXPECT_TRUE(m->write());
    return d;
}

// Every volume uses its first 100 and its last 500 sectors.
std::vector<SectorExtent> edges(u64 sectors) { return {{0, 99}, {sectors - 500, sectors - 1}}; }

TEST(ResizePreparationTest, EachTargetGetsItsOwnPartitionsAndTheDataMovesWithThem) {
    Ref<MemoryBlockDev> source = twoPartitionDisk();
    std::vector<Ref<BlockDev>> targets = {MemoryBlockDev::create(20000), MemoryBlockDev::create(20000),
                                          MemoryBlockDev::create(20000), MemoryBlockDev::create(7000)};
    Ref<AreaList> areas = MultiSievraTask::analyzeAreas(whole(source));
    ASSERT_EQ(areas->size(), 5u);  // boot area, volume, gap, volume, trailing sectors
    AreaInfo& v1 = (*areas)[1];
    AreaInfo& v2 = (*areas)[3];
    ASSERT_EQ(v1.startSector, kP1);
    // Target 0 grows both; target 1 asks for less than the first volume's data;
    // target 2's sizes stop short of it (the source's sizes serve); target 3 is small.
    v1.targetSizes = {6000, 3000, 5000};
    v2.targetSizes = {5000, 4000};
    ListTask::Options o;
    o.areas = areas;
    Ref<ListTask> task = ListTask::create(whole(source), media(targets), o, edges);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->resultCode(), u32(kResultNoSpace));
    EXPECT_EQ(task->postWorkRuns.load(), 1);

    struct Want {
        bool failed;
        u64 p1Start, p1Size, p2Start, p2Size;
    };
    const Want want[] = {
        {false, kP1, 6000, 8192, 5000},
        {true, 0, 0, 0, 0},
        {false, kP1, 5000, 8192, kPartSize},
        {true, 0, 0, 0, 0},  // the second partition would overrun the disk's end
    };
    for (u32 t = 0; t < 4; ++t) {
        SCOPED_TRACE(testing::Message() << "target " << t);
        EXPECT_EQ(task->targetFailed(t), want[t].failed);
        if (want[t].failed) continue;
        Ref<PartMan> m = task->partitionManager(t);
        ASSERT_TRUE(m);
        PartManEntry e1, e2;
        ASSERT_TRUE(m->partition(0, &e1) && m->partition(1, &e2));
        EXPECT_EQ(e1.start, want[t].p1Start);
        EXPECT_EQ(e1.size, want[t].p1Size);
        EXPECT_EQ(e2.start, want[t].p2Start);
        EXPECT_EQ(e2.size, want[t].p2Size);
        EXPECT_TRUE(sameSectors(source, 0, targets[t], 0, kP1)) << "the boot area";
        EXPECT_TRUE(sameSectors(source, kP1, targets[t], e1.start, 100));
        EXPECT_TRUE(sameSectors(source, kP2, targets[t], e2.start, 100));
        EXPECT_TRUE(sameSectors(source, kP2 + kPartSize - 500, targets[t], e2.start + kPartSize - 500, 500));
        EXPECT_EQ(task->targetVerifyErrors(t), 0u);
    }
    EXPECT_TRUE(allZero(targets[1], kP1, 10000)) << "a given-up target receives no partition data";
}

TEST(ResizePreparationTest, ADynamicDiskIsCopiedWholeWhateverWasAsked) {
    Ref<MemoryBlockDev> source = twoPartitionDisk(0x42);
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(kDisk);
    ListTask::Options o;
    o.areas = MultiSievraTask::analyzeAreas(whole(source));
    Ref<ListTask> task = ListTask::create(whole(source), media({target}), o, edges);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_TRUE(sameSectors(source, 0, target, 0, kDisk));
    EXPECT_EQ(task->postWorkRuns.load(), 0) << "no resizing";
    EXPECT_FALSE(task->partitionManager(0));
}

TEST(ResizePreparationTest, APartitionStartingAtSectorZeroHasNoBootArea) {
    Ref<MemoryBlockDev> source = patterned(4000);
    PartitionTableSector r;
    ASSERT_EQ(source->read(0, 1, &r), 1u);
    Mem::fill(r.entries, 0, sizeof r.entries);
    r.entries[0] = PartitionTableEntry{0, {0, 1, 0}, 0x83, {0, 1, 0}, 0, 3000};
    r.signature = PartitionTableSector::kSignature;
    ASSERT_EQ(source->write(0, 1, &r), 1u);
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(4000);
    ListTask::Options o;
    Ref<ListTask> task = ListTask::create(whole(source), media({target}), o, edges);
    ASSERT_TRUE(runToEnd(task));
    u64 copied = 0;
    for (const CopyRange& c : task->copyList()) {
        EXPECT_LE(c.first, c.last);
        EXPECT_LT(c.last, 3000u);
        copied += c.count();
    }
    EXPECT_EQ(copied, 600u) << "only the volume's used sectors";
    EXPECT_TRUE(allZero(target, 3000, 1000));
}

// Writes a table of (type, start, count) entries into sector lba of d.
void writeTable(const Ref<BlockDev>& d, u64 lba, const std::vector<PartitionTableEntry>& entries) {
    PartitionTableSector r{};
    ASSERT_EQ(d->read(lba, 1, &r), 1u);
    Mem::fill(r.entries, 0, sizeof r.entries);
    for (size_t i = 0; i < entries.size(); ++i) r.entries[i] = entries[i];
    r.signature = PartitionTableSector::kSignature;
    ASSERT_EQ(d->write(lba, 1, &r), 1u);
}

PartitionTableEntry entryOf(u8 type, u32 start, u32 count) { return PartitionTableEntry{0, {0xFF, 0xFF, 0xFF}, type, {0xFF, 0xFF, 0xFF}, start, count}; }

// Sector 0 holds the table, whatever the first entry claims: an extended entry starting
// at sector 0 does not keep the table from being copied.
TEST(ResizePreparationTest, SectorZeroIsCopiedWhenTheFirstEntryStartsThere) {
    Ref<MemoryBlockDev> source = patterned(4000);
    writeTable(source, 0, {entryOf(0x05, 0, 1000), entryOf(0x83, 2048, 1000)});
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(4000);
    Ref<ListTask> task = ListTask::create(whole(source), media({target}), ListTask::Options{}, edges);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_TRUE(sameSectors(source, 0, target, 0, 1));
    EXPECT_TRUE(sameSectors(source, 2048, target, 2048, 100));
}

// A primary entry running past the disk's end: the partitions inside the disk after it
// are copied, the damaged one as far as it reaches, and the result says the source's
// table is damaged.
TEST(ResizePreparationTest, AnEntryPastTheDiskEndKeepsThePartitionsAfterIt) {
    Ref<MemoryBlockDev> source = patterned(10000);
    writeTable(source, 0,
               {entryOf(0x83, 63, 1000), entryOf(0x07, 2048, 20000), entryOf(0x83, 4096, 1000), entryOf(0x83, 6144, 1000)});
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(10000);
    LogCapture log;
    Ref<ListTask> task = ListTask::create(whole(source), media({target}), ListTask::Options{}, edges);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->resultCode(), u32(kResultSourceDamaged));
    EXPECT_TRUE(log.contains("Partition table entry #1 at 2048 is damaged: it claims 20000 sectors, only 2048 are copied"))
        << log.text();
    EXPECT_EQ(task->verifyErrors(), 0u);
    // Each partition's used edges, the damaged one's over the part before the next.
    for (auto [start, size] : {std::pair<u64, u64>{63, 1000}, {2048, 2048}, {4096, 1000}, {6144, 1000}}) {
        SCOPED_TRACE(start);
        EXPECT_TRUE(sameSectors(source, start, target, start, 100));
        EXPECT_TRUE(sameSectors(source, start + size - 500, target, start + size - 500, 500));
    }
}

// On a disk over 2 TiB a logical partition past sector 2^32 is copied at its place.
TEST(ResizePreparationTest, ALogicalPartitionPast32BitsIsCopied) {
    constexpr u64 kHuge = u64(1) << 33;
    constexpr u32 kExtStart = 0xFFFFF000u;
    constexpr u64 kLogical = u64(kExtStart) + 0x1100;
    Ref<MemoryBlockDev> source = MemoryBlockDev::create(kHuge);
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(kHuge);
    writeTable(source, 0, {entryOf(0x83, 2048, 1000), entryOf(0x05, kExtStart, 0x4000)});
    writeTable(source, kExtStart, {entryOf(0x83, 0x1100, 1000)});
    std::vector<u8> data(1000 * 512);
    for (size_t i = 0; i < data.size(); ++i) data[i] = u8(i * 7 + (i >> 9));
    ASSERT_EQ(source->write(kLogical, 1000, data.data()), 1000u);
    Ref<ListTask> task = ListTask::create(whole(source), media({target}), ListTask::Options{}, edges);
    ASSERT_TRUE(runToEnd(task, 60000));
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_EQ(task->verifyErrors(), 0u);
    EXPECT_TRUE(sameSectors(source, kExtStart, target, kExtStart, 1)) << "its extended boot record";
    EXPECT_TRUE(sameSectors(source, kLogical, target, kLogical, 100));
    EXPECT_TRUE(sameSectors(source, kLogical + 500, target, kLogical + 500, 500));
}

}  // namespace
