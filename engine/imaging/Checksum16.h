#pragma once
// The 16-bit check word of block-stream sync records: the one's complement of the
// 32-bit sum of little-endian 16-bit words, folded to 16 bits.
//
// The fold repeats while a carry is left (end-around carry). A single fold (s + (s >> 16))
// loses the carry when the low half is near 0xFFFF, and then a record the writer made
// fails the reader's check (for example the sync record of block 0x8F93).
#include "runtime/core/Types.h"

// words points to count little-endian 16-bit words (any alignment).
[[nodiscard]] u16 checksum16(const void* words, u32 count) noexcept;
