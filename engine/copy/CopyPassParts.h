#pragma once
// What the copy and verification passes keep between two chunks: the chunk itself and
// the device workers.
#include <vector>

#include "engine/AsyncBlockDev.h"
#include "engine/copy/MultiSievraTaskSkip.h"

struct MultiSievraTaskSkip::Chunk {
    u64 lba = 0;
    u32 n = 0;    // sectors; 0 before the first chunk
    u32 off = 0;  // byte offset of the buffer half
    const CopyRange* range = nullptr;
    [[nodiscard]] u64 shift(u32 t) const noexcept { return range ? range->shift(t) : 0; }
};

struct MultiSievraTaskSkip::Workers {
    Ref<AsyncBlockDev> source;
    std::vector<Ref<AsyncBlockDev>> targets;  // null for a target that takes no part
};
