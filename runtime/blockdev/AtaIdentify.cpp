/*
 * Fills the 512-byte IDENTIFY block from a parameter set and converts its byte-swapped text fields
 * in both directions. build clears the block, settles the geometry, writes the words that depend
 * on it, and computes the checksum last because it covers the bytes before it.
 */
#include "runtime/blockdev/AtaIdentify.h"

#include <algorithm>

#include "runtime/core/Mem.h"

namespace {
constexpr u32 kDefaultHeads = 16;
constexpr u32 kDefaultSectorsPerTrack = 63;
constexpr u32 kMaxCylinders = 16383;
constexpr u64 kLba28Max = 0x0FFFFFFF;
}  // namespace

void AtaIdentify::putText(u8* field, size_t n, std::string_view text) {
    Mem::fill(field, ' ', n);
    const size_t len = std::min(n, text.size());
    // XOR with 1 swaps the bytes of each word: "AB" is stored as 'B', 'A'. n must be even, because
    // the last character of a full text would otherwise land at field[n].
    for (size_t i = 0; i < len; ++i) field[i ^ 1] = static_cast<u8>(text[i]);
}

Ref<String> AtaIdentify::text(const u8* field, size_t n) {
    std::string s(n, ' ');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i ^ 1) < n ? field[i ^ 1] : ' ');
    return String::create(s)->trimmed();
}

void AtaIdentify::build(const AtaIdentifyParams& p, AtaIdentifyData& d) {
    Mem::fill(&d, 0, sizeof d);
    const u32 heads = p.heads ? p.heads : kDefaultHeads;
    const u32 spt = p.sectorsPerTrack ? p.sectorsPerTrack : kDefaultSectorsPerTrack;
    u32 cyl = p.cylinders;
    // With 1008 sectors per cylinder, 2097152 sectors give 2080 cylinders; the clamp keeps tiny
    // disks at 1 and large ones at 16383.
    if (!cyl) cyl = static_cast<u32>(std::clamp<u64>(p.sectors / (u64(heads) * spt), 1, kMaxCylinders));

    d.generalConfig = 0x0040;  // fixed device
    d.cylinders = static_cast<u16>(cyl);
    d.heads = static_cast<u16>(heads);
    d.sectorsPerTrack = static_cast<u16>(spt);
    putText(d.serial, sizeof d.serial, sv(p.serial));
    if (p.cacheSize) {
        d.bufferType = 3;
        d.bufferSize512 = static_cast<u16>(std::min<u32>(p.cacheSize / 512, 0xFFFF));
    }
    putText(d.firmware, sizeof d.firmware, sv(p.firmware));
    putText(d.model, sizeof d.model, sv(p.model));
    d.multipleMax = 0x8010;
    d.capabilities = 0x0300;
    d.fieldValidity = 0x0007;
    d.currentCylinders = d.cylinders;
    d.currentHeads = d.heads;
    d.currentSectorsPerTrack = d.sectorsPerTrack;
    // Uses the stored 16-bit fields, so the capacity agrees with the reported geometry: 16383 * 16
    // * 63 = 0xFBFC10 splits into 0xFC10 and 0x00FB.
    const u32 chs = u32(d.cylinders) * d.heads * d.sectorsPerTrack;
    d.currentCapacity[0] = static_cast<u16>(chs);
    d.currentCapacity[1] = static_cast<u16>(chs >> 16);
    const u32 lba28 = static_cast<u32>(std::min(p.sectors, kLba28Max));
    d.lba28Sectors[0] = static_cast<u16>(lba28);
    d.lba28Sectors[1] = static_cast<u16>(lba28 >> 16);
    d.majorVersion = 0x00F0;
    d.commandSet2 = 0x4400;
    d.enabled2 = 0x0400;
    d.enabledDefault = 0x4000;
    for (int i = 0; i < 4; ++i) d.lba48Sectors[i] = static_cast<u16>(p.sectors >> (16 * i));

    // Integrity word: signature 0xA5 and a checksum that makes all 512 bytes sum to 0.
    d.integrity = 0x00A5;
    const u8* b = reinterpret_cast<const u8*>(&d);
    u8 sum = 0;
    for (size_t i = 0; i < 511; ++i) sum = static_cast<u8>(sum + b[i]);
    // The sum already includes 0xA5. A sum of 0x30 gives checksum 0xD0, and the two wrap to 0.
    d.integrity = static_cast<u16>(0xA5 | (u8(-sum) << 8));
}
