// Growing copied FAT volumes: the displaced copy plus the in-place resize, checked with
// fsck.fat, minfo and mtools; the layout rule that picks FAT16 or FAT32.
#include <gtest/gtest.h>

#include <cstring>

#include "FatTestKit.h"
#include "filesystems/fat/FatResize.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/core/Mem.h"

using namespace fattest;

namespace {

struct StoredFile {
    std::string path;
    Bytes data;
};

std::vector<StoredFile> sampleFiles() {
    return {{"/A.TXT", pattern(100, 1)},
            {"/DIR/B.BIN", pattern(70000, 2)},
            {"/DIR/SUB/Long file name.dat", pattern(300000, 3)},
            {"/C.BIN", pattern(4096, 4)}};
}

// Parents are made before their children, and after the first failure the && chain skips all
// further tool calls.
bool fillImage(const std::string& image, const testkit::TempDir& tmp) {
    bool ok = mmd(image, "/DIR") && mmd(image, "/DIR/SUB");
    for (const StoredFile& f : sampleFiles()) ok = ok && mcopyIn(image, f.data, f.path, tmp);
    return ok;
}

// What the copy does for a resizing target: every used extent at its displaced place
// on a zeroed target of newSectors sectors.
void copyDisplaced(const std::string& source, const std::string& target, u64 newSectors) {
    // The function returns nothing because the ASSERT_ macros can only be used in void functions.
    Ref<FatVolume> src = openImage(source);
    ASSERT_TRUE(src);
    ASSERT_TRUE(testkit::makeSparseFile(target, newSectors * 512));
    Ref<BlockDev> from = fileDevice(source), to = fileDevice(target);
    src->rewind(true);
    SectorExtent e;
    while (src->nextUsedExtent(&e)) {
        // One shift, looked up for the extent's last sector, moves the entire extent. The order of
        // the sectors inside it is kept, and only their place on the target changes.
        const u64 shift = FatResizePlan::shiftForSize(src->geometry(), newSectors, e.last);
        for (u64 s = e.first; s <= e.last; ++s) {
            Bytes b = readSectors(*from, s, 1);
            ASSERT_EQ(to->write(s + shift, 1, b.data()), 1u);
        }
    }
}

std::string minfo(const std::string& image) {
    return testkit::runTool({"minfo", "-i", image, "::"}, {"", {"MTOOLS_SKIP_CHECK=1"}, 60000}).out;
}

// One growth step: the source volume's make-up, the size it grows to and the FAT type it must have
// afterwards. The name becomes the suffix of the test's name.
struct GrowCase {
    const char* name;
    int fatBits;
    u32 clusterSectors;
    u64 oldSectors, newSectors;
    FatType expected;
};

class FatGrowTest : public ::testing::TestWithParam<GrowCase> {};

}  // namespace

// Follows the whole path: fill a volume, copy it displaced, resize it in place, then compare the
// result with the planned layout and with what the outside tools read. The displaced copy has to
// come first, because the resize relies on the data already lying where the new layout expects it.
TEST_P(FatGrowTest, CopiedVolumeGrowsCleanAndKeepsItsFiles) {
    const GrowCase c = GetParam();
    testkit::TempDir tmp;
    const std::string source = tmp.file("src.img"), target = tmp.file("dst.img");
    ASSERT_TRUE(makeImage(source, c.oldSectors * 512, c.fatBits, c.clusterSectors));
    ASSERT_TRUE(fillImage(source, tmp));
    copyDisplaced(source, target, c.newSectors);

    // At this point the boot sector still describes the old layout while the clusters lie at their
    // new places, so files must not be read or written until the resize is done.
    Ref<FatVolume> vol = openImage(target);
    ASSERT_TRUE(vol);
    // Copied out before the resize, which changes the volume's own geometry when the type stays
    // the same.
    const FatGeometry before = vol->geometry();
    FatResizeLayout layout;
    ASSERT_TRUE(FatResizePlan::layoutFor(before, c.newSectors, &layout));
    EXPECT_EQ(layout.type, c.expected);
    // The data area moved by exactly the difference of the two layouts.
    EXPECT_EQ(FatResizePlan::shiftForSize(before, c.newSectors, before.firstDataSector),
              layout.firstDataSector - before.firstDataSector);
    u32 done = 0, total = 0;
    ASSERT_TRUE(FatResize::resize(*vol, c.newSectors, &done, &total));
    EXPECT_GT(total, 0u);
    EXPECT_EQ(done, total);
    // Grown within its type, the volume answers with its new layout and stays usable; a
    // converted one is reopened.
    const Bytes after = pattern(200000, 9);
    // Writing a new file after the growth shows that allocation works with the new layout, not
    // just that the old chains survived.
    if (!layout.converts(before)) {
        EXPECT_EQ(vol->totalSectors(), c.newSectors);
        EXPECT_EQ(vol->geometry().clusterCount, layout.clusterCount);
        EXPECT_EQ(vol->geometry().fatSize, layout.fatSize);
        EXPECT_EQ(vol->geometry().firstDataSector, layout.firstDataSector);
        EXPECT_TRUE(writeFile(*vol, "AFTER.BIN", after));
    } else {
        vol = openImage(target);
        ASSERT_TRUE(vol);
        EXPECT_TRUE(writeFile(*vol, "AFTER.BIN", after));
    }
    // Taken after AFTER.BIN is written and before the volume is closed. The reopened volume must
    // report the same number, so the free count has to survive on disk.
    const u64 freeAfter = vol->freeSectors();
    vol = nullptr;

    testkit::CommandResult check = fsck(target, true);
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    // Leaving out the first letter matches both "Warning" and "warning". The second search catches
    // reports that two copies differ, which need not turn the exit code into a failure.
    EXPECT_EQ(check.out.find("arning"), std::string::npos) << check.out;
    EXPECT_EQ(check.out.find("differ"), std::string::npos) << check.out;
    const std::string info = minfo(target);
    // One of the two totals holds the size, the other one is 0 (minfo leaves a 0 big
    // size out).
    const bool small = c.newSectors <= 0xFFFF && c.expected == FatType::Fat16;
    const std::string sizes = small ? "small size: " + std::to_string(c.newSectors) + " sectors"
                                    : "small size: 0 sectors";
    EXPECT_NE(info.find(sizes), std::string::npos) << info;
    if (!small) {
        EXPECT_NE(info.find("big size: " + std::to_string(c.newSectors) + " sectors"), std::string::npos) << info;
    }
    EXPECT_NE(info.find(c.expected == FatType::Fat32 ? "disk type=\"FAT32   \"" : "disk type=\"FAT16   \""),
              std::string::npos)
        << info;
    for (const StoredFile& f : sampleFiles()) {
        Bytes back;
        ASSERT_TRUE(mcopyOut(target, f.path, &back)) << f.path;
        EXPECT_TRUE(back == f.data) << f.path;
    }
    Ref<FatVolume> reopened = openImage(target);
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->geometry().type, c.expected);
    EXPECT_EQ(reopened->totalSectors(), c.newSectors);
    EXPECT_EQ(reopened->freeSectors(), freeAfter);
    Bytes back;
    ASSERT_TRUE(mcopyOut(target, "/AFTER.BIN", &back));
    EXPECT_TRUE(back == after);
}

// The aligned cases differ in what the FAT must hold. 786432 / 64 gives 12288 clusters, 48 FAT
// sectors at 2 bytes each, which fit in the existing 64; 2097152 / 64 gives 32768 clusters and
// needs about 128. With 128 sectors per cluster, 1200000 sectors make some 9375 clusters and stay
// FAT16, while 8500000 make about 66400 and need FAT32.
INSTANTIATE_TEST_SUITE_P(
    Growth, FatGrowTest,
    ::testing::Values(GrowCase{"fat16_to_fat16", 16, 4, 40960, 90000, FatType::Fat16},
                      GrowCase{"fat16_small_total", 16, 1, 20000, 60000, FatType::Fat16},
                      GrowCase{"fat16_to_fat32", 16, 1, 40960, 160000, FatType::Fat32},
                      GrowCase{"fat32_to_fat32", 32, 1, 80000, 150000, FatType::Fat32},
                      // The FAT mkfs.fat aligns (64 sectors for 8188 clusters) is larger
                      // than the grown layout needs: it keeps its size.
                      GrowCase{"fat16_aligned_fat_kept", 16, 64, 524288, 786432, FatType::Fat16},
                      GrowCase{"fat16_aligned_fat_grows", 16, 64, 524288, 2097152, FatType::Fat16},
                      // The largest cluster size, which the published size table has no row for.
                      GrowCase{"fat16_to_fat16_128", 16, 128, 600000, 1200000, FatType::Fat16},
                      GrowCase{"fat16_to_fat32_128", 16, 128, 600000, 8500000, FatType::Fat32},
                      GrowCase{"fat32_to_fat32_128", 32, 128, 8500000, 9000000, FatType::Fat32}),
    [](const ::testing::TestParamInfo<GrowCase>& i) { return std::string(i.param.name); });

TEST(FatResize, TypeFollowsTheClusterCount) {
    // Over a sweep of sizes a grown FAT16 volume is FAT16 only with at most 65524
    // clusters and FAT32 only with at least 65525; sizes neither can take are refused.
    FatGeometry g;
    // A hand-made geometry, so no image is needed. 512 root entries of 32 bytes fill 32 sectors,
    // data starts at 4 + 128 + 32 = 164, and the volume has (65536 - 164) / 4 = 16343 clusters.
    g.type = FatType::Fat16;
    g.bytesPerSector = 512;
    g.sectorsPerCluster = 4;
    g.firstFatSector = 4;
    g.fatCount = 2;
    g.fatSize = 64;
    g.rootEntries = 512;
    g.rootDirSectors = 32;
    g.firstDataSector = 4 + 128 + 32;
    g.totalSectors = 65536;
    g.clusterCount = (g.totalSectors - g.firstDataSector) / 4;
    bool sawFat16 = false, sawFat32 = false, sawRefusal = false;
    // 65525 clusters of 4 sectors are 262100 sectors, inside this range. A FAT16 layout of that
    // size needs 548 sectors in front of the data and a FAT32 layout at least 1056, so some sizes
    // in between are too large for the one and too small for the other. The odd step also varies
    // the remainder left after the last whole cluster.
    for (u64 n = 250000; n < 300000; n += 37) {
        FatResizeLayout l;
        if (!FatResizePlan::layoutFor(g, n, &l)) {
            sawRefusal = true;
            continue;
        }
        if (l.type == FatType::Fat16) {
            sawFat16 = true;
            EXPECT_LE(l.clusterCount, 65524u) << n;
            // FAT16 keeps the reserved area it had. A conversion widens it to 32 sectors and drops
            // the fixed root directory, which becomes a cluster chain.
            EXPECT_EQ(l.reserved, 4u);
        } else {
            sawFat32 = true;
            EXPECT_GE(l.clusterCount, 65525u) << n;
            EXPECT_EQ(l.reserved, 32u);
            EXPECT_EQ(l.rootDirSectors, 0u);
        }
        // Every layout's FAT holds its clusters.
        EXPECT_GE(u64(l.fatSize) * 512, (u64(l.clusterCount) + 2) * (l.type == FatType::Fat32 ? 4 : 2)) << n;
        // The last cluster must end within the new size; leftover sectors that do not fill a
        // cluster are allowed.
        EXPECT_EQ(l.firstDataSector + u64(l.clusterCount) * 4 <= n, true) << n;
    }
    EXPECT_TRUE(sawFat16 && sawFat32 && sawRefusal);

    FatResizeLayout l;
    // largestSize() has to be exact: it is accepted itself, and one sector more is refused.
    EXPECT_TRUE(FatResizePlan::layoutFor(g, FatResizePlan::largestSize(g), &l));
    EXPECT_FALSE(FatResizePlan::layoutFor(g, FatResizePlan::largestSize(g) + 1, &l));
    EXPECT_FALSE(FatResizePlan::layoutFor(g, g.totalSectors, &l)) << "no growth";
    EXPECT_FALSE(FatResizePlan::layoutFor(g, g.totalSectors - 1, &l));
    EXPECT_EQ(FatResizePlan::shiftForSize(g, g.totalSectors, g.firstDataSector), 0u);
    // Changed last because the checks above need the FAT16 geometry. FAT12 is refused even when
    // the size doubles.
    g.type = FatType::Fat12;
    EXPECT_FALSE(FatResizePlan::layoutFor(g, 2 * g.totalSectors, &l));
}

TEST(FatResize, RefusedSizesWriteNothing) {
    testkit::TempDir tmp;
    const std::string image = tmp.file("v.img");
    ASSERT_TRUE(makeImage(image, 40960 * 512, 16, 4));
    // The whole image is kept in memory, so a change to any byte would be noticed, not just one in
    // the boot sector or the FAT. The null progress pointers below show that the counters are
    // optional.
    const std::string before = readHostFile(image);
    Ref<FatVolume> vol = openImage(image);
    ASSERT_TRUE(vol);
    EXPECT_FALSE(FatResize::resize(*vol, vol->totalSectors(), nullptr, nullptr));
    EXPECT_FALSE(FatResize::resize(*vol, vol->totalSectors() - 100, nullptr, nullptr));
    vol = nullptr;
    EXPECT_TRUE(readHostFile(image) == before);
}

TEST(FatResize, ConversionKeepsChainsAndMarksAndABootableJump) {
    testkit::TempDir tmp;
    const std::string source = tmp.file("src.img"), target = tmp.file("dst.img");
    const u64 newSectors = 160000;
    ASSERT_TRUE(makeImage(source, 40960 * 512, 16, 1));
    ASSERT_TRUE(fillImage(source, tmp));
    // The sample files take well under a thousand of the one-sector clusters, so this one is free
    // and marking it bad harms no chain.
    const u32 badCluster = 30000;
    {
        Ref<FatVolume> vol = openImage(source);
        ASSERT_TRUE(vol);
        ASSERT_TRUE(vol->writeEntry(badCluster, 0xFFF7));
        // The mark has to reach the image before copyDisplaced() opens it as a separate volume.
        ASSERT_TRUE(vol->flush());
    }
    copyDisplaced(source, target, newSectors);
    Ref<FatVolume> vol = openImage(target);
    ASSERT_TRUE(vol);
    LogCapture log;
    ASSERT_TRUE(FatResize::resize(*vol, newSectors, nullptr, nullptr));
    EXPECT_TRUE(log.contains("new_clustercount: "));
    EXPECT_TRUE(log.contains("First cluster of root dir: "));
    // The conversion changed the type, so the entry is read through a newly opened volume that
    // knows the FAT32 layout.
    vol = openImage(target);
    ASSERT_TRUE(vol);
    u32 v = 0;
    ASSERT_TRUE(vol->readEntry(badCluster, &v));
    // The FAT16 mark 0xFFF7 has to be widened to its FAT32 form. Copied as a plain number it would
    // read as a link to cluster 65527.
    EXPECT_EQ(v, 0x0FFFFFF7u);
    const Bytes boot = readSectors(*fileDevice(target), 0, 1);
    ASSERT_EQ(boot[0], 0xEB);
    // The jump is relative to byte 2. Its target must lie past the FAT32 parameter block, which is
    // longer than the FAT16 one, or the processor would execute parameter fields.
    EXPECT_GE(2u + boot[1], sizeof(FatBootSector)) << "the jump lands behind the FAT32 fields";
    // 0xCD is the opcode of the x86 INT instruction, so the jump arrives at code and not at zeros.
    EXPECT_EQ(boot[2 + boot[1]], 0xCD);
    EXPECT_EQ(boot[510], 0x55);
    EXPECT_EQ(boot[511], 0xAA);
    EXPECT_TRUE(readSectors(*fileDevice(target), 6, 1) == boot) << "backup boot sector";
}

// Runs a conversion and growth within both types, since they may write different structures. In
// each of them a write that fails must come back as a failed resize.
TEST(FatResize, WriteErrorsFailTheResize) {
    testkit::TempDir tmp;
    const std::string source = tmp.file("src.img");
    struct Case {
        const char* what;
        int bits;
        u64 oldSectors, newSectors;
    };
    for (const Case& c : {Case{"conversion", 16, 40960, 160000}, Case{"fat16 growth", 16, 40960, 90000},
                          Case{"fat32 growth", 32, 80000, 150000}}) {
        const std::string target = tmp.file(std::string(c.what) + ".img");
        ASSERT_TRUE(makeImage(source, c.oldSectors * 512, c.bits, 1));
        copyDisplaced(source, target, c.newSectors);
        Ref<FaultBlockDev> faulty = FaultBlockDev::create(fileDevice(target));
        Ref<FatVolume> vol = FatVolume::openVolume(faulty);
        ASSERT_TRUE(vol) << c.what;
        // Armed after the volume is open and its geometry known. The first FAT sector and
        // everything before it can still be written, so the error arrives after some writes could
        // already have succeeded.
        faulty->setWriteFailFrom(vol->geometry().firstFatSector + 1);
        EXPECT_FALSE(FatResize::resize(*vol, c.newSectors, nullptr, nullptr)) << c.what;
    }
}

// Entry 0 of the converted FAT carries the media byte as mkfs.fat writes it for FAT32
// (the media byte in the low 8 bits, all other bits set), in every FAT copy.
TEST(FatResize, ConvertedFatStartsWithTheMediaByteAsMkfsWritesIt) {
    testkit::TempDir tmp;
    const std::string source = tmp.file("src.img"), target = tmp.file("dst.img"), fresh = tmp.file("fresh.img");
    const u64 newSectors = 160000;
    // 0xF0 is not the usual media byte of a hard disk volume, 0xF8, so a resize that wrote a fixed
    // value would be found out.
    ASSERT_TRUE(makeImage(source, 40960 * 512, 16, 1, {"-M", "0xF0"}));
    ASSERT_TRUE(makeImage(fresh, newSectors * 512, 32, 1, {"-M", "0xF0"}));
    copyDisplaced(source, target, newSectors);
    {
        Ref<FatVolume> vol = openImage(target);
        ASSERT_TRUE(vol);
        ASSERT_TRUE(FatResize::resize(*vol, newSectors, nullptr, nullptr));
    }
    // Each image is opened for its own geometry, because the FATs need not start at the same
    // sector or have the same size in both. EXPECT_ is used since a lambda that returns a value
    // can't use ASSERT_.
    auto entry0 = [](const std::string& image, u32 copy) {
        Ref<FatVolume> vol = openImage(image);
        EXPECT_TRUE(vol);
        const FatGeometry g = vol->geometry();
        const Bytes s = readSectors(*fileDevice(image), g.firstFatSector + u64(copy) * g.fatSize, 1);
        return le32(s.data());
    };
    // Pins the reference first, so that the loop below compares against a known value and not
    // against whatever mkfs.fat happened to write.
    EXPECT_EQ(entry0(fresh, 0), 0x0FFFFFF0u);
    for (u32 copy = 0; copy < 2; ++copy) EXPECT_EQ(entry0(target, copy), entry0(fresh, 0)) << copy;
    testkit::CommandResult check = fsck(target, true);
    EXPECT_TRUE(check.ok()) << check.describe() << check.out;
}
