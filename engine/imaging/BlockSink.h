#pragma once
// Receiver of the numbered blocks that a block-stream decoder produces.
#include "engine/imaging/MemStreams.h"
#include "runtime/io/Stream.h"

class BlockSink : public virtual Object {
public:
    // Takes the block's blockSize() bytes from in; false when the sink takes no more
    // (or the bytes could not be read whole).
    [[nodiscard]] virtual bool writeBlock(u64 number, InStrm& in) = 0;
    [[nodiscard]] virtual u32 blockSize() = 0;
    // Takes the count consecutive blocks first, first + 1, ... laid out one after another
    // at data; answers how many it took from the front (fewer: it takes no more now).
    // A sink that can take them in one piece says so here; the default takes them one
    // at a time.
    [[nodiscard]] virtual u32 writeBlocks(u64 first, const u8* data, u32 count) {
        const u32 size = blockSize();
        Ref<MemInStrm> in = MemInStrm::create();
        for (u32 i = 0; i < count; ++i) {
            in->set(data + u64(i) * size, size);
            if (!writeBlock(first + i, *in)) return i;
        }
        return count;
    }
};
