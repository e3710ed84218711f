#pragma once
// Byte layout of block streams: sync records and run headers.
//
// stream = { sync record, { run } } ..., end record
// run    = u32 count, then count blocks numbered on from the last sync record
#include <cstddef>

#include "runtime/core/Types.h"

namespace blockstream {

inline constexpr char kTag[12] = {'B', 'L', 'O', 'C', 'K', 'S', '0', '.', '0', '.', '0', '1'};
// Block number of the end record.
inline constexpr u64 kEndBlock = ~u64(0);
// A sync record precedes every block whose distance from its extent's first block is a
// multiple of this; no run crosses such a point.
inline constexpr u64 kSyncInterval = 0x10000;

struct __attribute__((packed)) SyncRecord {
    char tag[12];
    u64 block;  // next block, relative to the stream's start; kEndBlock ends the stream
    u16 check;  // checksum16 over the record's 11 words with this field 0
};
static_assert(sizeof(SyncRecord) == 22);
static_assert(offsetof(SyncRecord, tag) == 0);
static_assert(offsetof(SyncRecord, block) == 12);
static_assert(offsetof(SyncRecord, check) == 20);

inline constexpr u32 kSyncBytes = sizeof(SyncRecord);
inline constexpr u32 kSyncWords = kSyncBytes / 2;
inline constexpr u32 kCountBytes = 4;

// Fills a sync record for block (kEndBlock for the end record) with its check word.
void makeSync(SyncRecord& r, u64 block) noexcept;
// Whether the 22 bytes at p carry the tag and a valid check word.
[[nodiscard]] bool isValidSync(const void* p) noexcept;

}  // namespace blockstream
