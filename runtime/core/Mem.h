/*
 * Wraps the C memory calls so that a length of 0 touches neither pointer, and reads or writes
 * fixed-width fields at unaligned addresses.
 */
#pragma once
// Memory copy, fill and compare.
#include <cstring>

#include "runtime/core/Types.h"

struct Mem {
    // memmove, so the two ranges may overlap.
    static void copy(void* dst, const void* src, size_t n) noexcept { if (n) std::memmove(dst, src, n); }
    static void fill(void* dst, u8 value, size_t n) noexcept { if (n) std::memset(dst, value, n); }
    static int compare(const void* a, const void* b, size_t n) noexcept { return n ? std::memcmp(a, b, n) : 0; }
};

// Little-endian field access for on-disk and on-wire layouts.
inline u16 le16(const void* p) noexcept { u16 v; std::memcpy(&v, p, 2); return v; }
inline u32 le32(const void* p) noexcept { u32 v; std::memcpy(&v, p, 4); return v; }
inline u64 le64(const void* p) noexcept { u64 v; std::memcpy(&v, p, 8); return v; }
inline void putLe16(void* p, u16 v) noexcept { std::memcpy(p, &v, 2); }
inline void putLe32(void* p, u32 v) noexcept { std::memcpy(p, &v, 4); }
inline void putLe64(void* p, u64 v) noexcept { std::memcpy(p, &v, 8); }
// The field helpers copy bytes unswapped: 34 12 in memory reads as 0x1234 only on such a host.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the runtime assumes a little-endian host");
