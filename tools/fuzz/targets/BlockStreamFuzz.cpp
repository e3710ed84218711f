// The block stream decoder over any bytes: it must reach the same blocks whether the
// stream arrives whole or in small pieces.
#include <map>
#include <vector>

#include "engine/imaging/BlockSink.h"
#include "engine/imaging/BlockStreamDecoder.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

namespace {
class CollectSink : public BlockSink {
public:
    explicit CollectSink(u32 size) : size_(size) {}
    bool writeBlock(u64 number, InStrm& in) override {
        // Bounds the memory at 4096 kept blocks. The map counts distinct numbers, so a repeated
        // number replaces its block and adds nothing to the count.
        if (blocks.size() >= 4096) return false;
        std::vector<u8> b(size_);
        if (in.read(b.data(), size_) != size_) return false;
        blocks[number] = std::move(b);
        return true;
    }
    u32 blockSize() override { return size_; }
    std::map<u64, std::vector<u8>> blocks;

private:
    u32 size_;
};

struct Outcome {
    std::map<u64, std::vector<u8>> blocks;
    bool ended, damaged;
};

// Feeds the stream in steps of piece bytes, the last step taking what is left, and stops at the
// first write not accepted in full.
Outcome decode(const u8* data, size_t size, u32 blockSize, size_t piece) {
    auto sink = makeRef<CollectSink>(blockSize);
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, sink);
    for (size_t at = 0; at < size; at += piece) {
        const u32 n = u32(size - at < piece ? size - at : piece);
        if (dec->write(data + at, n) != n) break;
    }
    return {sink->blocks, dec->ended(), dec->damaged()};
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    if (size < 1) return 0;
    const u32 blockSize = (data[0] & 1) ? 4096 : 512;
    // Bit 0 of the first byte chose the block size; the upper seven bits give pieces of 1 to 128
    // bytes, so 0x07 means 4096-byte blocks in pieces of 4.
    const size_t piece = 1 + data[0] / 2;
    // A piece of size bytes exceeds the size - 1 bytes of stream, so everything goes in one write,
    // and an empty stream makes no write.
    const Outcome whole = decode(data + 1, size - 1, blockSize, size);
    const Outcome split = decode(data + 1, size - 1, blockSize, piece);
    if (whole.ended != split.ended || whole.damaged != split.damaged) fuzzFail("the split stream ended otherwise");
    if (whole.blocks != split.blocks) fuzzFail("the split stream gave other blocks");
    return 0;
}
