// Table updates that must write nothing: failed reads, refused changes, full tables.
#include "disk/tests/DiskFixture.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FaultBlockDev.h"

using namespace disktest;

namespace {

// Checks what partition table updates leave on the disk and in Disk's own list. Rig stacks a write
// counter over a fault layer over a memory device and gives the top to Disk, so a refused update
// can be shown to have sent no write. The table is seeded in memory first, Disk then scans it, and
// the counter is reset last, so it covers just the update under test. Tests of the stored values
// read the memory device back directly.
constexpr u64 kSectors = 20000;

// A disk over a memory device, with a fault layer and a write counter on top.
struct Rig {
    // Members are initialised in the order declared, and each layer takes the one before it, so
    // this order must stay.
    Ref<MemoryBlockDev> mem = memoryDisk(kSectors);
    Ref<FaultBlockDev> faults = FaultBlockDev::create(mem);
    Ref<CountingBlockDev> counter = CountingBlockDev::create(faults);
    Ref<Disk> disk;

    explicit Rig(const TableBuilder& mbr) {
        mbr.writeTo(*mem, 0);
        disk = Disk::create(counter, str("SCSI0"));
        counter->reset();
    }
    u64 writes() const { return counter->writes().requests; }
    // Reads below the fault layer, so it works even while faults are set. The check is EXPECT_EQ
    // because an ASSERT can't be used in a function that returns a value.
    PartitionTableSector table(u64 lba) const {
        std::vector<u8> s(512);
        EXPECT_EQ(mem->read(lba, 1, s.data()), 1u);
        PartitionTableSector t;
        Mem::copy(&t, s.data(), sizeof t);
        return t;
    }
};

// The partitions end at 6144 and 12288, which leaves slots 2 and 3 empty and room both between
// them and after the last.
TableBuilder twoPrimaries() { return TableBuilder().entry(0, 0x83, 2048, 4096).entry(1, 0x07, 8192, 4096); }

TEST(PartitionTableUpdate, NothingIsWrittenAfterAFailedRead) {
    struct Case {
        const char* name;
        std::function<bool(Disk&)> update;
    };
    // Each update would be acceptable on a readable disk, so the refusal comes from the failed
    // read. For example, end 5000 lies between the first partition's start at 2048 and the next
    // one's at 8192.
    const std::vector<Case> cases = {
        {"setPartitionEnd", [](Disk& d) { return d.setPartitionEnd(0, 5000); }},
        {"addPartitionEntry", [](Disk& d) { return d.addPartitionEntry(Disk::kAddPlain); }},
        {"writePartitionEntries", [](Disk& d) { return d.writePartitionEntries(0, 255, 63); }},
    };
    for (const Case& c : cases) {
        Rig rig(twoPrimaries());
        ASSERT_TRUE(rig.disk);
        // Set after the rig is built, so the first scan succeeds and it is the update's own read
        // of the table that fails.
        rig.faults->addUnreadable(0);
        EXPECT_FALSE(c.update(*rig.disk)) << c.name;
        EXPECT_EQ(rig.writes(), 0u) << c.name;
    }
}

TEST(PartitionTableUpdate, FailedWriteIsReported) {
    Rig rig(twoPrimaries());
    rig.faults->setWriteFailFrom(0);
    EXPECT_FALSE(rig.disk->setPartitionEnd(0, 5000));
    // The list must keep the old size when the write fails, not 5000 - 2048 = 2952.
    EXPECT_EQ(rig.disk->partition(0)->sectorCount(), 4096u);
    EXPECT_FALSE(rig.disk->addPartitionEntry(Disk::kAddPlain));
    // Slot 2 is the first empty one, where the new entry would have gone.
    EXPECT_EQ(rig.table(0).entries[2].type, 0);
}

TEST(PartitionTableUpdate, RefusedEndsChangeNothing) {
    struct Case {
        const char* name;
        u32 index;
        u64 newEnd;
    };
    // An end is the first sector after the partition. End 2048 would leave no sectors, 8193 would
    // take in the neighbour's first sector, and 20001 is one past the disk.
    const std::vector<Case> cases = {
        {"NotAboveTheStart", 0, 2048},
        {"IntoTheNextPartition", 0, 8193},
        {"PastTheDisksEnd", 1, kSectors + 1},
        {"NoSuchPartition", 7, 5000},
    };
    for (const Case& c : cases) {
        Rig rig(twoPrimaries());
        EXPECT_FALSE(rig.disk->setPartitionEnd(c.index, c.newEnd)) << c.name;
        EXPECT_EQ(rig.writes(), 0u) << c.name;
        EXPECT_EQ(rig.disk->partition(0)->sectorCount(), 4096u) << c.name;
        EXPECT_EQ(rig.disk->partition(1)->sectorCount(), 4096u) << c.name;
    }
}

TEST(PartitionTableUpdate, AddPlainEntryOnAFullMbrChangesNothing) {
    // The last partition ends at 800, so there is plenty of room and the lack of a free slot is
    // what refuses the entry.
    Rig rig(TableBuilder().entry(0, 0x83, 100, 100).entry(1, 0x83, 300, 100).entry(2, 0x83, 500, 100).entry(3, 0x83, 700, 100));
    EXPECT_FALSE(rig.disk->addPartitionEntry(Disk::kAddPlain));
    EXPECT_EQ(rig.writes(), 0u);
}

TEST(PartitionTableUpdate, AddEntryNeedsRoomBeforeTheDisksEnd) {
    // The partition ends at 19999, leaving a single sector. Three slots are free, so here it is
    // the room that is missing.
    Rig rig(TableBuilder().entry(0, 0x83, 2048, kSectors - 2048 - 1));
    EXPECT_FALSE(rig.disk->addPartitionEntry(Disk::kAddPlain));
    EXPECT_EQ(rig.writes(), 0u);
}

TEST(PartitionTableUpdate, NewExtendedRecordNeverOverwritesARecordInUse) {
    // One logical partition in the first record of the extended partition.
    Rig rig(TableBuilder().entry(0, 0x83, 2048, 2048).entry(1, 0x05, 4096, 10000));
    TableBuilder().entry(0, 0x07, 63, 2000).writeTo(*rig.mem, 4096);
    // The rig scanned before the record at 4096 was written, so the list has to be rebuilt.
    rig.disk->scanPartitions(true);
    rig.counter->reset();
    // The extended entry with the largest start leads to the record at 4096.
    EXPECT_FALSE(rig.disk->addPartitionEntry(Disk::kAddInNewExtendedRecord));
    EXPECT_EQ(rig.writes(), 0u);
    EXPECT_EQ(rig.table(4096).entries[0].type, 0x07);
}

TEST(PartitionTableUpdate, WritePartitionEntriesWithZeroGeometryUsesTheFallback) {
    Rig rig(twoPrimaries());
    // Zero heads or sectors per track would mean a division by zero in the CHS conversion, so the
    // fallback values must step in.
    ASSERT_TRUE(rig.disk->writePartitionEntries(0, 0, 0));
    const PartitionTableEntry e = rig.table(0).entries[0];
    const DiskGeometry fallback{DiskGeometry::kFallbackSectorsPerTrack, 0, DiskGeometry::kFallbackHeads};
    EXPECT_EQ(Chs::cylinder(e.startChs), fallback.lbaToCylinder(2048));
    EXPECT_EQ(Chs::head(e.startChs), fallback.lbaToHead(2048));
    EXPECT_EQ(Chs::sector(e.startChs), fallback.lbaToSector(2048));
}

TEST(PartitionTableUpdate, ChsPastCylinder1023BecomesTheLbaMarker) {
    // With 16 heads and 63 sectors, cylinder 1024 starts at sector 1032192.
    const Ref<MemoryBlockDev> mem = memoryDisk(4000000);
    // The partition ends exactly at 1032192, so the added one starts on the first sector of
    // cylinder 1024.
    TableBuilder().entry(0, 0x83, 2048, 1032192 - 2048).writeTo(*mem, 0);
    const Ref<Disk> disk = Disk::create(mem, str("USB0"));
    ASSERT_TRUE(disk->addPartitionEntry(Disk::kAddPlain));
    std::vector<u8> s(512);
    EXPECT_EQ(mem->read(0, 1, s.data()), 1u);
    PartitionTableSector t;
    Mem::copy(&t, s.data(), sizeof t);
    // This refers into t, which later copies overwrite, so it must be checked before the next
    // read.
    const PartitionTableEntry& added = t.entries[1];
    EXPECT_EQ(added.startLba, 1032192u);
    EXPECT_EQ(Chs::packedValue(added.startChs), 0xFFFFFFu);
    EXPECT_EQ(Chs::packedValue(added.endChs), 0xFFFFFFu);
    ASSERT_TRUE(disk->setPartitionEnd(0, 1000000));
    EXPECT_EQ(mem->read(0, 1, s.data()), 1u);
    Mem::copy(&t, s.data(), sizeof t);
    // Below cylinder 1024 the end CHS is the partition's last sector.
    EXPECT_EQ(Chs::cylinder(t.entries[0].endChs), disk->lbaToCylinder(999999));
    EXPECT_EQ(Chs::head(t.entries[0].endChs), disk->lbaToHead(999999));
    EXPECT_EQ(Chs::sector(t.entries[0].endChs), disk->lbaToSector(999999));
    // The end may equal the next partition's start. The last sector is then 1032191, the highest
    // that 16 heads and 63 sectors can express: cylinder 1023, head 15, sector 63, and not the
    // marker.
    ASSERT_TRUE(disk->setPartitionEnd(0, 1032192));
    EXPECT_EQ(mem->read(0, 1, s.data()), 1u);
    Mem::copy(&t, s.data(), sizeof t);
    EXPECT_EQ(Chs::cylinder(t.entries[0].endChs), 1023u);
    EXPECT_EQ(Chs::head(t.entries[0].endChs), 15u);
    EXPECT_EQ(Chs::sector(t.entries[0].endChs), 63u);
}

TEST(PartitionTableUpdate, AddEntryCountStaysBelow32BitsOnLargeDisks) {
    // 2^33 sectors: the low 32 bits of the size alone would give a count that wraps.
    const Ref<MemoryBlockDev> mem = memoryDisk((u64(1) << 33) + 1000);
    TableBuilder().entry(0, 0x83, 2048, 4096).writeTo(*mem, 0);
    const Ref<Disk> disk = Disk::create(mem, str("SCSI0"));
    ASSERT_TRUE(disk->addPartitionEntry(Disk::kAddPlain));
    std::vector<u8> s(512);
    EXPECT_EQ(mem->read(0, 1, s.data()), 1u);
    PartitionTableSector t;
    Mem::copy(&t, s.data(), sizeof t);
    EXPECT_EQ(t.entries[1].startLba, 6144u);
    // Start plus count stops at 0xFFFFFFFE, so the count is 0xFFFFFFFE - 6144 = 4294961150. The
    // sum is taken in 64 bits so that a wrap would show.
    EXPECT_EQ(u64(t.entries[1].startLba) + t.entries[1].sectorCount, 0xFFFFFFFFu - 1);
}

#if !DISK_ENGINE_BUILD
// The engine lists no pseudo entries.
TEST(PartitionTableUpdate, PseudoEntriesAreNeverWritten) {
    Rig rig(twoPrimaries());
    // Free space before the first partition and after the last.
    const u32 count = rig.disk->partitionCount();
    // Makes sure the loop below meets at least one pseudo entry, as the two partitions hold
    // indexes 0 and 1.
    ASSERT_GT(count, 2u);
    for (u32 i = 2; i < count; ++i) {
        ASSERT_TRUE(rig.disk->partition(i)->isPseudo());
        EXPECT_FALSE(rig.disk->setPartitionEnd(i, kSectors - 10));
    }
    EXPECT_EQ(rig.writes(), 0u);
}
#endif

#if DISK_ENGINE_BUILD
TEST(PartitionTableUpdate, EngineRescansAfterExtendingAndFindsTheLastVolume) {
    Rig rig(twoPrimaries());
    ASSERT_TRUE(rig.disk->extendLastPartition(false, 16000));
    ASSERT_EQ(rig.disk->partitionCount(), 2u);
    // 16000 is the new end, not a size, so 7808 sectors are expected.
    EXPECT_EQ(rig.disk->partition(1)->sectorCount(), 16000u - 8192);
    EXPECT_EQ(rig.disk->lastVolumeIndex(), 1);
    const Ref<Disk> empty = Disk::create(memoryDisk(100), str("SCSI1"));
    // With no volume on the disk the index is -1, so callers must test for it before using it as
    // an index.
    EXPECT_EQ(empty->lastVolumeIndex(), -1);
}
#endif

}  // namespace
