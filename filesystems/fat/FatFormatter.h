#pragma once
// Layout of a new, empty FAT32 file system.
#include "runtime/core/Types.h"

struct Fat32Layout {
    static constexpr u32 kReservedSectors = 32;
    static constexpr u32 kFatCount = 2;
    static constexpr u32 kRootCluster = 2;
    static constexpr u32 kFsInfoSector = 1;
    static constexpr u32 kBackupBootSector = 6;

    u32 bytesPerSector = 0;
    u32 totalSectors = 0;
    u32 sectorsPerCluster = 0;  // 0: the volume is refused
    u32 fatSize = 0;
    u32 clusterCount = 0;

    [[nodiscard]] u32 firstDataSector() const noexcept { return kReservedSectors + kFatCount * fatSize; }
    // Free clusters of the empty volume (all but the root directory's).
    [[nodiscard]] u32 freeClusters() const noexcept { return clusterCount - 1; }

    // Sectors per cluster for a volume of totalBytes from the published FAT32 size
    // table (counted in 512-byte units); without the FAT32 request the FAT16 table is
    // consulted first, and a volume it covers is refused. 0 when refused.
    [[nodiscard]] static u32 clusterSectors(u64 totalBytes, u32 bytesPerSector, bool fat32);
    // The whole layout for a device; sectorsPerCluster 0 when the volume is refused.
    // Totals beyond 2^32 - 1 sectors are cut to that.
    static Fat32Layout compute(u64 deviceSectors, u32 bytesPerSector, u32 maxSectors, bool fat32);
};
