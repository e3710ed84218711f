// The data window and file positions: partial-sector writes keep the rest of their
// sector, and seeks stay inside the file.
#include <gtest/gtest.h>

#include "FatTestKit.h"
#include "filesystems/fat/FatDataBuffer.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"

using namespace fattest;

namespace {

TEST(FatDataBuffer, PartialWritesKeepTheRestOfTheirSectors) {
    struct Case {
        u64 offset;
        u32 count;
    };
    // A 32-byte entry in a sector the window has not read, one across two sectors, one
    // after the window moved away from a dirty one, and a whole sector.
    const Case cases[] = {{5 * 512 + 100, 32}, {7 * 512 + 500, 32}, {300 * 512 + 480, 64}, {9 * 512, 512}};
    for (const Case& c : cases) {
        Ref<MemoryBlockDev> dev = MemoryBlockDev::create(1024);
        const Bytes before = pattern(1024 * 512, 9);
        ASSERT_EQ(dev->write(0, 1024, before.data()), 1024u);
        {
            FatDataBuffer buf(dev, 1024);
            Bytes probe(16);
            ASSERT_TRUE(buf.read(200 * 512, probe.data(), 16));  // the window sits elsewhere
            const Bytes put = pattern(c.count, 10);
            ASSERT_TRUE(buf.write(c.offset, put.data(), c.count));
            Bytes back(c.count);
            ASSERT_TRUE(buf.read(c.offset, back.data(), c.count));
            EXPECT_TRUE(back == put);
            ASSERT_TRUE(buf.write(c.offset + 200000, put.data(), 8));  // moves the window on
            ASSERT_TRUE(buf.flush());
        }
        Bytes after(1024 * 512);
        ASSERT_EQ(dev->read(0, 1024, after.data()), 1024u);
        Bytes want = before;
        const Bytes put = pattern(c.count, 10);
        std::copy(put.begin(), put.end(), want.begin() + long(c.offset));
        std::copy(put.begin(), put.begin() + 8, want.begin() + long(c.offset + 200000));
        EXPECT_TRUE(after == want) << c.offset;
    }
}

TEST(FatDataBuffer, WholeSectorWritesAreNotReadFirst) {
    Ref<CountingBlockDev> dev = CountingBlockDev::create(MemoryBlockDev::create(1024));
    FatDataBuffer buf(dev, 1024);
    const Bytes put = pattern(0x10000, 3);
    ASSERT_TRUE(buf.write(64 * 512, put.data(), u32(put.size())));
    ASSERT_TRUE(buf.flush());
    EXPECT_EQ(dev->reads().requests, 0u);
    EXPECT_EQ(dev->writes().requests, 1u);
}

// Transfers of a window or more go straight to the device in one request each, yet the
// window's unwritten sectors are never lost under them nor answered over newer data.
TEST(FatDataBuffer, LargeTransfersBypassTheWindowAndStayCoherent) {
    Ref<MemoryBlockDev> mem = MemoryBlockDev::create(1024);
    Ref<CountingBlockDev> dev = CountingBlockDev::create(mem);
    FatDataBuffer buf(dev, 1024);
    const u32 large = 0x20000;  // two windows
    const Bytes small = pattern(100, 1), big = pattern(large, 2);
    // Dirty bytes at sector 100, then a large write from sector 99 over them.
    ASSERT_TRUE(buf.write(100 * 512 + 7, small.data(), 100));
    dev->reset();
    ASSERT_TRUE(buf.write(99 * 512, big.data(), large));
    EXPECT_EQ(dev->writes().requests, 2u) << "the window's sector first, then the large write";
    EXPECT_EQ(dev->writes().sectors, 1u + large / 512);
    Bytes back(512);
    ASSERT_TRUE(buf.read(100 * 512, back.data(), 512));
    EXPECT_TRUE(std::equal(back.begin(), back.end(), big.begin() + 512)) << "the window does not answer older data";
    // Dirty bytes inside a later large read are what it answers.
    ASSERT_TRUE(buf.write(500 * 512 + 3, small.data(), 100));
    Bytes got(large + 100);
    dev->reset();
    ASSERT_TRUE(buf.read(450 * 512, got.data(), u32(got.size())));
    EXPECT_EQ(dev->reads().requests, 2u) << "one large read, the unaligned rest through the window";
    EXPECT_TRUE(std::equal(small.begin(), small.end(), got.begin() + 50 * 512 + 3));
    ASSERT_TRUE(buf.flush());
    Bytes disk(large);
    ASSERT_EQ(mem->read(99, large / 512, disk.data()), large / 512);
    EXPECT_TRUE(disk == big);
}

// The sector a write ends in is read first only where its rest may hold data.
TEST(FatDataBuffer, ASectorEndingAFileIsNotReadFirst) {
    for (const bool tailFree : {true, false}) {
        SCOPED_TRACE(tailFree);
        Ref<MemoryBlockDev> mem = MemoryBlockDev::create(1024);
        const Bytes old = pattern(1024 * 512, 4);
        ASSERT_EQ(mem->write(0, 1024, old.data()), 1024u);
        Ref<CountingBlockDev> dev = CountingBlockDev::create(mem);
        const Bytes put = pattern(700, 5);
        {
            FatDataBuffer buf(dev, 1024);
            ASSERT_TRUE(buf.write(64 * 512, put.data(), 700, tailFree));
            ASSERT_TRUE(buf.flush());
        }
        EXPECT_EQ(dev->reads().requests, tailFree ? 0u : 1u);
        Bytes sector(512);
        ASSERT_EQ(mem->read(65, 1, sector.data()), 1u);
        EXPECT_TRUE(std::equal(put.begin() + 512, put.end(), sector.begin()));
        for (u32 i = 188; i < 512; ++i)
            ASSERT_EQ(sector[i], tailFree ? 0 : old[65 * 512 + i]) << i;
    }
}

TEST(FatDataBuffer, AccessBeyondTheVolumeFails) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(1024);
    FatDataBuffer buf(dev, 100);
    u8 b[4] = {};
    EXPECT_FALSE(buf.read(100 * 512, b, 4));
    EXPECT_FALSE(buf.write(99 * 512 + 510, b, 4));
}

class FatFileSeek : public ::testing::Test {
protected:
    void SetUp() override {
        img = tmp.file("vol.img");
        ASSERT_TRUE(makeImage(img, 4u << 20, 12, 4));
        vol = openImage(img);
        ASSERT_TRUE(vol);
        ASSERT_TRUE(writeFile(*vol, "f.bin", pattern(5000, 1)));
        file = vol->openFile(String::create("f.bin"), 3);
        ASSERT_TRUE(file);
    }
    testkit::TempDir tmp;
    std::string img;
    Ref<FatVolume> vol;
    Ref<FatFile> file;
};

TEST_F(FatFileSeek, PositionStaysInsideTheFile) {
    struct Case {
        u32 start;
        u32 low;
        s32 high;
        bool relative;
        u64 want;
    };
    const Case cases[] = {
        {0, 1000, 0, false, 1000},         {0, 9000, 0, false, 5000},       {100, 5, 1, false, 5000},
        {100, 0, -1, false, 100},          {4000, 2000, 0, true, 5000},     {4000, 0xFFFFFF9C, -1, true, 3900},
        {100, 0xFFFFFC18, -1, true, 0},    {100, 0, 0, true, 100},          {4990, 0, 1, true, 5000},
    };
    for (const Case& c : cases) {
        file->seek(c.start, 0, false);
        file->seek(c.low, c.high, c.relative);
        EXPECT_EQ(file->position(), c.want) << c.start << " " << c.low << " " << c.high;
        u8 b[64];
        const u32 n = file->read(b, sizeof b);
        EXPECT_EQ(n, std::min<u64>(64, 5000 - c.want));
    }
}

TEST_F(FatFileSeek, ReadOnlyFilesRefuseWritesAndKeepTheirEntry) {
    Ref<FatFile> f = vol->openFile(String::create("other.bin"), 10);
    ASSERT_TRUE(f);
    f = nullptr;
    Ref<FatFile> ro = vol->openFile(String::create("other.bin"), 1);
    ASSERT_TRUE(ro);
    const u8 b[4] = {1, 2, 3, 4};
    EXPECT_EQ(ro->write(b, 4), 0u);
    EXPECT_FALSE(ro->truncate());
    ro = nullptr;
    EXPECT_EQ(vol->openFile(String::create("other.bin"), 1)->size(), 0u);
}

TEST_F(FatFileSeek, OneByteWriteReachesTheEntryAtOnce) {
    Ref<FatFile> f = vol->openFile(String::create("one.bin"), 10);
    ASSERT_TRUE(f);
    const u8 b = 7;
    ASSERT_EQ(f->write(&b, 1), 1u);
    ASSERT_TRUE(f->entry());
    EXPECT_EQ(f->entry()->size(), 1u);
    EXPECT_NE(f->entry()->firstCluster(), 0u);
    EXPECT_EQ(f->runs().length(), 1u);
    // The same entry opened again is the same object.
    EXPECT_TRUE(vol->openFile(String::create("ONE.BIN"), 1) == f);
}

TEST_F(FatFileSeek, TruncateAtZeroFreesTheWholeChain) {
    const u64 freeBefore = vol->freeSectors();
    file->seek(0, 0, false);
    ASSERT_TRUE(file->truncate());
    EXPECT_EQ(file->entry()->firstCluster(), 0u);
    EXPECT_EQ(file->entry()->size(), 0u);
    EXPECT_EQ(vol->freeSectors(), freeBefore + 3 * 4);  // 5000 bytes in 2 KiB clusters
    file = nullptr;
    vol = nullptr;
    testkit::CommandResult r = fsck(img);
    EXPECT_TRUE(r.ok()) << r.describe() << r.out;
}

}  // namespace

namespace {

// Two files written in turns get chains of several runs; large writes and reads that
// begin and end inside sectors move each run in one piece and never stray into the
// other file's clusters. The real tools read the same bytes back.
TEST(FatFileRuns, LargeUnalignedTransfersOverSeveralRunsKeepTheBytes) {
    testkit::TempDir tmp;
    const std::string img = tmp.file("vol.img");
    ASSERT_TRUE(makeImage(img, 4u << 20, 12, 4));
    const Bytes a = pattern(1000000, 1), b = pattern(700000, 2);
    {
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        Ref<FatFile> fa = vol->openFile(str("A.BIN"), FatVolume::kOpenWrite | FatVolume::kOpenCreate);
        Ref<FatFile> fb = vol->openFile(str("B.BIN"), FatVolume::kOpenWrite | FatVolume::kOpenCreate);
        ASSERT_TRUE(fa && fb);
        size_t bAt = 0;
        for (size_t at = 0; at < a.size(); at += 100001) {
            const u32 n = u32(std::min<size_t>(100001, a.size() - at));
            ASSERT_EQ(fa->write(a.data() + at, n), n);
            const u32 m = u32(std::min<size_t>(70003, b.size() - bAt));
            ASSERT_EQ(fb->write(b.data() + bAt, m), m);
            bAt += m;
        }
        ASSERT_EQ(bAt, b.size());
        EXPECT_GT(fa->runs().runs().size(), 5u);
        // Read back through the driver in pieces that cross the runs' ends.
        Bytes got(a.size());
        fa->seek(0, 0, false);
        for (u32 at = 0; at < got.size();) {
            const u32 n = fa->read(got.data() + at, 150007);
            ASSERT_GT(n, 0u);
            at += n;
        }
        EXPECT_TRUE(got == a);
    }
    testkit::CommandResult r = fsck(img);
    EXPECT_TRUE(r.ok()) << r.describe() << r.out;
    Bytes outA, outB;
    ASSERT_TRUE(mcopyOut(img, "/A.BIN", &outA));
    ASSERT_TRUE(mcopyOut(img, "/B.BIN", &outB));
    EXPECT_TRUE(outA == a);
    EXPECT_TRUE(outB == b);
}

}  // namespace
