// Block lists (the decoder's sink and the restore's runs), range lists and their
// replay as an area source.
#include "engine/imaging/BlockList.h"
#include "engine/imaging/ExtentListSource.h"
#include "engine/imaging/RangeList.h"
#include "engine/imaging/tests/ImagingTestKit.h"

using namespace imgtest;

namespace {

// Offers the list one block of bs equal bytes and passes on its answer. The size must match the
// list's own block size for the block to be taken whole.
bool put(BlockList& list, u64 number, u8 fill, u32 bs = 16) {
    Bytes b(bs, fill);
    Ref<MemInStrm> in = MemInStrm::create(b.data(), bs);
    return list.writeBlock(number, *in);
}

}  // namespace

TEST(BlockList, RunsJoinConsecutiveNumbersInOneContiguousPiece) {
    Ref<BlockList> list = BlockList::create(5 * 16, 16);
    ASSERT_EQ(list->capacity(), 5u);
    // Each block is filled with its own number, so the bytes show which block lies where. The
    // missing 8 is what ends the first run.
    for (u64 n : {5, 6, 7, 9}) ASSERT_TRUE(put(*list, n, static_cast<u8>(n)));
    u8* data = nullptr;
    u64 first = 0;
    u32 count = 0;
    ASSERT_TRUE(list->nextRun(data, first, count));
    EXPECT_EQ(first, 5u);
    EXPECT_EQ(count, 3u);
    // The run is one piece of 3 x 16 = 48 bytes: byte 0 opens block 5, byte 16 opens block 6 and
    // byte 47 closes block 7.
    EXPECT_EQ(data[0], 5);
    EXPECT_EQ(data[16], 6);
    EXPECT_EQ(data[47], 7);
    ASSERT_TRUE(list->nextRun(data, first, count));
    EXPECT_EQ(first, 9u);
    EXPECT_EQ(count, 1u);
    EXPECT_FALSE(list->nextRun(data, first, count));

    // Rewinding empties the list for a new filling, which is then taken out block by block instead
    // of by runs.
    list->rewind();
    EXPECT_EQ(list->filled(), 0u);
    ASSERT_TRUE(put(*list, 1, 0xAA));
    Ref<MemInStrm> block = MemInStrm::create();
    u64 number = 0;
    ASSERT_TRUE(list->nextBlock(*block, number));
    EXPECT_EQ(number, 1u);
    EXPECT_EQ(block->size(), 16u);
    EXPECT_EQ(block->data()[3], 0xAA);
    EXPECT_FALSE(list->nextBlock(*block, number));
}

TEST(BlockList, FullListTakesNothingFromTheStream) {
    Ref<BlockList> list = BlockList::create(2 * 16, 16);
    ASSERT_TRUE(put(*list, 0, 1));
    ASSERT_TRUE(put(*list, 1, 2));
    Bytes b(16, 3);
    Ref<MemInStrm> in = MemInStrm::create(b.data(), 16);
    EXPECT_FALSE(list->writeBlock(2, *in));
    // The position is still 0, so room is checked before anything is read and the caller can offer
    // the same block again later.
    EXPECT_EQ(in->position(), 0u);
}

TEST(BlockList, ShortReadIsRefusedAndStoresNothing) {
    Ref<BlockList> list = BlockList::create(4 * 16, 16);
    ASSERT_TRUE(put(*list, 0, 0x11));
    Bytes part(10, 0x22);
    Ref<MemInStrm> in = MemInStrm::create(part.data(), 10);
    // Only 10 of the 16 bytes are there. The count must stay at 1, or the next run would include a
    // block that is partly old memory.
    EXPECT_FALSE(list->writeBlock(1, *in));
    EXPECT_EQ(list->filled(), 1u);
    u8* data = nullptr;
    u64 first = 0;
    u32 count = 0;
    ASSERT_TRUE(list->nextRun(data, first, count));
    EXPECT_EQ(count, 1u);
}

TEST(BlockList, ExternalBufferAndBadSizes) {
    u8 buf[64] = {};
    Ref<BlockList> list = BlockList::create(buf, sizeof buf, 32);
    ASSERT_TRUE(list);
    ASSERT_TRUE(put(*list, 4, 0x7E, 32));
    // The list stores straight into the caller's memory, so the fill shows up in buf itself.
    EXPECT_EQ(buf[0], 0x7E);
    // A block size of zero, a capacity below one block and a null buffer each give null instead of
    // a list.
    EXPECT_EQ(BlockList::create(64, 0), nullptr);
    EXPECT_EQ(BlockList::create(16, 32), nullptr);
    EXPECT_EQ(BlockList::create(nullptr, 64, 32), nullptr);
}

TEST(RangeList, InsertionsMergeAsTheyShould) {
    struct Op {
        u64 first, last;
        u32 tag = 0;
    };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        std::vector<std::pair<u64, u64>> expect;
        u64 total;
    };
    // Ranges that touch merge when their tags agree: 10-12 and 13-15 become 10-15, but with tag 7
    // on the second they stay two entries. The result is sorted whatever the order of insertion.
    // In the last case the upper bound plus one would wrap to 0, so a test for touching ranges has
    // to cope with that.
    const Case cases[] = {
        {"ascending touching", {{1, 2}, {3, 5}, {6, 6}}, {{1, 6}}, 6},
        {"ascending overlapping", {{1, 4}, {3, 9}, {5, 6}}, {{1, 9}}, 9},
        {"ascending gap", {{1, 2}, {4, 5}}, {{1, 2}, {4, 5}}, 4},
        {"before the end joins a neighbour", {{10, 12}, {20, 22}, {13, 15}}, {{10, 15}, {20, 22}}, 9},
        {"before the end bridges two", {{10, 12}, {16, 18}, {13, 15}}, {{10, 18}}, 9},
        {"before the end alone", {{10, 12}, {20, 22}, {15, 16}}, {{10, 12}, {15, 16}, {20, 22}}, 8},
        {"in front of all", {{10, 12}, {1, 2}}, {{1, 2}, {10, 12}}, 5},
        {"in front touching", {{10, 12}, {5, 9}}, {{5, 12}}, 8},
        {"other tags stay apart", {{10, 12}, {20, 22}, {13, 15, 7}}, {{10, 12}, {13, 15}, {20, 22}}, 9},
        {"reversed bounds", {{9, 3}}, {{3, 9}}, 7},
        {"top of the range", {{~u64(0) - 1, ~u64(0)}, {~u64(0), ~u64(0)}}, {{~u64(0) - 1, ~u64(0)}}, 2},
    };
    for (const Case& c : cases) {
        RangeList list;
        for (const Op& op : c.ops) list.insert(op.first, op.last, op.tag, op.tag);
        ASSERT_EQ(list.size(), c.expect.size()) << c.name;
        for (size_t i = 0; i < c.expect.size(); ++i) {
            EXPECT_EQ(list[i].first, c.expect[i].first) << c.name;
            EXPECT_EQ(list[i].last, c.expect[i].second) << c.name;
        }
        // The total counts both bounds of a range, so the reversed 9 and 3 give 3-9, which is 7
        // blocks.
        EXPECT_EQ(list.totalBlocks(), c.total) << c.name;
    }
}

TEST(ExtentListSource, ReplaysTheRangesAndRewinds) {
    RangeList ranges;
    ranges.insert(3, 4);
    ranges.insert(10, 19);
    Ref<ExtentListSource> src = ExtentListSource::create(ranges);
    ranges.insert(30, 31);  // the source keeps its own copy
    // The second pass has to repeat the first from the start. Rewind is called with true after one
    // pass and with false after the other.
    for (int pass = 0; pass < 2; ++pass) {
        SectorExtent e;
        ASSERT_TRUE(src->nextUsedExtent(&e));
        EXPECT_EQ(e.first, 3u);
        EXPECT_EQ(e.last, 4u);
        ASSERT_TRUE(src->nextUsedExtent(&e));
        EXPECT_EQ(e.first, 10u);
        EXPECT_EQ(e.last, 19u);
        EXPECT_FALSE(src->nextUsedExtent(&e));
        // Running out also resets the caller's extent, so the last range cannot be mistaken for a
        // further one.
        EXPECT_TRUE(e.isNone());
        src->rewind(pass == 0);
    }
    EXPECT_EQ(src->getMaxGap(), 0u);
}
