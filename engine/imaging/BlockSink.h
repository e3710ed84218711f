#pragma once
// Receiver of the numbered blocks that a block-stream decoder produces.
#include "runtime/io/Stream.h"

class BlockSink : public virtual Object {
public:
    // Takes the block's blockSize() bytes from in; false when the sink takes no more
    // (or the bytes could not be read whole).
    [[nodiscard]] virtual bool writeBlock(u64 number, InStrm& in) = 0;
    [[nodiscard]] virtual u32 blockSize() = 0;
};
