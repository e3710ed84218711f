#pragma once
// The allocation table at the start of a DMA pool's window (DmaPool::kTableBytes long):
// a header, then the handed-out buffers sorted by offset.
#include <cstddef>

#include "runtime/core/Types.h"

namespace dmapool {

constexpr u32 kMagic = 0x4C4F4F50;  // "POOL"
constexpr u32 kVersion = 1;
constexpr u32 kHolders = 6;

struct PoolHeader {
    u32 magic;
    u32 version;
    u64 windowSize;
    u32 nextId;  // the next buffer's handle; never 0
    u32 count;   // entries in use
    u8 reserved[8];
};
static_assert(offsetof(PoolHeader, windowSize) == 8);
static_assert(offsetof(PoolHeader, count) == 20);
static_assert(sizeof(PoolHeader) == 32);

struct PoolEntry {
    u32 id;  // the buffer's handle
    u32 reserved;
    u64 offset;  // from the window's start
    u64 size;
    s32 holders[kHolders];  // process ids, 0 for a free slot
};
static_assert(offsetof(PoolEntry, offset) == 8);
static_assert(offsetof(PoolEntry, holders) == 24);
static_assert(sizeof(PoolEntry) == 48);

}  // namespace dmapool
