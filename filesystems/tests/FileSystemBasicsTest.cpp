/*
 * Pins the behaviour of the plain file systems that know no on-disk format, and of the ExtentList
 * that maps logical cluster positions to runs. A file system is also an AreaSource: after rewind,
 * nextUsedExtent hands out the used sectors until it returns false. The ExtentList tests append
 * runs, then look positions up or cut runs at them, with logical positions counted from the start
 * of the list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "filesystems/BasicFileSystem.h"
#include "filesystems/ExtentList.h"
#include "runtime/blockdev/MemoryBlockDev.h"

namespace {

// Unknown codes, negative or too large, give an empty string and not null, so callers can use the
// result without a check.
TEST(FileSystemBasicsTest, TypeNames) {
    struct Case {
        s32 code;
        const char* name;
    } cases[] = {{0, "FAT12"}, {1, "FAT16"}, {2, "FAT32"}, {3, "NTFS"}, {4, "Ext2"},
                 {5, "Ext3"},  {-2, ""},     {-1, ""},     {7, ""}};
    for (const Case& c : cases) {
        Ref<String> n = FileSystem::typeName(c.code);
        ASSERT_TRUE(n);
        EXPECT_EQ(sv(n), c.name) << c.code;
    }
}

// An extent with only one end all ones is still a real extent, so both ends must be tested before
// it is taken as the end mark.
TEST(FileSystemBasicsTest, NoneExtentNeedsBothEndsAllOnes) {
    constexpr u64 kOnes = ~u64(0);
    EXPECT_TRUE(SectorExtent::none().isNone());
    EXPECT_TRUE((SectorExtent{kOnes, kOnes}).isNone());
    EXPECT_FALSE((SectorExtent{kOnes, 5}).isNone());
    EXPECT_FALSE((SectorExtent{5, kOnes}).isNone());
    EXPECT_FALSE((SectorExtent{0, 0}).isNone());
}

// Both ends are inclusive, so 10 to 19 makes 10 sectors. Once the extent has been handed out, the
// next call returns false and also sets the output to none. Either argument of rewind makes the
// extent available again.
TEST(FileSystemBasicsTest, RangeYieldsItsExtentOncePerRewind) {
    Ref<FileSystem> fs = RangeFileSystem::create(nullptr, 10, 19);
    ASSERT_TRUE(fs);
    Ref<AreaSource> area = refCast<AreaSource>(fs);
    ASSERT_TRUE(area);
    EXPECT_EQ(fs->totalSectors(), 10u);
    EXPECT_EQ(fs->getType(), kFsNone);
    SectorExtent e;
    area->rewind(true);
    ASSERT_TRUE(area->nextUsedExtent(&e));
    EXPECT_EQ(e.first, 10u);
    EXPECT_EQ(e.last, 19u);
    EXPECT_FALSE(area->nextUsedExtent(&e));
    EXPECT_TRUE(e.isNone());
    area->rewind(false);
    ASSERT_TRUE(area->nextUsedExtent(&e));
    EXPECT_EQ(e.first, 10u);
    EXPECT_EQ(area->getMaxGap(), 0u);
    EXPECT_EQ(area->shiftForSize(1000), 0u);
    EXPECT_FALSE(RangeFileSystem::create(nullptr, 20, 19)) << "an inverted range";
}

// A file system without its own format refuses changes but still answers queries. getSizeLimits
// returns false and yet fills all three limits with the current size, so the result doesn't tell
// whether the outputs were written; null outputs are accepted.
TEST(FileSystemBasicsTest, BasicDefaults) {
    Ref<FileSystem> fs = RawFileSystem::create(MemoryBlockDev::create(2048));
    ASSERT_TRUE(fs);
    EXPECT_EQ(fs->totalSectors(), 2048u);
    EXPECT_FALSE(fs->clearBadBlocks());
    EXPECT_EQ(fs->freeSectors(), 0u);
    EXPECT_EQ(fs->volumeIdSize(), 0u);
    u8 id[16];
    EXPECT_FALSE(fs->getVolumeId(id, 16));
    EXPECT_FALSE(fs->setVolumeId(id, 0));
    u64 mn = 0, mx = 0, hard = 0;
    EXPECT_FALSE(fs->getSizeLimits(&mn, &mx, &hard));
    EXPECT_EQ(mn, 2048u);
    EXPECT_EQ(mx, 2048u);
    EXPECT_EQ(hard, 2048u);
    EXPECT_FALSE(fs->getSizeLimits(nullptr, nullptr, nullptr));
    EXPECT_FALSE(fs->resize(4096, nullptr, nullptr));
    ASSERT_TRUE(fs->getLabel());
    EXPECT_TRUE(fs->getLabel()->empty());
}

// A missing device still gives a file system object, with zero sectors. It needs its own case
// because the last sector is the count minus one, which for zero would wrap to all ones and
// describe a huge extent.
TEST(FileSystemBasicsTest, RawOfAnEmptyDeviceHasNoExtent) {
    for (Ref<FileSystem> fs : {RawFileSystem::create(nullptr), FileSystem::probe(nullptr)}) {
        ASSERT_TRUE(fs);
        EXPECT_EQ(fs->totalSectors(), 0u);
        Ref<AreaSource> area = refCast<AreaSource>(fs);
        area->rewind(false);
        SectorExtent e;
        EXPECT_FALSE(area->nextUsedExtent(&e));
        EXPECT_TRUE(e.isNone());
    }
}

using Runs = ExtentList::Runs;

// Flattens the runs to {first, logical, count}, so that a whole list can be compared in one check.
std::vector<std::array<u32, 3>> triples(const ExtentList& l) {
    std::vector<std::array<u32, 3>> out;
    for (const ClusterRun& r : l.runs()) out.push_back({r.first, r.logical, r.count});
    return out;
}

// append returns the total cluster count and works out logical positions itself: the 99 passed in
// is ignored. 105 follows 100 + 5, so that run joins the last one and makes 8 clusters. 202
// follows 200 + 2 but stays separate, since it isn't the first run of its batch.
TEST(ExtentListTest, AppendMergesOnlyTheFirstContiguousRun) {
    ExtentList l;
    EXPECT_EQ(l.append({}), 0u);
    EXPECT_EQ(l.append({{100, 0, 5}}), 5u);
    EXPECT_EQ(l.append({{105, 99, 3}}), 8u);
    EXPECT_EQ(triples(l), (std::vector<std::array<u32, 3>>{{100, 0, 8}}));
    EXPECT_EQ(l.append({{200, 0, 2}, {202, 0, 2}}), 12u);
    EXPECT_EQ(triples(l), (std::vector<std::array<u32, 3>>{{100, 0, 8}, {200, 8, 2}, {202, 10, 2}}));
    EXPECT_EQ(l.append({}), 12u);
}

// The runs cover positions 0-7, 8-9 and 10-13. Position 14, just behind the last cluster, still
// gives the last run; only from 15 on is the answer end().
TEST(ExtentListTest, FindTakesTheRunHoldingThePosition) {
    ExtentList l;
    l.append({{100, 0, 8}, {200, 0, 2}, {300, 0, 4}});
    struct Case {
        u32 position;
        int run; // index, -1 for end
    } cases[] = {{0, 0}, {7, 0}, {8, 1}, {9, 1}, {10, 2}, {13, 2}, {14, 2}, {15, -1}, {1000, -1}};
    for (const Case& c : cases) {
        auto it = l.find(c.position);
        const int got = it == l.end() ? -1 : int(it - l.begin());
        EXPECT_EQ(got, c.run) << "position " << c.position;
    }
    ExtentList empty;
    EXPECT_EQ(empty.find(0), empty.end());
}

// Cutting 8 clusters at position 3 leaves 3 in front and moves 5 to a new run at 100 + 3 = 103.
// The iterator returned points to the rear part.
TEST(ExtentListTest, SplitAtCutsARun) {
    ExtentList l;
    l.append({{100, 0, 8}});
    auto it = l.splitAt(3);
    ASSERT_NE(it, l.end());
    EXPECT_EQ(it->first, 103u);
    EXPECT_EQ(it->logical, 3u);
    EXPECT_EQ(it->count, 5u);
    EXPECT_EQ(triples(l), (std::vector<std::array<u32, 3>>{{100, 0, 3}, {103, 3, 5}}));
    // A position that already starts a run changes nothing.
    EXPECT_EQ(l.splitAt(3)->first, 103u);
    EXPECT_EQ(l.runs().size(), 2u);
    // The position just behind the last run makes no empty run.
    EXPECT_EQ(l.splitAt(8), l.end());
    // find(8) would give the last run here, so a cut without this exception would add a run of
    // zero clusters.
    EXPECT_EQ(l.runs().size(), 2u);
    EXPECT_EQ(l.splitAt(9), l.end());
    ExtentList empty;
    EXPECT_EQ(empty.splitAt(0), empty.end());
}

} // namespace
