// The used-extent iteration: a copy holding only the reported sectors (all others
// zero) is a clean volume with the same files.
#include <gtest/gtest.h>

#include "FatTestKit.h"

using namespace fattest;

namespace {

struct IterCase {
    int fatBits;
    u32 clusterSectors;
    u64 imageBytes;
    bool badClusters;
};

class FatIteration : public ::testing::TestWithParam<IterCase> {};

// Builds a volume with the real tools, copies just the extents the iteration reports onto a zeroed
// image, then lets fsck.fat and mtools judge the copy. A needed sector left out reads as zeros
// there and shows up as damage or wrong file contents.
TEST_P(FatIteration, CopyOfTheReportedSectorsIsTheSameVolume) {
    const IterCase c = GetParam();
    testkit::TempDir tmp;
    const std::string img = tmp.file("vol.img");
    std::vector<std::string> extra;
    if (c.badClusters) {
        const std::string list = tmp.file("bad.txt");
        std::FILE* f = std::fopen(list.c_str(), "w");
        std::fputs("4000\n4001\n4002\n9000\n", f);
        // The list must be closed before mkfs.fat runs, or its text could still sit in the stdio
        // buffer.
        std::fclose(f);
        extra = {"-l", list};
    }
    ASSERT_TRUE(makeImage(img, c.imageBytes, c.fatBits, c.clusterSectors, extra));
    if (c.badClusters) {
        // mkfs.fat counts listed blocks into the FAT32 free-cluster summary; let
        // fsck.fat correct that so the fixture starts clean.
        testkit::CommandResult fix = testkit::runTool({"fsck.fat", "-a", img});
        // fsck.fat exits nonzero when it has corrected something, so the repair's own result is
        // not asserted; a second, plain check decides whether the fixture is clean.
        ASSERT_TRUE(fsck(img).ok()) << fix.out;
    }
    ASSERT_TRUE(mmd(img, "/Vantora Images"));
    ASSERT_TRUE(mmd(img, "/Vantora Images/sub folder"));
    // The sizes cover chains of many clusters, a file of a single byte, and an empty file, which
    // owns no cluster and exists only as a directory entry.
    const std::vector<std::pair<std::string, size_t>> files = {
        {"/Vantora Images/first image.img", 300000},
        {"/Vantora Images/sub folder/second.bin", 1},
        {"/lone file at the root", 700000},
        {"/Vantora Images/sub folder/empty", 0},
    };
    for (size_t i = 0; i < files.size(); ++i)
        ASSERT_TRUE(mcopyIn(img, pattern(files[i].second, u32(i)), files[i].first, tmp));
    // Delete one file so that its clusters are free but not zero.
    ASSERT_TRUE(mcopyIn(img, pattern(200000, 77), "/to be deleted", tmp));
    testkit::CommandResult del = testkit::runTool({"mdel", "-i", img, "::/to be deleted"}, {"", {"MTOOLS_SKIP_CHECK=1"}, 60000});
    ASSERT_TRUE(del.ok()) << del.describe();

    const std::string copy = tmp.file("copy.img");
    ASSERT_TRUE(testkit::makeSparseFile(copy, c.imageBytes));
    Ref<BlockDev> src = fileDevice(img);
    Ref<BlockDev> dst = fileDevice(copy);
    Ref<FatVolume> vol = FatVolume::openVolume(src);
    ASSERT_TRUE(vol);
    // Starts the iteration over in used-only mode; it has to come before the first
    // nextUsedExtent().
    vol->rewind(true);
    SectorExtent e;
    u64 copied = 0, previousEnd = 0;
    bool first = true;
    Bytes buf;
    while (vol->nextUsedExtent(&e)) {
        ASSERT_LE(e.first, e.last);
        if (!first) {
            // Both ends of an extent are inclusive, so a start equal to the previous end would
            // already copy one sector twice.
            EXPECT_GT(e.first, previousEnd);  // ascending, never overlapping
        }
        first = false;
        previousEnd = e.last;
        const u32 n = u32(e.last - e.first + 1);
        buf.resize(size_t(n) * 512);
        ASSERT_EQ(src->read(e.first, n, buf.data()), n);
        ASSERT_EQ(dst->write(e.first, n, buf.data()), n);
        copied += n;
    }
    // When the iteration ends it also resets the extent, so no stale range is left behind.
    EXPECT_TRUE(e.isNone());
    EXPECT_EQ(previousEnd, vol->totalSectors() - 1);  // the last sector always comes along
    // Guards against an iteration that passes the other checks by simply reporting everything. The
    // files come to about 1 MB, while the smallest image has 8 MiB.
    EXPECT_LT(copied, vol->totalSectors() / 2);
    // The volume and both devices are let go before the outside tools read the copy.
    vol = nullptr;
    src = nullptr;
    dst = nullptr;

    testkit::CommandResult r = fsck(copy);
    EXPECT_TRUE(r.ok()) << r.describe() << r.out;
    for (size_t i = 0; i < files.size(); ++i) {
        Bytes got;
        ASSERT_TRUE(mcopyOut(copy, files[i].first, &got));
        EXPECT_TRUE(got == pattern(files[i].second, u32(i))) << files[i].first;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FatIteration,
                         ::testing::Values(IterCase{12, 4, 8u << 20, false}, IterCase{16, 1, 16u << 20, false},
                                           IterCase{16, 8, 32u << 20, true}, IterCase{32, 1, 40u << 20, false},
                                           IterCase{32, 8, 300u << 20, true}));

// An empty FAT16 volume with 8 sectors per cluster. The tests write FAT entries by hand, so the
// used clusters are known exactly and no directory refers to them.
class FatBridge : public ::testing::Test {
protected:
    void SetUp() override {
        img = tmp.file("vol.img");
        ASSERT_TRUE(makeImage(img, 64u << 20, 16, 8));
        vol = openImage(img);
        ASSERT_TRUE(vol);
    }
    // Runs a complete iteration on every call, so it sees the entries written just before. Extents
    // that start in front of the data area are left out, and so is one that consists of the
    // volume's last sector, which is reported whether used or not.
    std::vector<SectorExtent> dataExtents() {
        std::vector<SectorExtent> out;
        vol->rewind(true);
        SectorExtent e;
        while (vol->nextUsedExtent(&e))
            if (e.first >= vol->geometry().firstDataSector && e.first != vol->totalSectors() - 1) out.push_back(e);
        return out;
    }
    testkit::TempDir tmp;
    std::string img;
    Ref<FatVolume> vol;
};

TEST_F(FatBridge, SmallGapsAreBridgedLargeOnesAndBadClustersSplit) {
    struct Case {
        std::vector<std::pair<u32, u32>> entries;
        size_t runs;
    };
    // Cluster 10 is the first one used: clusters 2 to 9 stay free and make a gap of 64 sectors,
    // too wide to be joined to the root directory, which dataExtents() would then filter out
    // together with the run.
    const Case cases[] = {
        {{{10, 0xFFFF}, {14, 0xFFFF}}, 1},  // three free clusters: 24 sectors bridged
        {{{10, 0xFFFF}, {15, 0xFFFF}}, 1},  // four: 32 sectors, still bridged
        {{{10, 0xFFFF}, {16, 0xFFFF}}, 2},  // five: 40 sectors
        {{{10, 0xFFFF}, {11, 0xFFF7}, {12, 0xFFFF}}, 2},  // a bad cluster ends the run
    };
    EXPECT_EQ(vol->getMaxGap(), 32u);
    for (const Case& c : cases) {
        for (auto [k, v] : c.entries) ASSERT_TRUE(vol->writeEntry(k, v));
        const std::vector<SectorExtent> runs = dataExtents();
        EXPECT_EQ(runs.size(), c.runs);
        ASSERT_FALSE(runs.empty());
        EXPECT_EQ(runs.front().first, vol->clusterToSector(10));
        // The last sector of a cluster is the one before its successor's first. A run must stop
        // there and not drag free clusters along behind it; for an entry at 14 that is the sector
        // before cluster 15.
        EXPECT_EQ(runs.back().last, vol->clusterToSector(c.entries.back().first + 1) - 1);
        // The entries are freed again so that the next case starts from an empty FAT.
        for (auto [k, v] : c.entries) EXPECT_TRUE(vol->writeEntry(k, 0));
    }
    // With no gap allowed, clusters 10 and 11 still form one run because they touch, while the
    // single free cluster 12 splits off 13.
    vol->setMaxGap(0);
    ASSERT_TRUE(vol->writeEntry(10, 0xFFFF));
    ASSERT_TRUE(vol->writeEntry(11, 0xFFFF));
    ASSERT_TRUE(vol->writeEntry(13, 0xFFFF));
    EXPECT_EQ(dataExtents().size(), 2u);
}

// With used-only off, the regions must follow one another without a hole and end at the device's
// last sector, so that copying them copies the whole device.
TEST_F(FatBridge, WholeVolumeWhenNotUsedOnly) {
    vol->rewind(false);
    std::vector<SectorExtent> all;
    SectorExtent e;
    while (vol->nextUsedExtent(&e)) all.push_back(e);
    ASSERT_EQ(all.size(), 5u);  // reserved, two FATs, root, data
    EXPECT_EQ(all[0].first, 0u);
    for (size_t i = 1; i < all.size(); ++i) EXPECT_EQ(all[i].first, all[i - 1].last + 1);
    EXPECT_EQ(all.back().last, vol->device()->sectorCount() - 1);
}

}  // namespace

// A FAT32 FAT whose entry for the root directory's cluster reads free (fsck.fat takes it
// for the end of the chain): the root is copied all the same, so the files stay reachable
// on the copy.
TEST(FatIterationDamage, RootDirectoryMarkedFreeIsStillCopied) {
    testkit::TempDir tmp;
    const std::string img = tmp.file("vol.img");
    const u64 bytes = 40u << 20;
    ASSERT_TRUE(makeImage(img, bytes, 32, 1));
    const std::vector<std::pair<std::string, Bytes>> files = {{"/a.txt", pattern(100, 1)},
                                                               {"/b.bin", pattern(300000, 2)}};
    for (const auto& [name, data] : files) ASSERT_TRUE(mcopyIn(img, data, name, tmp));
    // The geometry is read while the FAT is still intact and outlives the volume, since
    // setRootEntry() needs it for both the source and the copy.
    FatGeometry g;
    {
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        g = vol->geometry();
    }
    // Writes the little-endian entry into every FAT copy, so the copies agree and the damage is
    // not a mere mismatch between them. An entry is 4 bytes, so root cluster 2 sits 8 bytes into
    // each FAT.
    auto setRootEntry = [&](const std::string& image, u32 value) {
        const u8 entry[4] = {u8(value), u8(value >> 8), u8(value >> 16), u8(value >> 24)};
        for (u32 copy = 0; copy < g.fatCount; ++copy)
            writeHostRange(image, (u64(g.firstFatSector) + u64(copy) * g.fatSize) * 512 + g.rootCluster * 4u, entry, 4);
    };
    setRootEntry(img, 0);
    EXPECT_TRUE(fsck(img).out.find("Contains a free cluster") != std::string::npos);
    Ref<FatVolume> vol = openImage(img);
    ASSERT_TRUE(vol);
    const std::string copy = tmp.file("copy.img");
    ASSERT_TRUE(testkit::makeSparseFile(copy, bytes));
    Ref<BlockDev> src = fileDevice(img), dst = fileDevice(copy);
    // The capture has to exist before rewind(), because the warning is expected as soon as that
    // call returns.
    LogCapture log;
    vol->rewind(true);
    EXPECT_TRUE(log.contains("root directory cluster " + std::to_string(g.rootCluster) + " is marked free")) << log.all();
    SectorExtent e;
    Bytes buf;
    bool rootSeen = false;
    const u64 rootSector = vol->clusterToSector(vol->geometry().rootCluster);
    while (vol->nextUsedExtent(&e)) {
        rootSeen = rootSeen || (e.first <= rootSector && rootSector <= e.last);
        const u32 n = u32(e.last - e.first + 1);
        buf.resize(size_t(n) * 512);
        ASSERT_EQ(src->read(e.first, n, buf.data()), n);
        ASSERT_EQ(dst->write(e.first, n, buf.data()), n);
    }
    EXPECT_TRUE(rootSeen);
    vol = nullptr;
    src = dst = nullptr;
    // The repair fsck.fat suggests, then mtools must read every file from the copy.
    setRootEntry(copy, 0x0FFFFFFF);
    for (const auto& [name, data] : files) {
        Bytes got;
        EXPECT_TRUE(mcopyOut(copy, name, &got)) << name;
        EXPECT_TRUE(got == data) << name;
    }
}
