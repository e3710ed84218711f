// The FAT table: entry encoding per type, range checks, reserved bits, dirty marks,
// chain ends and broken chains, allocation on a full volume, bad clusters.
#include <gtest/gtest.h>
#include <unistd.h>

#include "FatTestKit.h"
#include "runtime/core/Mem.h"

using namespace fattest;

namespace {

// Exercises a volume's allocation table through entry reads and writes, chain walks, allocation
// and freeing. The fixture formats an image in a temporary directory with mkfs.fat and opens it
// through the driver; tests then change entries through the volume, or edit the image file
// directly while no volume is open, and compare. The raw helper reads the image file and not the
// volume, so entries have to be flushed before it is called. Cluster numbers run from 2 to
// clusterCount + 1, which makes clusterCount + 2 the first invalid one.
class FatTable : public ::testing::Test {
protected:
    // Formats the same path on each call, so a later call replaces the earlier image. Returns null
    // when mkfs.fat fails.
    Ref<FatVolume> make(int bits, u64 bytes, u32 spc, const std::vector<std::string>& extra = {}) {
        img = tmp.file("vol.img");
        if (!makeImage(img, bytes, bits, spc, extra)) return nullptr;
        return openImage(img);
    }
    // Entry bytes as stored in FAT copy `copy` on the image.
    std::string rawFat(const FatVolume& vol, u32 copy, u64 byteOffset, u32 n) {
        const FatGeometry& g = vol.geometry();
        return readHostRange(img, (u64(g.firstFatSector) + u64(copy) * g.fatSize) * g.bytesPerSector + byteOffset, n);
    }
    testkit::TempDir tmp;
    std::string img;
};

TEST_F(FatTable, Fat12EntryStraddlingTwoSectorsInEveryCopy) {
    Ref<FatVolume> vol = make(12, 2u << 20, 1);
    ASSERT_TRUE(vol);
    // Cluster 341's 16-bit word starts at byte 511: its two bytes lie in two sectors.
    ASSERT_TRUE(vol->writeEntry(340, 0x123));
    ASSERT_TRUE(vol->writeEntry(341, 0xABC));
    ASSERT_TRUE(vol->writeEntry(342, 0x456));
    u32 v = 0;
    // Read back only after all three writes, so a write that spoiled the nibble it shares with a
    // neighbour shows up here.
    for (auto [k, want] : {std::pair<u32, u32>{340, 0x123}, {341, 0xABC}, {342, 0x456}}) {
        ASSERT_TRUE(vol->readEntry(k, &v));
        EXPECT_EQ(v, want) << k;
    }
    ASSERT_TRUE(vol->flush());
    for (u32 copy = 0; copy < 2; ++copy) {
        // 340 at bytes 510-511 (even: low 12 bits), 341 at 511-512 (odd: high 12 bits).
        const std::string b = rawFat(*vol, copy, 510, 4);
        EXPECT_EQ(u8(b[0]), 0x23) << copy;
        // Byte 511 is shared: its low nibble is the top digit of 0x123, its high nibble the last
        // digit of 0xABC.
        EXPECT_EQ(u8(b[1]), 0xC1) << copy;
        EXPECT_EQ(u8(b[2]), 0xAB) << copy;
        EXPECT_EQ(u8(b[3]), 0x56) << copy;
    }
}

TEST_F(FatTable, OutOfRangeWritesChangeNothing) {
    struct Case {
        int bits;
        u64 bytes;
        u32 spc;
        u32 value;
    };
    // Each value is one more than an entry of the type can hold in its 12, 16 or 28 bits.
    for (const Case& c : {Case{12, 2u << 20, 1, 0x1000}, Case{16, 16u << 20, 4, 0x10000}, Case{32, 40u << 20, 1, 0x10000000}}) {
        Ref<FatVolume> vol = make(c.bits, c.bytes, c.spc);
        ASSERT_TRUE(vol);
        const u32 n = vol->geometry().clusterCount;
        EXPECT_FALSE(vol->writeEntry(5, c.value)) << c.bits;
        EXPECT_FALSE(vol->writeEntry(n + 2, 0)) << c.bits;
        u32 v = 1;
        ASSERT_TRUE(vol->readEntry(5, &v));
        EXPECT_EQ(v, 0u) << c.bits;
        EXPECT_FALSE(vol->readEntry(n + 2, &v));
    }
}

TEST_F(FatTable, Fat32KeepsTheReservedTopBits) {
    Ref<FatVolume> vol = make(32, 40u << 20, 1);
    ASSERT_TRUE(vol);
    // Copied by value, because the volume is released before the raw write below that still needs
    // the layout.
    const FatGeometry g = vol->geometry();
    vol = nullptr;
    u8 raw[4];
    // The low 28 bits are zero, so the entry counts as free although its top four bits are 1010.
    putLe32(raw, 0xA0000000);
    for (u32 copy = 0; copy < 2; ++copy)
        writeHostRange(img, (u64(g.firstFatSector) + copy * g.fatSize) * 512 + 100 * 4, raw, 4);
    vol = openImage(img);
    ASSERT_TRUE(vol);
    u32 v = 1;
    ASSERT_TRUE(vol->readEntry(100, &v));
    EXPECT_EQ(v, 0u);  // the reserved bits are not part of the value
    ASSERT_TRUE(vol->writeEntry(100, 0x0FFFFFFF));
    ASSERT_TRUE(vol->flush());
    // The 0xA0000000 found on the image and the written 0x0FFFFFFF combine to 0xAFFFFFFF, at byte
    // 100 * 4 = 400 of each copy.
    for (u32 copy = 0; copy < 2; ++copy) EXPECT_EQ(le32(rawFat(*vol, copy, 400, 4).data()), 0xAFFFFFFFu);
}

TEST_F(FatTable, DirtyMarks) {
    struct Case {
        int bits;
        u64 bytes;
        u32 entry1;
        bool dirty;
    };
    // In entry 1 a cleared bit marks the volume dirty: bit 15 or 14 on FAT16, bit 27 or 26 on
    // FAT32. 0xBFFF, for example, has only bit 14 cleared. FAT12 has no such bits, so even an
    // entry of 0 is not dirty.
    const Case cases[] = {{16, 16u << 20, 0x7FFF, true},     {16, 16u << 20, 0xFFFF, false},
                          {16, 16u << 20, 0xBFFF, true},     {32, 40u << 20, 0x0FFFFFFF, false},
                          {32, 40u << 20, 0x07FFFFFF, true}, {32, 40u << 20, 0x0BFFFFFF, true},
                          {12, 2u << 20, 0x000, false}};
    for (const Case& c : cases) {
        Ref<FatVolume> vol = make(c.bits, c.bytes, c.bits == 16 ? 4 : 1);
        ASSERT_TRUE(vol);
        ASSERT_TRUE(vol->writeEntry(1, c.entry1));
        EXPECT_EQ(vol->isDirty(), c.dirty) << c.bits << " " << std::hex << c.entry1;
    }
}

TEST_F(FatTable, Fat12WithMediaF0EndsChainsAtTheEndMark) {
    // Entry 0 holds 0xFF0 here, which is a cluster number, not an end-of-chain mark.
    // mkfs.fat stops short of cluster 0xFF0; the boot sector is widened to 4082 clusters.
    Ref<FatVolume> vol = make(12, 2060u << 10, 1, {"-M", "0xF0"});
    ASSERT_TRUE(vol);
    // With one sector per cluster this makes 4082 clusters numbered 2 to 4083, so 0xFF0 (4080) and
    // 0xFF1 (4081) are real clusters.
    const u16 total = u16(vol->geometry().firstDataSector + 4082);
    vol = nullptr;
    ASSERT_EQ(::truncate(img.c_str(), off_t(total) * 512), 0);
    writeHostRange(img, offsetof(FatBiosParams, totalSectors16), &total, 2);
    vol = openImage(img);
    ASSERT_TRUE(vol);
    ASSERT_EQ(vol->geometry().clusterCount, 4082u);
    u32 e0;
    ASSERT_TRUE(vol->readEntry(0, &e0));
    ASSERT_EQ(e0, 0xFF0u);
    ASSERT_TRUE(vol->writeEntry(10, 0xFF0));
    ASSERT_TRUE(vol->writeEntry(0xFF0, 0xFF1));
    ASSERT_TRUE(vol->writeEntry(0xFF1, 0xFFF));
    // The walk goes 10, 0xFF0, 0xFF1; taking the value 0xFF0 for an end mark would stop it at
    // length 1.
    ExtentList chain = vol->readChain(10);
    EXPECT_EQ(chain.length(), 3u);
    // Truncation marks the new end with the type's end mark.
    ExtentList tail;
    tail.append({{0xFF1, 0, 1}});
    vol->freeClusters(tail, 0xFF0);
    u32 v;
    ASSERT_TRUE(vol->readEntry(0xFF0, &v));
    EXPECT_EQ(v, 0xFFFu);
    EXPECT_EQ(vol->readChain(10).length(), 2u);
}

TEST_F(FatTable, BrokenChainsStopSafely) {
    struct Case {
        const char* what;
        std::vector<std::pair<u32, u32>> links;  // cluster -> next
        u32 clusters;                            // what the chain from 2 yields
        const char* log;
    };
    Ref<FatVolume> vol = make(16, 16u << 20, 4);
    ASSERT_TRUE(vol);
    const u32 n = vol->geometry().clusterCount;
    // A bad link ends the chain after the clusters already walked, but a longer cycle yields
    // nothing at all: 2, 3, 3 gives two clusters, while 2, 3, 4, 2 gives none.
    const Case cases[] = {
        {"self reference", {{2, 3}, {3, 3}}, 2, "Self-referencing cluster detected"},
        {"cycle", {{2, 3}, {3, 4}, {4, 2}}, 0, "Chain too long / cycle detected"},
        {"beyond the FAT", {{2, 3}, {3, n + 2}}, 2, "Broken cluster chain"},
        {"bad cluster mark", {{2, 0xFFF7}}, 1, "Broken cluster chain"},
        {"free entry", {{2, 3}, {3, 0}}, 2, ""},
    };
    for (const Case& c : cases) {
        for (auto [k, next] : c.links) ASSERT_TRUE(vol->writeEntry(k, next)) << c.what;
        LogCapture log;
        EXPECT_EQ(vol->readChain(2).length(), c.clusters) << c.what;
        EXPECT_TRUE(log.contains(c.log)) << c.what << ": " << log.all();
        for (auto [k, next] : c.links) EXPECT_TRUE(vol->writeEntry(k, 0));
    }
    LogCapture log;
    EXPECT_EQ(vol->readChain(n + 2).length(), 0u);
    EXPECT_TRUE(log.contains("Broken cluster chain"));
}

TEST_F(FatTable, DriveFullGivesBackEveryClusterOfTheCall) {
    Ref<FatVolume> vol = make(12, 1u << 20, 4);
    ASSERT_TRUE(vol);
    const u32 n = vol->geometry().clusterCount;
    // A file with one cluster, then free clusters scattered so that an allocation
    // needs several passes.
    ExtentList first = vol->allocateClusters(1, 0, 0);
    ASSERT_EQ(first.length(), 1u);
    const u32 fileEnd = first.runs()[0].first;
    // Marks every cluster bad that is not a multiple of 3, apart from the file's own, which leaves
    // single free clusters such as 6, 9 and 12.
    for (u32 k = 2; k <= n + 1; ++k)
        if (k != fileEnd && k % 3 != 0) {
            ASSERT_TRUE(vol->writeEntry(k, 0xFF7));
        }
    const u64 freeBefore = vol->freeSectors();
    {
        LogCapture log;
        EXPECT_TRUE(vol->allocateClusters(n, fileEnd, 0).empty());
        EXPECT_TRUE(log.contains("WARNING] Drive full :P")) << log.all();
    }
    u32 v;
    ASSERT_TRUE(vol->readEntry(fileEnd, &v));
    // The file's last cluster still carries the end mark, so the failed call left no link to
    // clusters it gave back.
    EXPECT_EQ(v, 0xFFFu);
    for (u32 k = 3; k <= n + 1; k += 3) {
        if (k == fileEnd) continue;
        ASSERT_TRUE(vol->readEntry(k, &v));
        EXPECT_EQ(v, 0u) << k;
    }
    EXPECT_EQ(vol->freeSectors(), freeBefore);
}

TEST_F(FatTable, FullVolumeWriteReturnsZeroAndStaysClean) {
    {
        Ref<FatVolume> vol = make(16, 40u << 20, 16);
        ASSERT_TRUE(vol);
        // Leaves two clusters of 8192 bytes free. The root directory of FAT16 has its own fixed
        // area, so creating the files there takes no cluster.
        const Bytes big = pattern(size_t(vol->freeSectors()) * 512 - 8192 * 2, 5);
        ASSERT_TRUE(writeFile(*vol, "filler.bin", big, 1u << 20));
        Ref<FatFile> f = vol->openFile(String::create("overflow.bin"), 10);
        ASSERT_TRUE(f);
        const Bytes more = pattern(3 * 8192, 6);
        LogCapture log;
        // Three clusters are wanted and two are free: the write takes nothing, not the 16384 bytes
        // that would fit.
        EXPECT_EQ(f->write(more.data(), u32(more.size())), 0u);
        EXPECT_TRUE(log.contains("Drive full :P"));
        EXPECT_EQ(f->write(more.data(), 8192), 8192u);
    }
    testkit::CommandResult r = fsck(img);
    EXPECT_TRUE(r.ok()) << r.describe() << r.out;
    Bytes got;
    ASSERT_TRUE(mcopyOut(img, "/overflow.bin", &got));
    const Bytes more = pattern(3 * 8192, 6);
    EXPECT_TRUE(got == Bytes(more.begin(), more.begin() + 8192));
}

TEST_F(FatTable, BadClustersAreNeitherUsedNorFreeUntilCleared) {
    const std::string list = tmp.file("bad.txt");
    {
        std::FILE* f = std::fopen(list.c_str(), "w");
        std::fputs("100\n101\n300\n", f);
        std::fclose(f);
    }
    Ref<FatVolume> vol = make(16, 16u << 20, 4, {"-l", list});
    ASSERT_TRUE(vol);
    const FatGeometry& g = vol->geometry();
    // mkfs.fat counts the listed blocks from the volume start in 1 KiB units.
    auto clusterOfBlock = [&](u64 block) { return u32((block * 2 - g.firstDataSector) / g.sectorsPerCluster + 2); };
    const u32 bad = clusterOfBlock(100);
    u32 v;
    ASSERT_TRUE(vol->readEntry(bad, &v));
    ASSERT_EQ(v, 0xFFF7u);
    const u64 freeBefore = vol->freeSectors();
    EXPECT_TRUE(vol->clearBadBlocks());
    ASSERT_TRUE(vol->readEntry(bad, &v));
    EXPECT_EQ(v, 0u);
    // A cluster holds two 1 KiB blocks. Blocks 100 and 101 share one and block 300 lies in
    // another, so three listed blocks give back two clusters.
    EXPECT_EQ(vol->freeSectors(), freeBefore + 2 * g.sectorsPerCluster);
}

TEST_F(FatTable, SizeLimits) {
    Ref<FatVolume> vol = make(16, 16u << 20, 4);
    ASSERT_TRUE(vol);
    u64 lo = 0, hi = 0, hard = 0;
    ASSERT_TRUE(vol->writeEntry(100, 0xFFFF));
    EXPECT_TRUE(vol->getSizeLimits(&lo, &hi, &hard));
    // Cluster 100 alone would allow a far smaller volume, but the limit stays at 4088 * 4 = 16352
    // sectors, since with too few clusters the volume would no longer count as FAT16.
    EXPECT_EQ(lo, (4086u + 2) * 4);
    EXPECT_EQ(hi, 4ull << 26);
    EXPECT_EQ(hard, 4ull << 28);
    ASSERT_TRUE(vol->writeEntry(5000, 0xFFFF));
    EXPECT_TRUE(vol->getSizeLimits(&lo, nullptr, nullptr));
    // Now the highest used cluster decides: 5001 * 4 = 20004 sectors. The other two results may be
    // null.
    EXPECT_EQ(lo, 5001u * 4);

    Ref<FatVolume> small = make(12, 4u << 20, 4);
    ASSERT_TRUE(small);
    // FAT12 reports that it cannot be resized, yet still fills in all three limits with the
    // present size.
    EXPECT_FALSE(small->getSizeLimits(&lo, &hi, &hard));
    const u64 all = u64(small->geometry().clusterCount) * 4;
    EXPECT_EQ(lo, all);
    EXPECT_EQ(hi, all);
    EXPECT_EQ(hard, all);
}

TEST_F(FatTable, BootBlockType) {
    struct Case {
        int bits;
        u64 bytes;
        u32 spc;
        s32 type;
    };
    for (const Case& c : {Case{12, 4u << 20, 4, 0}, Case{16, 16u << 20, 4, 1}, Case{32, 40u << 20, 1, 2}}) {
        // The opened volume is a temporary that is gone after this statement; only the image it
        // leaves is needed.
        ASSERT_TRUE(make(c.bits, c.bytes, c.spc));
        EXPECT_EQ(FatVolume::readBootBlock(fileDevice(img)), c.type);
    }
    const std::string blank = tmp.file("blank.img");
    ASSERT_TRUE(testkit::makeSparseFile(blank, 1u << 20));
    EXPECT_EQ(FatVolume::readBootBlock(fileDevice(blank)), -1);
    EXPECT_FALSE(FatVolume::openVolume(fileDevice(blank)));
}

}  // namespace
