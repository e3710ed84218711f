// Block streams: layout and check word, encoder placement, bad blocks, the retry pass
// appended before the end record, and the decoder's handling of damaged input.
#include "engine/imaging/BlockStreamDecoder.h"
#include "engine/imaging/BlockStreamEncoder.h"
#include "engine/imaging/Checksum16.h"
#include "engine/imaging/ExtentListSource.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include <cstdlib>
#include <set>

#include "runtime/blockdev/FaultBlockDev.h"

using namespace imgtest;
using namespace blockstream;

namespace {

// Encodes the extents in one go and returns the whole stream. The buffer holds bufferBlocks
// sectors, which sets the chunk size that the tests count on, and keep hands back the drained
// encoder so that its counters can be checked.
Bytes encodeAll(const Ref<BlockDev>& dev, std::vector<SectorExtent> extents, u32 bufferBlocks, u64 offset = 0,
                u32 mode = BlockStreamEncoder::kBisect, Ref<BlockStreamEncoder>* keep = nullptr) {
    Region r = giveBuffer(dev, bufferBlocks * dev->sectorSize());
    Ref<BlockStreamEncoder> enc =
        BlockStreamEncoder::create(dev, makeRef<ListSource>(std::move(extents)), offset, r.region, mode);
    Bytes s = drain(*enc);
    if (keep) *keep = enc;
    return s;
}

// The bytes of one sync record: a 12-byte tag, 8 bytes of block number and a 2-byte check word, 22
// in all.
Bytes syncBytes(u64 block) {
    SyncRecord r;
    makeSync(r, block);
    Bytes b(kSyncBytes);
    Mem::copy(b.data(), &r, kSyncBytes);
    return b;
}

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

// A run's block count is four little-endian bytes, placed after a sync record or after the
// previous run's data.
void appendCount(Bytes& to, u32 count) {
    u8 w[4];
    putLe32(w, count);
    to.insert(to.end(), w, w + 4);
}

}  // namespace

TEST(Checksum16, FoldsTheCarryAsTheWorkedExampleShows) {
    const u8 words[] = {0x01, 0x00, 0x02, 0x00, 0xFF, 0xFF};
    // The words are 0x0001, 0x0002 and 0xFFFF, which add up to 0x10002. Folding the carry back in
    // gives 0x0003, and its complement is 0xFFFC.
    EXPECT_EQ(checksum16(words, 3), 0xFFFC);
}

TEST(SyncRecordLayout, GoldenBytesOfBlockZeroAndTheEndRecord) {
    // Tag words sum to 0x1706C; folded 0x706D; complement 0x8F92. All-ones block words
    // add 4 x 0xFFFF, which folds to the same value.
    const Bytes expectZero = {'B', 'L', 'O', 'C', 'K', 'S', '0', '.', '0', '.', '0', '1',
                              0, 0, 0, 0, 0, 0, 0, 0, 0x92, 0x8F};
    EXPECT_EQ(syncBytes(0), expectZero);
    Bytes expectEnd = expectZero;
    // Bytes 12 to 19 hold the block number, and the end record is an ordinary sync record whose
    // number is all ones.
    for (int i = 12; i < 20; ++i) expectEnd[i] = 0xFF;
    EXPECT_EQ(syncBytes(kEndBlock), expectEnd);
}

TEST(SyncRecordLayout, RecordsWhoseSumCarriesTwiceStillPassTheirCheck) {
    // A single fold of these sums loses a carry; each must still be accepted.
    for (u64 block : std::vector<u64>{0x8F93, 0x18F92, 0x28F91, 0, 65536, ~u64(0)}) {
        // For 0x8F93 the sum is 0x1706C + 0x8F93 = 0x1FFFF. One fold gives 0x10000, which still
        // has a carry, and only the second gives 1. The words of 0x18F92 and of 0x28F91 also add
        // up to 0x8F93, so they take the same path.
        const Bytes b = syncBytes(block);
        EXPECT_TRUE(isValidSync(b.data())) << std::hex << block;
    }
}

TEST(BlockStreamEncoder, SyncPointsEvery65536BlocksAndRunsCutAtTheBuffer) {
    // This is 70000 blocks. The first 65536 make exactly 512 runs of 128, and the 4464 after the
    // second sync record make 34 full runs and one of 112.
    const u64 blocks = 65536 + 34 * 128 + 112;
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(blocks);
    bool ok = false;
    const auto items = parseStream(encodeAll(dev, {{0, blocks - 1}}, 128), 512, &ok);
    ASSERT_TRUE(ok);
    std::vector<StreamItem> expect;
    expect.push_back({StreamItem::Sync, 0});
    for (int i = 0; i < 512; ++i) expect.push_back({StreamItem::Run, 128});
    expect.push_back({StreamItem::Sync, 65536});
    for (int i = 0; i < 34; ++i) expect.push_back({StreamItem::Run, 128});
    expect.push_back({StreamItem::Run, 112});
    expect.push_back({StreamItem::End, 0});
    ASSERT_EQ(items.size(), expect.size());
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].kind, expect[i].kind) << i;
        EXPECT_EQ(items[i].value, expect[i].value) << i;
    }
}

TEST(BlockStreamEncoder, EveryExtentStartsWithASyncRecord) {
    Ref<MemoryBlockDev> dev = patternedDevice(40);
    const auto items = parseStream(encodeAll(dev, {{0, 9}, {10, 19}}, 64), 512);
    // The extents 0-9 and 10-19 touch but are not joined: sync, run, sync, run, end. The value 10
    // of item 1 is a run length, while that of item 2 is a block number.
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(items[0].kind, StreamItem::Sync);
    EXPECT_EQ(items[0].value, 0u);
    EXPECT_EQ(items[1].value, 10u);
    EXPECT_EQ(items[2].kind, StreamItem::Sync);
    EXPECT_EQ(items[2].value, 10u);
    EXPECT_EQ(items[4].kind, StreamItem::End);
}

TEST(BlockStreamEncoder, NoExtentGivesTheEndRecordAlone) {
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(8);
    // Without an extent there is no opening sync record either, so the stream is just the 22 bytes
    // of the end record.
    EXPECT_EQ(encodeAll(dev, {}, 4), syncBytes(kEndBlock));
}

TEST(BlockStreamEncoder, RecordsAreNeverSplitAcrossShortReads) {
    Ref<MemoryBlockDev> dev = patternedDevice(4);
    Region r = giveBuffer(dev, 4 * 512);
    Ref<BlockStreamEncoder> enc = BlockStreamEncoder::create(dev, makeRef<ListSource>(std::vector<SectorExtent>{{0, 0}}),
                                                             0, r.region, BlockStreamEncoder::kBisect);
    u8 buf[600];
    EXPECT_EQ(enc->read(buf, 25), 0u);  // a sync record and its count need 26
    EXPECT_EQ(enc->read(buf, 26), 26u);
    // Once the 26 bytes of sync record and count are out, the block's data can be read on its own.
    EXPECT_EQ(enc->read(buf, 512), 512u);
    EXPECT_EQ(enc->read(buf, 21), 0u);  // the end record waits for room
    EXPECT_EQ(enc->read(buf, 22), 22u);
    EXPECT_EQ(Bytes(buf, buf + 22), syncBytes(kEndBlock));
    EXPECT_EQ(enc->read(buf, 100), 0u);
    // A read of 0 bytes can also mean that the buffer was too small, as twice above, so only
    // finished() tells the caller that the stream is over.
    EXPECT_TRUE(enc->finished());
}

// Encodes a patterned source with unreadable sectors in the given mode, decodes the
// stream onto a blank device and compares sector by sector.
struct BadSectorCase {
    const char* name;
    u32 mode;
    std::vector<u64> unreadable;
    std::vector<std::pair<u64, u64>> expectBad;  // stream-relative ranges
};

class BadSectors : public ::testing::TestWithParam<BadSectorCase> {};

TEST_P(BadSectors, OnlyGoodBlocksAreStoredAndBadOnesRecordedRelativeToTheStream) {
    const BadSectorCase& c = GetParam();
    const u64 offset = 100, blocks = 48;
    Ref<FaultBlockDev> dev = FaultBlockDev::create(patternedDevice(offset + blocks));
    // The device is addressed by absolute sector, so the stream's block s lies at offset + s. The
    // bad ranges stay relative to the stream, while the decoder adds the offset back before it
    // numbers blocks for the sink.
    for (u64 s : c.unreadable) dev->addUnreadable(offset + s);
    Ref<BlockStreamEncoder> enc;
    const Bytes stream = encodeAll(dev, {{0, blocks - 1}}, 16, offset, c.mode, &enc);

    Ref<MemoryBlockDev> blank = MemoryBlockDev::create(offset + blocks);
    auto sink = makeRef<KeepingSink>(512);
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(offset, sink);
    ASSERT_EQ(dec->write(stream.data(), static_cast<u32>(stream.size())), stream.size());
    EXPECT_TRUE(dec->ended());
    // Only the blocks that the sink received are copied to the blank device, so the comparison
    // below sees just what the stream carried.
    for (auto& [n, b] : sink->blocks) ASSERT_EQ(blank->write(n, 1, b.data()), 1u) << n;

    // Both bounds of a range count: 7-9 is 9 - 7 + 1 = 3 blocks.
    u64 badCount = 0;
    for (auto& [f, l] : c.expectBad) badCount += l - f + 1;
    EXPECT_EQ(enc->blocksEmitted(), blocks - badCount);
    EXPECT_EQ(enc->unreadableBlocks(), badCount);
    EXPECT_EQ(sink->blocks.size(), blocks - badCount);
    ASSERT_EQ(enc->badRanges().size(), c.expectBad.size());
    for (size_t i = 0; i < c.expectBad.size(); ++i) {
        EXPECT_EQ(enc->badRanges()[i].first, c.expectBad[i].first) << i;
        EXPECT_EQ(enc->badRanges()[i].last, c.expectBad[i].second) << i;
    }
    for (u64 s = 0; s < blocks; ++s) {
        bool bad = false;
        for (auto& [f, l] : c.expectBad) bad |= s >= f && s <= l;
        Bytes got(512);
        ASSERT_EQ(blank->read(offset + s, 1, got.data()), 1u) << s;
        // A bad sector must be absent from the sink, not stored with filler, as a restore could
        // not tell filler from data.
        if (bad) {
            EXPECT_EQ(sink->blocks.count(offset + s), 0u) << "sector " << s << " was stored";
        } else {
            EXPECT_EQ(got, sectorPattern(offset + s, 512)) << "sector " << s;
        }
    }
}

// The 16-block buffer cuts the 48 blocks into chunks 0-15, 16-31 and 32-47. Bisection leaves out
// just the unreadable blocks, and 15 and 16 join into one range although they lie in different
// chunks. The recording mode gives up the rest of a chunk at its first bad block, so 5 becomes
// 5-15 and 40 becomes 40-47.
INSTANTIATE_TEST_SUITE_P(
    Modes, BadSectors,
    ::testing::Values(
        BadSectorCase{"bisect_isolated", BlockStreamEncoder::kBisect, {5, 7, 8, 9}, {{5, 5}, {7, 9}}},
        BadSectorCase{"bisect_chunk_edges", BlockStreamEncoder::kBisect, {0, 15, 16, 47}, {{0, 0}, {15, 16}, {47, 47}}},
        BadSectorCase{"bisect_whole_chunk", BlockStreamEncoder::kBisect,
                      {16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31}, {{16, 31}}},
        BadSectorCase{"record_rest_of_chunk", BlockStreamEncoder::kRecordBad, {5, 40}, {{5, 15}, {40, 47}}},
        BadSectorCase{"record_first_block", BlockStreamEncoder::kRecordBad, {16}, {{16, 31}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BlockStreamEncoder, RetryPassBlocksPrecedeTheHeldBackEndRecord) {
    // A first pass that only records bad blocks, then a retry pass over them once the
    // device reads again, both into one stream: the decoder must see the recovered
    // blocks, which it cannot if they follow the end record.
    const u64 offset = 8, blocks = 64;
    Ref<FaultBlockDev> dev = FaultBlockDev::create(patternedDevice(offset + blocks));
    // Stream blocks 20 to 22 fail. They lie in chunk 16-31, so the recording pass leaves out 20-31
    // and emits 64 - 12 = 52 blocks, which leaves 12 for the retry.
    dev->addUnreadable(offset + 20, 3);
    Region r = giveBuffer(dev, 16 * 512);
    Ref<BlockStreamEncoder> first =
        BlockStreamEncoder::create(dev, makeRef<ListSource>(std::vector<SectorExtent>{{0, blocks - 1}}), offset, r.region,
                                   BlockStreamEncoder::kRecordBad, BlockStreamEncoder::EndRecord::Hold);
    Bytes stream = drain(*first);
    ASSERT_FALSE(first->badRanges().empty());
    // All its data has been drained, but the end record is held back, so the encoder does not
    // count as finished.
    EXPECT_FALSE(first->finished());
    dev->clearUnreadable();
    // The recorded ranges are relative to the stream, so the retry takes the same offset. It does
    // not hold its end record, and so it supplies the only one in the joined stream.
    Ref<BlockStreamEncoder> retry = BlockStreamEncoder::create(dev, ExtentListSource::create(first->badRanges()),
                                                               offset, r.region, BlockStreamEncoder::kBisect);
    append(stream, drain(*retry));
    // Together the passes emit each block once, with nothing lost or repeated between them.
    EXPECT_EQ(first->blocksEmitted() + retry->blocksEmitted(), blocks);

    auto sink = makeRef<KeepingSink>(512);
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(offset, sink);
    ASSERT_EQ(dec->write(stream.data(), static_cast<u32>(stream.size())), stream.size());
    EXPECT_TRUE(dec->ended());
    ASSERT_EQ(sink->blocks.size(), blocks);
    for (u64 s = 0; s < blocks; ++s) EXPECT_EQ(sink->blocks[offset + s], sectorPattern(offset + s, 512)) << s;
}

TEST(BlockStreamEncoder, HeldEndRecordIsDeliveredOnRelease) {
    Ref<MemoryBlockDev> dev = patternedDevice(4);
    Region r = giveBuffer(dev, 4 * 512);
    Ref<BlockStreamEncoder> enc =
        BlockStreamEncoder::create(dev, makeRef<ListSource>(std::vector<SectorExtent>{{0, 3}}), 0, r.region,
                                   BlockStreamEncoder::kRecordBad, BlockStreamEncoder::EndRecord::Hold);
    // The sync record's 22 bytes and the count's 4 come before the four blocks; the end record is
    // not among them.
    EXPECT_EQ(drain(*enc).size(), 26u + 4 * 512);
    enc->releaseEnd();
    // The encoder had already returned 0, and after the release it goes on to deliver exactly the
    // missing 22 bytes.
    EXPECT_EQ(drain(*enc), syncBytes(kEndBlock));
}

TEST(BlockStreamEncoder, ExtentsPastTheDeviceEndAreCutAndCounted) {
    Ref<MemoryBlockDev> dev = patternedDevice(10);
    Ref<BlockStreamEncoder> enc;
    // The device ends at sector 9. Of 4-15, six blocks are read and six counted as unreadable;
    // 20-30 lies wholly past the end and adds its 11. The highest block is the last one really
    // read.
    encodeAll(dev, {{4, 15}, {20, 30}}, 8, 0, BlockStreamEncoder::kBisect, &enc);
    EXPECT_EQ(enc->blocksEmitted(), 6u);
    EXPECT_EQ(enc->unreadableBlocks(), 6u + 11u);
    EXPECT_EQ(enc->highestBlock(), 9u);
}

class DecoderFeeding : public ::testing::TestWithParam<u32> {};

TEST_P(DecoderFeeding, AnyPieceSizeGivesTheSameBlocks) {
    Ref<MemoryBlockDev> dev = patternedDevice(300);
    const Bytes stream = encodeAll(dev, {{0, 99}, {150, 299}}, 32);
    auto whole = makeRef<KeepingSink>(512);
    const u32 all = static_cast<u32>(stream.size());
    // Decoding the stream in a single write gives the reference that each other piece size is
    // compared with.
    ASSERT_EQ(BlockStreamDecoder::create(0, whole)->write(stream.data(), all), all);
    ASSERT_EQ(whole->blocks.size(), 250u);

    const u32 piece = GetParam();
    for (bool batched : {false, true}) {
        SCOPED_TRACE(batched ? "runs of blocks at once" : "one block at a time");
        auto pieces = makeRef<KeepingSink>(512);
        pieces->batched = batched;
        Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, pieces);
        for (size_t i = 0; i < stream.size(); i += piece) {
            const u32 n = static_cast<u32>(std::min<size_t>(piece, stream.size() - i));
            // This sink refuses nothing, so each write must take its whole piece, even one that
            // ends inside a record or a block.
            ASSERT_EQ(dec->write(stream.data() + i, n), n) << "at " << i;
        }
        EXPECT_TRUE(dec->ended());
        // The order is compared as well as the contents, since a map of blocks alone would hide a
        // wrong sequence or a repeated delivery.
        EXPECT_EQ(pieces->order, whole->order);
        EXPECT_EQ(pieces->blocks, whole->blocks);
        // Pieces of several blocks arrive in fewer calls than blocks.
        if (batched && piece >= 4096) {
            EXPECT_LT(pieces->batchCalls, 250u / 2);
        }
    }
}

// Pieces of 1 and 3 bytes split sync records and counts, 511 and 513 drift across the 512-byte
// block edges, and 4096 can hold several blocks at once.
INSTANTIATE_TEST_SUITE_P(Pieces, DecoderFeeding, ::testing::Values(1u, 3u, 511u, 513u, 4096u));

TEST(BlockStreamDecoder, RefusingSinkGetsEveryBlockOnceAfterDraining) {
    Ref<MemoryBlockDev> dev = patternedDevice(40);
    const Bytes stream = encodeAll(dev, {{0, 39}}, 16);
    // Pieces that split blocks, so refused blocks are both held and passed straight;
    // pieces of several blocks, so a run is refused part of the way through.
    for (u32 piece : {700u, 5000u}) {
        for (bool batched : {false, true}) {
            SCOPED_TRACE(testing::Message() << "pieces of " << piece << (batched ? ", batched" : ""));
            auto sink = makeRef<KeepingSink>(512, 3);
            sink->batched = batched;
            Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, sink);
            size_t at = 0;
            int rounds = 0;
            // The limit on rounds turns a decoder that stops making progress into a failed check
            // instead of an endless loop.
            while (at < stream.size() && rounds++ < 1000) {
                const u32 n = static_cast<u32>(std::min<size_t>(piece, stream.size() - at));
                // The position moves only by what was accepted. The refused rest is offered again
                // after the sink has been drained, so the caller must not advance by n.
                at += dec->write(stream.data() + at, n);
                sink->drain();
            }
            EXPECT_TRUE(dec->ended());
            // Forty deliveries in the order 0 to 39 prove that a block refused once is neither
            // dropped nor handed over twice.
            ASSERT_EQ(sink->order.size(), 40u);
            for (u64 s = 0; s < 40; ++s) {
                EXPECT_EQ(sink->order[s], s);
                EXPECT_EQ(sink->blocks[s], sectorPattern(s, 512)) << s;
            }
        }
    }
}

// After a run the decoder expects either a count or a sync record, and tells them apart by the
// first four bytes. BLOC read as a little-endian count is 0x434F4C42, far above the largest run of
// 0x10000, so no legal count can look like a tag.
TEST(BlockStreamDecoder, CountSpellingBlocStartsASyncRecord) {
    Bytes s = syncBytes(0);
    appendCount(s, 1);
    append(s, sectorPattern(1, 512));
    append(s, syncBytes(7));  // in place of the next count
    appendCount(s, 1);
    append(s, sectorPattern(2, 512));
    append(s, syncBytes(kEndBlock));
    auto sink = makeRef<KeepingSink>(512);
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, sink);
    EXPECT_EQ(dec->write(s.data(), static_cast<u32>(s.size())), s.size());
    EXPECT_TRUE(dec->ended());
    // The second block gets number 7 from the new sync record, not 1 from counting on.
    EXPECT_EQ(sink->order, (std::vector<u64>{0, 7}));
}

TEST(BlockStreamDecoder, DamagedInputIsRefusedForGood) {
    struct Case {
        const char* name;
        Bytes stream;
    };
    Bytes flipped = syncBytes(5);
    // Byte 13 belongs to the block number, so the number changes while the check word stays as it
    // was.
    flipped[13] ^= 0x04;
    Bytes badTag = syncBytes(5);
    badTag[0] = 'b';
    Bytes hugeRun = syncBytes(0);
    // One more than the largest legal run, which is tried separately at the end.
    appendCount(hugeRun, 0x10001);
    Bytes maxRun = syncBytes(0);
    appendCount(maxRun, 0x10000);
    // The sum is 2^64 - 51 + 100, which wraps to 49. Without a check the data would go to a low
    // sector that has nothing to do with it.
    Bytes wrapping = syncBytes(~u64(0) - 50);  // + the offset of 100 wraps around
    // With the offset the run starts at ~0 - 2, which is itself in range. Three blocks from there
    // reach ~0, the number that marks the end record, so the fault shows only once the count is
    // known.
    Bytes runPastTop = syncBytes(~u64(0) - 102);
    appendCount(runPastTop, 3);
    for (const Case& c : {Case{"flipped bit", flipped}, Case{"tag", badTag}, Case{"run count", hugeRun},
                          Case{"wrapping block number", wrapping}, Case{"run past the top", runPastTop}}) {
        LogCapture log;
        auto sink = makeRef<KeepingSink>(512);
        Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(100, sink);
        EXPECT_EQ(dec->write(c.stream.data(), static_cast<u32>(c.stream.size())), 0u) << c.name;
        EXPECT_TRUE(dec->damaged()) << c.name;
        EXPECT_TRUE(log.has("ERROR")) << c.name;
        const Bytes more = syncBytes(0);
        // The record is a good one, but the damaged state sticks: a decoder that has lost its
        // place must not pick up again at some later record.
        EXPECT_EQ(dec->write(more.data(), static_cast<u32>(more.size())), 0u) << c.name;
        EXPECT_TRUE(sink->blocks.empty()) << c.name;
    }
    // The largest legal run is taken.
    auto sink = makeRef<KeepingSink>(512);
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, sink);
    EXPECT_EQ(dec->write(maxRun.data(), static_cast<u32>(maxRun.size())), maxRun.size());
    // The count is accepted and the decoder now waits for the run's data.
    EXPECT_EQ(dec->state(), BlockStreamDecoder::State::Data);
}

TEST(BlockStreamDecoder, LargeBlocksTimesTheLargestRunDoNotWrap) {
    // 65536 blocks of 65536 bytes are 2^32 bytes: a 32-bit product would be 0 and end
    // the run at once, reading the first block's bytes as the next count.
    const u32 bs = 65536;
    Bytes s = syncBytes(0);
    appendCount(s, 0x10000);
    Bytes block(bs, 0x5A);
    append(s, block);
    append(s, block);
    auto sink = makeRef<KeepingSink>(bs);
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, sink);
    // Two of the 65536 blocks are enough: the second is only delivered as block 1 if the run is
    // still open after the first.
    EXPECT_EQ(dec->write(s.data(), static_cast<u32>(s.size())), s.size());
    EXPECT_EQ(sink->order, (std::vector<u64>{0, 1}));
    EXPECT_FALSE(dec->damaged());
}

TEST(BlockStreamDecoder, StreamCutShortKeepsTheBlocksPassed) {
    Ref<MemoryBlockDev> dev = patternedDevice(10);
    Bytes stream = encodeAll(dev, {{0, 9}}, 16);
    // The cut leaves the sync record, the count, three whole blocks and 100 bytes of the fourth.
    // All of it is accepted, the partial block is not passed on, and the state stays at Data
    // because the run is unfinished.
    stream.resize(26 + 3 * 512 + 100);
    auto sink = makeRef<KeepingSink>(512);
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, sink);
    EXPECT_EQ(dec->write(stream.data(), static_cast<u32>(stream.size())), stream.size());
    EXPECT_EQ(dec->state(), BlockStreamDecoder::State::Data);
    EXPECT_EQ(sink->blocks.size(), 3u);
}

TEST(BlockStreamRoundTrip, RandomExtentsBadSectorsAndPieceSizes) {
    // Fixed seeds: each run is the same; together they cover chunk edges, bad runs at
    // extent edges, tiny and odd reads and writes.
    for (u32 seed = 1; seed <= 12; ++seed) {
        std::srand(seed);
        auto rnd = [](u32 n) { return static_cast<u32>(std::rand()) % n; };
        const u64 offset = rnd(50), blocks = 600 + rnd(400);
        Ref<FaultBlockDev> dev = FaultBlockDev::create(patternedDevice(offset + blocks));
        std::set<u64> bad;
        for (u32 i = rnd(6); i > 0; --i) {
            const u64 at = rnd(static_cast<u32>(blocks)), n = 1 + rnd(5);
            dev->addUnreadable(offset + at, n);
            // A bad run may reach past the last block. Those numbers do no harm here, because the
            // extents end at blocks - 1 and nothing beyond is looked up.
            for (u64 k = at; k < at + n; ++k) bad.insert(k);
        }
        std::vector<SectorExtent> extents;
        for (u64 at = rnd(20); at < blocks;) {
            const u64 last = std::min<u64>(blocks - 1, at + rnd(150));
            extents.push_back({at, last});
            // The gap can be 0, so some extents touch the one before and must still decode
            // correctly.
            at = last + 1 + rnd(40);
        }
        // Seeds 3, 6, 9 and 12 use the recording mode and the other eight bisect.
        const u32 mode = seed % 3 == 0 ? BlockStreamEncoder::kRecordBad : BlockStreamEncoder::kBisect;
        // Chunks are 1 to 40 blocks long, so bad runs fall at varying places in them.
        Region r = giveBuffer(dev, (1 + rnd(40)) * 512);
        Ref<BlockStreamEncoder> enc = BlockStreamEncoder::create(dev, makeRef<ListSource>(extents), offset, r.region, mode);
        Bytes stream;
        Bytes buf(2000);
        // A read asks for at least 26 bytes, so a sync record with its count fits, and for at most
        // 1925, which stays inside the buffer. A return of 0 ends the loop only when the encoder
        // is finished too.
        for (u32 n; (n = enc->read(buf.data(), 26 + rnd(1900))) != 0 || !enc->finished();) {
            stream.insert(stream.end(), buf.begin(), buf.begin() + n);
        }
        auto sink = makeRef<KeepingSink>(512);
        Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(offset, sink);
        for (size_t at = 0; at < stream.size();) {
            const u32 n = static_cast<u32>(std::min<size_t>(1 + rnd(1500), stream.size() - at));
            ASSERT_EQ(dec->write(stream.data() + at, n), n) << "seed " << seed;
            at += n;
        }
        ASSERT_TRUE(dec->ended()) << "seed " << seed;
        // Bisection leaves out exactly the bad blocks; recording leaves out the rest of
        // each chunk from its first bad block on, for a retry pass to read again.
        auto recorded = [&](u64 s) {
            for (const BlockRange& b : enc->badRanges().ranges()) {
                if (s >= b.first && s <= b.last) return true;
            }
            return false;
        };
        u64 expectBlocks = 0;
        for (const SectorExtent& e : extents) {
            for (u64 s = e.first; s <= e.last; ++s) {
                // When bisecting, the expected gaps come from the sectors made unreadable above.
                // When recording, they come from the encoder's own ranges, which is why the next
                // check makes sure that each bad sector is in them.
                const bool missing = mode == BlockStreamEncoder::kBisect ? bad.count(s) != 0 : recorded(s);
                if (bad.count(s)) {
                    EXPECT_TRUE(recorded(s)) << "seed " << seed << " bad " << s;
                }
                expectBlocks += !missing;
                if (missing) {
                    EXPECT_EQ(sink->blocks.count(offset + s), 0u) << "seed " << seed << " sector " << s;
                } else {
                    ASSERT_EQ(sink->blocks.count(offset + s), 1u) << "seed " << seed << " sector " << s;
                    EXPECT_EQ(sink->blocks[offset + s], sectorPattern(offset + s, 512)) << "seed " << seed;
                }
            }
        }
        // The map holds each block once while the order lists each delivery, so equal sizes mean
        // that no block came twice.
        EXPECT_EQ(sink->blocks.size(), sink->order.size()) << "seed " << seed;
        EXPECT_EQ(enc->blocksEmitted(), expectBlocks) << "seed " << seed;
        EXPECT_EQ(enc->badRanges().totalBlocks(), enc->unreadableBlocks()) << "seed " << seed;
    }
}

// Chunks that the caller's buffer takes whole are read straight into it; the stream is
// byte for byte the one that reading every chunk through the transfer buffer gives,
// with unreadable blocks on both sides of a sync point inside a chunk (100-block chunks
// do not divide 65536), at a chunk's start and end, and in every mode.
TEST(BlockStreamEncoder, ChunksPlacedStraightGiveTheSameStream) {
    const u64 offset = 7, blocks = 66000;
    Ref<FaultBlockDev> dev = FaultBlockDev::create(patternedDevice(offset + blocks));
    // With 100-block chunks, 65530 and 65541-65542 lie on both sides of the sync point at 65536
    // within chunk 65500-65599. Blocks 200 and 299 are the first and last of one chunk, and 65900
    // opens the final one.
    for (u64 s : {65530ull, 65541ull, 65542ull, 200ull, 299ull, 65900ull}) dev->addUnreadable(offset + s);
    const std::vector<SectorExtent> extents = {{0, 65999}};
    for (const u32 mode : {BlockStreamEncoder::kBisect, BlockStreamEncoder::kRecordBad, 2u}) {
        SCOPED_TRACE(mode);
        Ref<BlockStreamEncoder> placed, copied;
        const Bytes whole = encodeAll(dev, extents, 100, offset, mode, &placed);
        // Pieces smaller than a chunk: every chunk goes through the transfer buffer.
        Region r = giveBuffer(dev, 100 * 512);
        copied = BlockStreamEncoder::create(dev, makeRef<ListSource>(extents), offset, r.region, mode);
        // A chunk is 100 x 512 = 51200 bytes, so a 10000-byte piece cannot take one whole.
        const Bytes pieces = drain(*copied, 10000);
        // Compared as a plain truth value, so that a mismatch prints the two sizes and not some 33
        // million bytes of stream.
        EXPECT_TRUE(whole == pieces) << whole.size() << " vs " << pieces.size();
        // The counters are compared as well, because each way of reading has to keep them up to
        // date and the stream's bytes alone would not show a difference.
        EXPECT_EQ(placed->blocksEmitted(), copied->blocksEmitted());
        EXPECT_EQ(placed->unreadableBlocks(), copied->unreadableBlocks());
        EXPECT_EQ(placed->badRanges().size(), copied->badRanges().size());
        EXPECT_EQ(placed->highestBlock(), copied->highestBlock());
    }
}
