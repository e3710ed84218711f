#pragma once
// CHS geometry of a disk and the conversions between LBA and cylinder/head/sector.
#include "runtime/core/Types.h"

struct DiskGeometry {
    // Used wherever a geometry is unknown or unusable (a head or sector count of 0).
    static constexpr u32 kFallbackHeads = 16;
    static constexpr u32 kFallbackSectorsPerTrack = 63;

    u32 sectorsPerTrack = kFallbackSectorsPerTrack;
    u32 cylinders = 1;
    u32 heads = kFallbackHeads;

    // This geometry, or the fallback 16 heads / 63 sectors when either count is 0 or
    // their product does not fit 32 bits, so no conversion ever divides by zero.
    DiskGeometry usable() const noexcept {
        const u64 product = u64(heads) * sectorsPerTrack;
        if (product == 0 || product > 0xFFFFFFFFu) return DiskGeometry{kFallbackSectorsPerTrack, cylinders, kFallbackHeads};
        return *this;
    }
    [[nodiscard]] u32 sectorsPerCylinder() const noexcept {
        const DiskGeometry g = usable();
        return g.heads * g.sectorsPerTrack;
    }

    // An lba above 32 bits counts as 0xFFFFFFFF.
    [[nodiscard]] u32 lbaToCylinder(u64 lba) const noexcept {
        if (lba > 0xFFFFFFFFu) lba = 0xFFFFFFFFu;
        return static_cast<u32>(lba / sectorsPerCylinder());
    }
    [[nodiscard]] u32 lbaToHead(u64 lba) const noexcept {
        return static_cast<u32>((lba % sectorsPerCylinder()) / usable().sectorsPerTrack);
    }
    [[nodiscard]] u32 lbaToSector(u64 lba) const noexcept {
        return static_cast<u32>((lba % sectorsPerCylinder()) % usable().sectorsPerTrack + 1);
    }
};

// Packing of CHS triples into the three bytes of a partition table entry.
namespace Chs {
inline constexpr u32 kMaxCylinder = 1023;

// Packs cylinder, head and sector; only the low 10 bits of the cylinder fit.
inline void pack(u8 out[3], u32 cylinder, u32 head, u32 sector) noexcept {
    out[0] = static_cast<u8>(head);
    out[1] = static_cast<u8>((sector & 0x3F) | ((cylinder >> 2) & 0xC0));
    out[2] = static_cast<u8>(cylinder);
}
// The 24-bit little-endian value of three packed bytes (compared with LBA markers).
[[nodiscard]] inline u32 packedValue(const u8 in[3]) noexcept { return u32(in[0]) | u32(in[1]) << 8 | u32(in[2]) << 16; }
[[nodiscard]] inline u32 head(const u8 in[3]) noexcept { return in[0]; }
[[nodiscard]] inline u32 sector(const u8 in[3]) noexcept { return in[1] & 0x3Fu; }
[[nodiscard]] inline u32 cylinder(const u8 in[3]) noexcept { return in[2] | (u32(in[1] & 0xC0) << 2); }

// The CHS bytes of lba; past cylinder 1023 the LBA-only marker FF FF FF.
inline void packOrMarker(u8 out[3], u64 lba, const DiskGeometry& g) noexcept {
    if (lba > 0xFFFFFFFFu || g.lbaToCylinder(lba) > kMaxCylinder) {
        out[0] = out[1] = out[2] = 0xFF;
        return;
    }
    pack(out, g.lbaToCylinder(lba), g.lbaToHead(lba), g.lbaToSector(lba));
}
// The CHS bytes of lba; past cylinder 1023 the last addressable sector
// (cylinder 1023, last head, last sector of the track).
inline void packClamped(u8 out[3], u64 lba, const DiskGeometry& g) noexcept {
    const DiskGeometry u = g.usable();
    if (lba > 0xFFFFFFFFu || u.lbaToCylinder(lba) > kMaxCylinder) {
        pack(out, kMaxCylinder, u.heads - 1, u.sectorsPerTrack);
        return;
    }
    pack(out, u.lbaToCylinder(lba), u.lbaToHead(lba), u.lbaToSector(lba));
}
}  // namespace Chs
