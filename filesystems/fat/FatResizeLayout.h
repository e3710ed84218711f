#pragma once
// The layout a FAT volume takes when it grows: one computation serves the displacement
// of the copied areas, the resize itself and the size limits, so they always agree.
//
// A FAT16 volume stays FAT16 while the grown FAT16 layout has at most 65524 clusters and
// becomes FAT32 (32 reserved sectors at least, no fixed root area) only when the FAT32
// layout gives at least 65525 clusters; other systems tell the types apart by that count
// alone. FAT12 volumes are never resized.
#include "filesystems/fat/FatGeometry.h"

struct FatResizeLayout {
    FatType type = FatType::Fat12;
    u32 reserved = 0;
    u32 fatSize = 0;         // sectors per FAT copy
    u32 rootDirSectors = 0;  // the fixed root area (FAT16 only)
    u32 firstDataSector = 0;
    u32 clusterCount = 0;

    [[nodiscard]] bool converts(const FatGeometry& from) const noexcept { return from.type == FatType::Fat16 && type == FatType::Fat32; }
};

class FatResizePlan {
public:
    static constexpr u32 kMaxFat16Clusters = 65524;
    static constexpr u32 kMinFat32Clusters = 65525;
    static constexpr u32 kMaxFat32Clusters = 0x0FFFFFF5;
    static constexpr u32 kFat32MinReserved = 32;

    // The layout of the volume grown to newSectors; false when it cannot grow to that size
    // (not larger than now, FAT12, too large, or a size that neither type can take).
    [[nodiscard]] static bool layoutFor(const FatGeometry& geo, u64 newSectors, FatResizeLayout* out);
    // Sectors by which the content at sector (of the old layout) moves when the volume
    // grows to newSectors; 0 when it does not grow.
    [[nodiscard]] static u64 shiftForSize(const FatGeometry& geo, u64 newSectors, u64 sector);

    // The largest size (sectors) layoutFor can take: the 32-bit total and the cluster
    // count bound it. Sizes just above a FAT16 volume's own limit that neither type can
    // take lie below it; layoutFor tells them.
    [[nodiscard]] static u64 largestSize(const FatGeometry& geo);

private:
    static FatResizeLayout layoutOf(FatType type, const FatGeometry& geo, u32 reserved, u32 rootDirSectors,
                                    u64 newSectors);
};
