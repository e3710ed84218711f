#pragma once
// Regions of the one physically contiguous transfer buffer that a task shares with its
// devices. A region is itself a PMem: a device given a region addresses the region's
// bytes from its offset 0, so two devices bound to two halves of one buffer each use
// offsets into their own half.
#include "engine/base/SievraApi.h"
#include "runtime/core/PMem.h"

using BlockBuffer = PMemSlice;

// The region [offset, offset + size) of parent; null when it does not lie inside.
[[nodiscard]] inline Ref<BlockBuffer> makeBlockBuffer(Ref<PMem> parent, u32 offset, u32 size) {
    return PMemSlice::create(std::move(parent), offset, size);
}

// A buffer of size bytes, or, while the platform cannot give that much, of half, a
// quarter, ... of it; null once the size reached 0.
SIEVRA_API Ref<PMem> allocatePMem(u32 size);
