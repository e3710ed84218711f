// Where the restore places an image's streams on its targets, and how much room each
// target gives, for the cases of whole drives, partitions and free space.
#include <gtest/gtest.h>

#include "engine/restore/RestorePlan.h"
#include "engine/restore/tests/RestoreTestKit.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"

using namespace restoretest;

namespace {

RestoreStream area(u64 start, u64 blocks, u64 highest) { return {start, 0, blocks, highest, false, false}; }
RestoreStream volume(u64 start, u64 blocks, u64 highest) { return {start, 0, blocks, highest, true, false}; }

// A whole disk's image: boot area, two volumes with a gap, trailing area.
const std::vector<RestoreStream> kTwoVolumes = {
    area(0, 2048, 2047), volume(2048, 3000, 24575), area(26624, 2048, 2047), volume(28672, 5000, 16383),
    area(45056, 4096, 4095),
};

struct Placed {
    u32 index;
    u64 start;
    bool growing, tail;
};

std::vector<Placed> placedOf(const RestorePlan& p) {
    std::vector<Placed> out;
    for (const RestorePlacement& r : p.placements) out.push_back({r.index, r.start, r.growing, r.tail});
    return out;
}

void expectPlaced(const RestorePlan& p, const std::vector<Placed>& want) {
    const std::vector<Placed> got = placedOf(p);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].index, want[i].index) << i;
        EXPECT_EQ(got[i].start, want[i].start) << i;
        EXPECT_EQ(got[i].growing, want[i].growing) << i;
        EXPECT_EQ(got[i].tail, want[i].tail) << i;
    }
}

RestorePlan planFor(const std::vector<RestoreStream>& streams, const Ref<Medium>& target) {
    RestorePlan p;
    Ref<BlockDev> dev = target->device;
    p.analyze(streams, {target}, {dev});
    return p;
}

}  // namespace

TEST(RestorePlan, WholeDiskWithTwoVolumesKeepsEveryStreamAtItsStart) {
    RestorePlan p = planFor(kTwoVolumes, Medium::create(MemoryBlockDev::create(100000), Medium::kWholeDevice));
    EXPECT_TRUE(p.wholeDrive);
    EXPECT_FALSE(p.specialMbr);
    EXPECT_EQ(p.volumeIndex, 3u);
    EXPECT_EQ(p.tailFirst, 45056u);
    EXPECT_EQ(p.tailEnd, 49151u);
    EXPECT_EQ(p.tailLength, 4096u);
    expectPlaced(p, {{0, 0, false, false}, {1, 2048, false, false}, {2, 26624, false, false},
                     {3, 28672, true, false}, {4, 45056, false, true}});
    EXPECT_EQ(p.sectorsToCopy, 2048u + 3000 + 2048 + 5000 + 4096);
    // The last volume grows up to the tail, which ends on the target's last sector.
    EXPECT_EQ(p.grownSize(100000), 100000u - 28672 - 4096);
    u64 shift = 0;
    ASSERT_TRUE(p.tailShift(100000, shift));
    EXPECT_EQ(shift, 100000u - 1 - 49151);
    // A target too small for the tail at its own place moves nothing back over the volume.
    EXPECT_FALSE(p.tailShift(40000, shift));
    EXPECT_EQ(p.grownSize(30000), 0u);
}

TEST(RestorePlan, SingleVolumeOntoWholeDriveFollowsADenseBootAreaOnly) {
    struct Case {
        const char* what;
        std::vector<RestoreStream> streams;
        std::vector<Placed> placed;
        u64 offset;
    };
    const Case cases[] = {
        {"volume alone", {volume(2048, 3000, 24575)}, {{0, 63, true, false}}, 63},
        {"boot area first", {area(0, 2048, 2047), volume(2048, 3000, 24575), area(26624, 100, 4095)},
         {{0, 0, false, false}, {1, 2048, true, false}}, 2048},
        // A logical volume's extended boot record: one block far from sector 0.
        {"sparse area first", {area(0, 1, 47104), volume(49152, 4950, 16383)}, {{1, 63, true, false}}, 63},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RestorePlan p = planFor(c.streams, Medium::create(MemoryBlockDev::create(100000), Medium::kWholeDevice));
        EXPECT_TRUE(p.specialMbr);
        EXPECT_EQ(p.volumeOffset, c.offset);
        EXPECT_EQ(p.placement, c.offset);
        expectPlaced(p, c.placed);
        // The tail is not written: the volume may fill the drive.
        EXPECT_EQ(p.grownSize(100000), 100000u - c.offset);
    }
}

TEST(RestorePlan, VolumeOntoPartitionStartsAtItsFirstSector) {
    RestorePlan p = planFor(kTwoVolumes, Medium::create(MemoryBlockDev::create(30000), 0));
    EXPECT_FALSE(p.wholeDrive);
    expectPlaced(p, {{1, 0, true, false}});
    EXPECT_EQ(p.rooms[0].limit, 30000u);
    EXPECT_FALSE(p.rooms[0].freeSpace);
}

TEST(RestorePlan, RoomOnADiskEndsAtTheNextPartition) {
    testkit::TempDir dir;
    const std::string image = dir.file("disk.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 200000 * 512ull));
    ASSERT_TRUE(testkit::sfdiskApply(image, "label: dos\nstart=2048, size=8192, type=83\nstart=50000, size=20000, type=7\n"
                                            "start=120000, size=30000, type=5\nstart=122048, size=10000, type=83\n"));
    struct Case {
        u64 start;
        bool freeSpace;
        u64 limit;
    };
    const Case cases[] = {
        {10240, true, 50000 - 10240},     // gap before the second partition
        {70000, true, 120000 - 70000},    // gap before the extended partition
        {160000, true, 200000 - 160000},  // free space up to the disk's end
        {50000, false, 20000},            // the partition itself
        {55000, false, 70000 - 55000},    // inside a partition: never past its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        Ref<BlockDev> disk = FileBlockDev::open(image);
        Ref<Medium> m = Medium::create(disk, c.start);
        RestorePlan p;
        p.analyze({volume(2048, 10, 9999)}, {m}, {disk});
        EXPECT_EQ(p.rooms[0].freeSpace, c.freeSpace);
        EXPECT_EQ(p.rooms[0].limit, c.limit);
        EXPECT_EQ(p.rooms[0].freeStart, c.start);
    }
    // A disk without a table: nowhere to enter the volume.
    Ref<Medium> blank = Medium::create(MemoryBlockDev::create(100000), 4096);
    RestorePlan p;
    p.analyze({volume(2048, 10, 9999)}, {blank}, {blank->device});
    EXPECT_FALSE(p.rooms[0].freeSpace);
    EXPECT_EQ(p.rooms[0].limit, 100000u - 4096);
}
