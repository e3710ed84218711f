#pragma once
// LZNT1, the compression of NTFS compressed attributes. A compression unit is 16
// clusters; its data is a sequence of chunks, each decompressing to 4096 bytes, with a
// 16-bit header (bits 0-11: chunk data size - 1, bits 12-14: signature 3, bit 15: the
// chunk is compressed; a raw chunk holds its bytes plainly).
#include "runtime/core/Types.h"

namespace ntfs {

constexpr u32 kLznt1ChunkBytes = 4096;
constexpr u32 kCompressionUnitClusters = 16;

// Decompresses in[0 .. inBytes) into out[0 .. outBytes); output that the data does not
// reach is zero. False when the data is damaged (a back-reference before the start of
// its chunk, a chunk running past the input); the output is then decoded up to the
// damage and zero behind it. Never reads or writes outside the two buffers.
[[nodiscard]] bool lznt1DecompressBuffer(const u8* in, u32 inBytes, u8* out, u32 outBytes);

// One unit in place: the buffer of 16 x clusterBytes holds the compressed unit on entry
// and the 16 decompressed clusters on return. False for damaged data (see above).
[[nodiscard]] bool lznt1Decompress(u8* unit, u32 clusterBytes);

// One unit in place: the buffer holds 16 plain clusters on entry. Answers the clusters
// the compressed form occupies at the start of the buffer (the rest of its last 4096
// bytes zero), or 16 when compression would fill 15 clusters or more (the buffer is then
// unchanged and the unit is stored plain).
[[nodiscard]] u32 lznt1Compress(u8* unit, u32 clusterBytes);

// The split of a back-reference token at chunk position p (p >= 1): the number of
// length bits (12 down to 4).
[[nodiscard]] u32 lznt1LengthBits(u32 p);

} // namespace ntfs
