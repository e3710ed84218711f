// The restore's chunk sink: one run of consecutive blocks in the memory it is bound to,
// taken one block or many at a time.
#include <gtest/gtest.h>

#include <vector>

#include "engine/imaging/MemStreams.h"
#include "engine/restore/RestoreChunkSink.h"

namespace {

std::vector<u8> blocksFrom(u8 first, u32 count) {
    std::vector<u8> b(count * 512u);
    for (u32 i = 0; i < count; ++i) std::fill_n(b.begin() + i * 512, 512, u8(first + i));
    return b;
}

}  // namespace

TEST(RestoreChunkSink, TakesOneRunOfConsecutiveBlocksUpToItsRoom) {
    std::vector<u8> memory(4 * 512, 0xEE);
    Ref<RestoreChunkSink> sink = RestoreChunkSink::create(512);
    sink->bind(memory.data(), 4);
    const std::vector<u8> data = blocksFrom(10, 6);
    // Blocks 10 and 11 in one piece, 12 alone, then a run of three of which one fits.
    EXPECT_EQ(sink->writeBlocks(10, data.data(), 2), 2u);
    Ref<MemInStrm> one = MemInStrm::create(data.data() + 2 * 512, 512);
    EXPECT_TRUE(sink->writeBlock(12, *one));
    EXPECT_EQ(sink->writeBlocks(20, data.data() + 3 * 512, 1), 0u) << "not the next block";
    EXPECT_EQ(sink->writeBlocks(13, data.data() + 3 * 512, 3), 1u);
    EXPECT_TRUE(sink->full());
    EXPECT_EQ(sink->writeBlocks(14, data.data() + 4 * 512, 2), 0u);
    EXPECT_EQ(sink->first(), 10u);
    EXPECT_EQ(sink->count(), 4u);
    EXPECT_EQ(memory, blocksFrom(10, 4));
    // A new run starts wherever the next block is.
    sink->bind(memory.data(), 4);
    EXPECT_EQ(sink->writeBlocks(30, data.data(), 3), 3u);
    EXPECT_EQ(sink->first(), 30u);
    EXPECT_EQ(sink->count(), 3u);
}
