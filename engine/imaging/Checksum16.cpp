/*
 * Sums the words in 64 bits, folds the carries back in and complements: 0xFFFF + 0x0002 = 0x10001
 * folds to 2, giving 0xFFFD.
 */
#include "engine/imaging/Checksum16.h"

#include "runtime/core/Mem.h"

[[nodiscard]] u16 checksum16(const void* words, u32 count) noexcept {
    const u8* p = static_cast<const u8*>(words);
    u64 sum = 0;
    for (u32 i = 0; i < count; ++i) sum += le16(p + 2 * i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<u16>(~sum);
}
