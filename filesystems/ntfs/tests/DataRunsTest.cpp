// Mapping pairs, the driver's run lists over a memory device (plain, sparse and
// compressed units, growth through a bitmap) and byte access to attributes.
#include <gtest/gtest.h>

#include <random>
#include <set>

#include "engine/base/tests/LogCapture.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/DataAttribute.h"
#include "filesystems/ntfs/Lznt1.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/tests/NtfsTestKit.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Mem.h"

using namespace ntfs;
using Bytes = std::vector<u8>;

namespace {

// A cluster bitmap in memory that hands out the lowest free clusters, at most maxRun
// per call.
class TestBitmap : public ClusterAllocator {
public:
    // Cluster 0 counts as used from the start, so it is never allocated and a bitmap with nothing
    // else in use has a usedCount of 1.
    TestBitmap(u64 clusters, u64 maxRun) : clusters_(clusters), maxRun_(maxRun) { used_.insert(0); }
    // May return fewer clusters than asked, so a caller has to ask again for the rest. With
    // clusters 0 to 2 used and maxRun 4, a request for 10 gives {3, 4}. A full bitmap gives an
    // empty range.
    ClusterRange allocate(u64 count, bool) override {
        u64 first = 0;
        while (first < clusters_ && used_.count(first)) ++first;
        if (first >= clusters_) return {};
        // The run ends at count, maxRun, the volume's end or the next used cluster, whichever
        // comes first. Each cluster is marked used as it is counted.
        u64 n = 0;
        while (n < count && n < maxRun_ && first + n < clusters_ && !used_.count(first + n)) used_.insert(first + n++);
        return {first, n};
    }
    bool clearRange(u64 first, u64 count) override {
        if (refuseClears) return false;  // as a bitmap whose window cannot be read
        for (u64 i = 0; i < count; ++i) used_.erase(first + i);
        return true;
    }
    bool refuseClears = false;
    // Claims clusters that a hand-written run list already owns. Without this the allocator would
    // hand them out a second time.
    void use(u64 first, u64 count) {
        for (u64 i = 0; i < count; ++i) used_.insert(first + i);
    }
    size_t usedCount() const { return used_.size(); }

private:
    u64 clusters_, maxRun_;
    std::set<u64> used_;
};

// The context holds the same device and bitmap; the typed references let a test look at both
// directly.
struct Volume {
    Ref<MemoryBlockDev> device;
    Ref<TestBitmap> bitmap;
    VolumeContext context;
};

// The device is counted in 512-byte sectors: 256 clusters of 4096 bytes make 2048 sectors.
// clusterBytes must be a multiple of 512, and its sector count must fit a u8. The default maxRun
// sets no limit on an allocation.
Volume memoryVolume(u64 clusters, u32 clusterBytes, u64 maxRun = ~u64(0)) {
    Volume v;
    v.device = MemoryBlockDev::create(clusters * clusterBytes / 512, 512);
    v.bitmap = Ref<TestBitmap>(new TestBitmap(clusters, maxRun));
    v.context.sectorsPerCluster = u8(clusterBytes / 512);
    v.context.bytesPerSector = 512;
    v.context.mftRecordSize = 1024;
    v.context.clusterCount = clusters;
    v.context.storage = StorageWrapper::create(v.device, true);
    v.context.bitmap = v.bitmap;
    return v;
}

// A cluster count of 0 leaves the runs unchecked against a volume size.
std::vector<RunPiece> decode(const Bytes& pairs, u64 clusters = 0) {
    std::vector<RunPiece> out;
    EXPECT_EQ(decodeMappingPairs(pairs.data(), u32(pairs.size()), clusters, &out), PairsError::None);
    return out;
}

// The buffer gets exactly the computed size, so this also checks that the size function and the
// encoder agree, terminator included.
Bytes encode(const std::vector<RunPiece>& runs) {
    Bytes out(encodedPairsSize(runs.data(), runs.size()));
    EXPECT_EQ(encodeMappingPairs(runs.data(), runs.size(), out.data(), u32(out.size())), out.size());
    return out;
}

} // namespace

TEST(MappingPairs, KnownEncodings) {
    // In the header 0x21 the low nibble gives one length byte and the high nibble two offset
    // bytes, both little-endian: count 0x18, LCN 0x0134.
    auto runs = decode({0x21, 0x18, 0x34, 0x01, 0x00});
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].count, 0x18u);
    EXPECT_EQ(runs[0].lcn, 0x134u);

    // A negative offset and a sparse run that leaves the previous LCN alone.
    runs = decode({0x21, 0x08, 0x00, 0x01, 0x11, 0x10, 0xF0, 0x01, 0x10, 0x11, 0x04, 0x10, 0x00});
    // Offsets count from the last real run: 0x100, then 0xF0 as -16 gives 0xF0. The sparse run has
    // no offset, so the final +0x10 starts from 0xF0 and gives 0x100.
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs[1].lcn, 0xF0u);
    EXPECT_EQ(runs[1].count, 16u);
    EXPECT_TRUE(runs[2].sparse);
    EXPECT_EQ(runs[2].count, 16u);
    EXPECT_EQ(runs[3].lcn, 0x100u);

    // The fields are signed, so a count of 0x80 needs a second byte; alone it would read as
    // negative.
    EXPECT_EQ(encode({{0x80, 0x1000, false}}), (Bytes{0x22, 0x80, 0x00, 0x00, 0x10, 0x00}));
    EXPECT_EQ(encode({{0x10, 0, true}}), (Bytes{0x01, 0x10, 0x00}));
    // The run of count 0 is dropped and does not move the base: the last offset is 0x50 - 0x100 =
    // -0xB0, stored as 50 FF because it does not fit one signed byte.
    EXPECT_EQ(encode({{5, 0x100, false}, {0, 0x200, false}, {3, 0x50, false}}),
              (Bytes{0x21, 0x05, 0x00, 0x01, 0x21, 0x03, 0x50, 0xFF, 0x00}));
    EXPECT_EQ(encode({}), Bytes{0x00});
    // The pre-3.0 sparse form: a run at LCN all ones.
    const std::vector<RunPiece> legacy = {{4, 0x10, false}, {8, 0, true}};
    Bytes old(encodedPairsSize(legacy.data(), 2, true));
    ASSERT_EQ(encodeMappingPairs(legacy.data(), 2, old.data(), u32(old.size()), true), old.size());
    runs = decode(old);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs[1].sparse);
}

TEST(MappingPairs, RoundTripsLargeAndNegativeOffsets) {
    // The values sit at the edges of the signed fields: 0x7FFFFFFFFF just fits five bytes, while
    // counts 128 and 200 need an extra zero byte. The step from the first LCN down to 3 is a large
    // negative offset.
    const std::vector<RunPiece> runs = {{1, 0x7FFFFFFFFFull, false}, {0xFFFFFF, 3, false}, {200, 0, true},
                                        {128, 0x8000, false},        {1, 0x7F, false},    {65536, 0x10000000, false}};
    const auto back = decode(encode(runs));
    ASSERT_EQ(back.size(), runs.size());
    for (size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(back[i].count, runs[i].count) << i;
        EXPECT_EQ(back[i].sparse, runs[i].sparse) << i;
        // A sparse run has no place on the volume, so its LCN is not compared.
        if (!runs[i].sparse) {
            EXPECT_EQ(back[i].lcn, runs[i].lcn) << i;
        }
    }
}

TEST(MappingPairs, DamagedPairsAreRefused) {
    // Where clusters is 0 the pairs must fail on their own form. The others fail by their place:
    // 0x78 + 0x10 = 0x88 passes the end at 0x80, LCN 0x1000 is the first cluster behind a volume
    // of 0x1000, and 0x10 - 0x20 falls below zero.
    const struct {
        const char* what;
        Bytes pairs;
        u64 clusters;
        PairsError error;
    } cases[] = {
        {"length nibble 0", {0x10, 0x05, 0x00}, 0, PairsError::FieldSize},
        {"length nibble 9", {0x19, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 0, PairsError::FieldSize},
        {"offset nibble 9", {0x91, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, 0, PairsError::FieldSize},
        {"count 0", {0x11, 0x00, 0x10, 0x00}, 0, PairsError::ZeroCount},
        {"fields past the pairs", {0x31, 0x05, 0x10}, 0, PairsError::Truncated},
        {"run past the volume", {0x11, 0x10, 0x78, 0x00}, 0x80, PairsError::OutsideVolume},
        {"run behind the volume", {0x21, 0x01, 0x00, 0x10, 0x00}, 0x1000, PairsError::OutsideVolume},
        {"negative LCN", {0x11, 0x01, 0x10, 0x11, 0x01, 0xE0, 0x00}, 0x1000, PairsError::OutsideVolume},
        {"huge count", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x00}, 0, PairsError::TooLarge},
    };
    for (const auto& c : cases) {
        std::vector<RunPiece> out;
        EXPECT_EQ(decodeMappingPairs(c.pairs.data(), u32(c.pairs.size()), c.clusters, &out), c.error) << c.what;
    }
    // Pairs without a terminator end at their length.
    EXPECT_EQ(decode({0x11, 0x04, 0x20}).size(), 1u);
}

TEST(DataRuns, ReadsRealAndSparseRunsAndCutsAtTheEnd) {
    Volume v = memoryVolume(256, 4096);
    const Bytes data = ntfstest::pattern(8 * 4096, 1);
    // The device takes sectors: cluster 10 starts at sector 80, and 64 sectors are 8 clusters. The
    // two real runs below are neighbours on the device but have the hole between them in the
    // attribute.
    ASSERT_EQ(v.device->write(10 * 8, 64, data.data()), 64u);
    const Bytes pairs = encode({{4, 10, false}, {3, 0, true}, {4, 14, false}});
    DataRuns runs(pairs.data(), u32(pairs.size()), false, v.context);
    ASSERT_TRUE(runs.valid());
    EXPECT_EQ(runs.totalClusters(), 11u);
    // The 0xEE filling shows that the hole is really written as zeros and not just skipped.
    Bytes out(11 * 4096, 0xEE);
    ASSERT_EQ(runs.read(0, 11, out.data()), 11u);
    EXPECT_TRUE(std::equal(data.begin(), data.begin() + 4 * 4096, out.begin()));
    EXPECT_TRUE(std::all_of(out.begin() + 4 * 4096, out.begin() + 7 * 4096, [](u8 b) { return b == 0; }));
    EXPECT_TRUE(std::equal(data.begin() + 4 * 4096, data.end(), out.begin() + 7 * 4096));
    EXPECT_EQ(runs.read(11, 1, out.data()), 0u);
    // Only clusters 9 and 10 are left of the 11, so the read is cut to 2; one starting at 11 gives
    // 0.
    EXPECT_EQ(runs.read(9, 5, out.data()), 2u);
    // A plain write into the hole is refused: it would land on cluster 0.
    EXPECT_EQ(runs.write(4, 1, out.data()), 0u);
    // Sector 0 is still zero, so the refused write did not reach the device.
    Bytes boot(512);
    ASSERT_EQ(v.device->read(0, 1, boot.data()), 1u);
    EXPECT_TRUE(std::all_of(boot.begin(), boot.end(), [](u8 b) { return b == 0; }));
}

TEST(DataRuns, RefusesDamagedPairsAndClusterZero) {
    Volume v = memoryVolume(64, 4096);
    // 0x38 + 0x10 = 72 clusters, past the volume's 64.
    const Bytes outside = {0x11, 0x10, 0x38, 0x00};
    EXPECT_FALSE(DataRuns(outside.data(), u32(outside.size()), false, v.context).valid());
    // This run has an offset field, so it is a real run at LCN 0. The run list uses LCN 0 for
    // holes and could not tell the two apart.
    const Bytes atZero = {0x11, 0x01, 0x00, 0x00};
    DataRuns zero(atZero.data(), u32(atZero.size()), false, v.context);
    EXPECT_FALSE(zero.valid());
    Bytes buf(4096);
    EXPECT_EQ(zero.write(0, 1, buf.data()), 0u);
}

TEST(DataRuns, GrowsOnlyRealRunsAndShrinksCleanly) {
    Volume v = memoryVolume(100, 4096, 4);
    // A file ending in a hole of 3 clusters, whose (LCN 0) end is cluster 3: the
    // clusters from 3 on are real and must not merge into the hole.
    const Bytes pairs = encode({{2, 1, false}, {3, 0, true}});
    // Clusters 1 and 2 belong to the first run, so the lowest free one is 3.
    v.bitmap->use(1, 2);
    DataRuns runs(pairs.data(), u32(pairs.size()), false, v.context);
    // 15 less the 5 present leaves 10 to allocate, which maxRun 4 splits into pieces of 4, 4 and
    // 2.
    ASSERT_EQ(runs.setClusterCount(15, false), 15u);
    ASSERT_EQ(runs.runCount(), 3u); // pieces of 4 clusters from 3 on join into one run
    EXPECT_TRUE(runs.runAt(1).sparse());
    EXPECT_EQ(runs.runAt(1).clusterCount, 3u);
    EXPECT_EQ(runs.runAt(2).lcn, 3u);
    EXPECT_EQ(runs.runAt(2).clusterCount, 10u);
    // An index past the last run gives an empty run.
    EXPECT_EQ(runs.runAt(9).clusterCount, 0u);

    ASSERT_EQ(runs.setClusterCount(7, false), 7u);
    // Seven clusters are 2 real, 3 in the hole and 2 real. With cluster 0 that makes 5 in use, as
    // the hole owns none.
    EXPECT_EQ(v.bitmap->usedCount(), 1u + 2 + 2);
    ASSERT_EQ(runs.freeAll(), 0u);
    EXPECT_EQ(runs.runCount(), 0u);
    EXPECT_EQ(runs.encodeDataRuns(), Bytes{0x00}); // an empty attribute has no pairs
    EXPECT_EQ(v.bitmap->usedCount(), 1u);
}

// Clusters that cannot be freed stay used, never handed out twice; the runs shrink all
// the same and the loss is logged.
TEST(DataRuns, ClustersThatCannotBeFreedStayUsedWithALogLine) {
    Volume v = memoryVolume(100, 4096);
    // No pairs at all is a valid empty list that can grow.
    DataRuns runs(nullptr, 0, false, v.context);
    ASSERT_EQ(runs.setClusterCount(10, false), 10u);
    const size_t used = v.bitmap->usedCount();
    v.bitmap->refuseClears = true;
    // Must exist before the shrink, whose log line it has to catch.
    EngineLogCapture log;
    EXPECT_EQ(runs.setClusterCount(4, false), 4u);
    EXPECT_EQ(v.bitmap->usedCount(), used);
    EXPECT_TRUE(log.contains("could not be freed and stay marked used")) << log.text();
}

TEST(DataRuns, CompressedUnitsReadAndWrite) {
    Volume v = memoryVolume(200, 4096);
    // One unit stored compressed in 5 real clusters and an 11-cluster hole.
    Bytes plain(16 * 4096);
    // The added term changes every 5000 bytes, so the unit compresses well without being one
    // single pattern.
    for (size_t i = 0; i < plain.size(); ++i) plain[i] = u8("compress"[i % 8] + (i / 5000));
    Bytes unit = plain;
    // Compresses in place and returns the clusters needed. The unit gets 5 clusters on the device
    // although it needs fewer, so the reader must stop at the end of the data and not at the end
    // of the run.
    const u32 need = lznt1Compress(unit.data(), 4096);
    ASSERT_LT(need, 5u);
    ASSERT_EQ(v.device->write(20 * 8, need * 8, unit.data()), need * 8);
    // A compression unit is 16 clusters. 5 real ones and a hole of 11 mark a compressed unit; 16
    // real ones without a hole are stored plain.
    const Bytes pairs = encode({{5, 20, false}, {11, 0, true}, {16, 40, false}});
    v.bitmap->use(20, 5);
    v.bitmap->use(40, 16);
    const Bytes second = ntfstest::pattern(16 * 4096, 8);
    ASSERT_EQ(v.device->write(40 * 8, 128, second.data()), 128u);
    Ref<DataRuns> runs(new DataRuns(pairs.data(), u32(pairs.size()), true, v.context));
    Bytes out(32 * 4096);
    ASSERT_EQ(runs->read(0, 32, out.data()), 32u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin()));
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin() + 16 * 4096));

    // Writing compressible data over the plain unit frees most of its clusters.
    ASSERT_EQ(runs->write(16, 16, plain.data()), 16u);
    // Freed clusters turn into a hole of the same length, so the total stays at two units.
    EXPECT_EQ(runs->totalClusters(), 32u);
    ASSERT_EQ(runs->read(0, 32, out.data()), 32u);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin() + 16 * 4096));
    // And random data over the compressed one needs all 16 clusters again.
    ASSERT_EQ(runs->write(0, 16, second.data()), 16u);
    ASSERT_EQ(runs->read(0, 32, out.data()), 32u);
    EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin()));
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), out.begin() + 16 * 4096));
    // Each real cluster in the runs must be marked used, and no other but cluster 0. A leaked
    // cluster would make the bitmap's count too high, one freed too early would make it too low.
    u64 real = 0;
    for (u32 i = 0; i < runs->runCount(); ++i)
        if (!runs->runAt(i).sparse()) real += runs->runAt(i).clusterCount;
    EXPECT_EQ(v.bitmap->usedCount(), 1 + real);
}

TEST(DataAttribute, ResidentBecomesNonResidentAndReadsByByte) {
    Volume v = memoryVolume(64, 4096);
    // Built without bytes, the attribute starts out resident with a value of one byte.
    DataAttribute a(v.context, kAttrData, str("stream"));
    ASSERT_TRUE(a.valid());
    ASSERT_TRUE(a.resident());
    EXPECT_EQ(a.dataSize(), 1u);

    // A 700-byte resident value.
    Bytes value = ntfstest::pattern(700, 2);
    // Behind the header a name of 6 units, then the value.
    constexpr u32 kValueAt = sizeof(ResidentHeader) + 12;
    Bytes bytes(kValueAt + 700, 0);
    storeField(bytes.data(), &AttributeHeader::type, kAttrData);
    storeField(bytes.data(), &AttributeHeader::length, u32(bytes.size()));
    // The name length counts 16-bit units, so 6 units take the 12 bytes reserved above.
    storeField(bytes.data(), &AttributeHeader::nameLength, 6);
    storeField(bytes.data(), &AttributeHeader::nameOffset, sizeof(ResidentHeader));
    storeField(bytes.data(), &ResidentHeader::valueLength, 700);
    storeField(bytes.data(), &ResidentHeader::valueOffset, kValueAt);
    std::copy(value.begin(), value.end(), bytes.begin() + kValueAt);
    DataAttribute r(bytes.data(), v.context);
    ASSERT_TRUE(r.valid());
    ASSERT_TRUE(r.makeNonResident());
    EXPECT_FALSE(r.resident());
    EXPECT_EQ(r.dataSize(), 700u);
    EXPECT_EQ(r.initializedSize(), 700u);
    // 700 bytes round up to one whole cluster.
    EXPECT_EQ(r.allocatedSize(), 4096u);
    EXPECT_EQ(r.length() % 8, 0u);
    const u16 runOffset = loadField(r.bytes(), &NonResidentHeader::runOffset);
    EXPECT_EQ(runOffset % 8, 0u);
    EXPECT_EQ(loadField(r.bytes(), &AttributeHeader::nameOffset), sizeof(NonResidentHeader))
        << "the name moved behind the longer header";
    Bytes back(700);
    ASSERT_EQ(r.read(0, 700, back.data()), 700u);
    EXPECT_EQ(back, value);
    // The copy decodes again as the same attribute.
    DataAttribute again(r.bytes(), v.context);
    ASSERT_TRUE(again.valid());
    ASSERT_EQ(again.read(0, 700, back.data()), 700u);
    EXPECT_EQ(back, value);
    // The rest of the cluster was written as zeros, and the byte behind the initialized
    // size reads as zero.
    Bytes tail(10);
    // The read is limited by the allocated size, not by the data size of 700: 4096 - 4090 leaves 6
    // bytes. The last 4 bytes of the buffer keep their zeros.
    ASSERT_EQ(r.read(4090, 10, tail.data()), 6u);
    EXPECT_EQ(tail, Bytes(10, 0));
}

TEST(DataAttribute, UnalignedWritesKeepTheirNeighbours) {
    Volume v = memoryVolume(64, 4096);
    const Bytes pairs = encode({{3, 10, false}});
    v.bitmap->use(10, 3);
    const Bytes old = ntfstest::pattern(3 * 4096, 4);
    ASSERT_EQ(v.device->write(80, 24, old.data()), 24u);
    NonResidentHeader h{};
    h.common.type = kAttrData;
    h.common.nonResident = 1;
    // The last VCN is inclusive, so three clusters end at 2.
    h.lastVcn = 2;
    h.runOffset = 0x40;
    h.allocatedSize = h.dataSize = h.initializedSize = 3 * 4096;
    // The 4 bytes of pairs at 0x40 are padded to keep the attribute's length a multiple of 8.
    Bytes bytes(0x48, 0);
    h.common.length = u32(bytes.size());
    Mem::copy(bytes.data(), &h, sizeof h);
    std::copy(pairs.begin(), pairs.end(), bytes.begin() + 0x40);
    DataAttribute a(bytes.data(), v.context);
    ASSERT_TRUE(a.valid());
    const Bytes patch = ntfstest::pattern(5000, 5);
    // Bytes 4000 to 8999 take the last 96 bytes of the first cluster, the whole second and the
    // first 808 of the third. The rest of both outer clusters must be kept.
    ASSERT_EQ(a.write(4000, patch.size(), patch.data()), patch.size());
    Bytes expected = old;
    std::copy(patch.begin(), patch.end(), expected.begin() + 4000);
    Bytes all(3 * 4096);
    ASSERT_EQ(a.read(0, all.size(), all.data()), all.size());
    EXPECT_EQ(all, expected);
    Bytes ten(10);
    // These 10 bytes cross the boundary at 4096, 6 before it and 4 behind.
    ASSERT_EQ(a.read(4090, 10, ten.data()), 10u);
    EXPECT_TRUE(std::equal(ten.begin(), ten.end(), expected.begin() + 4090));
    EXPECT_EQ(a.read(3 * 4096, 10, ten.data()), 0u);
    // A write stops at the end, here after 4 bytes, and does not grow the attribute.
    EXPECT_EQ(a.write(3 * 4096 - 4, 10, ten.data()), 4u);
}

TEST(DataRuns, RandomPairsNeverReadOutsideTheVolume) {
    Volume v = memoryVolume(64, 4096);
    // The fixed seed makes a failing round repeatable.
    std::mt19937 rng(17);
    Bytes out(64 * 4096);
    for (int i = 0; i < 500; ++i) {
        const Bytes pairs = ntfstest::pattern(1 + rng() % 40, rng());
        DataRuns runs(pairs.data(), u32(pairs.size()), i % 3 == 0, v.context);
        // Refused pairs are a good result here; those accepted must keep their real runs inside
        // the 64 clusters.
        if (!runs.valid()) continue;
        for (u32 k = 0; k < runs.runCount(); ++k) {
            const DataRun r = runs.runAt(k);
            if (!r.sparse()) {
                EXPECT_LE(r.lcn + r.clusterCount, 64u);
            }
        }
        (void)runs.read(0, u32(std::min<u64>(runs.totalClusters(), 64)), out.data());  // must only not crash
    }
}
