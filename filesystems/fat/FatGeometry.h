#pragma once
// The geometry of a FAT volume as derived from its boot sector, and the boot-sector
// test that classifies a volume as FAT12, FAT16 or FAT32.
#include "runtime/core/Types.h"

enum class FatType : s32 { Fat12 = 0, Fat16 = 1, Fat32 = 2 };

struct FatGeometry {
    FatType type = FatType::Fat12;
    u32 bytesPerSector = 0;
    u32 sectorsPerCluster = 0;
    u32 firstFatSector = 0;  // = reserved sectors
    u32 fatCount = 0;
    u32 fatSize = 0;  // sectors per FAT copy
    u32 rootEntries = 0;
    u32 rootDirSectors = 0;
    u32 firstDataSector = 0;
    u32 totalSectors = 0;
    u32 clusterCount = 0;
    u8 media = 0;
    // FAT32 only (0 when absent or outside the reserved area).
    u32 rootCluster = 0;
    u32 fsInfoSector = 0;
    u32 backupBootSector = 0;

    [[nodiscard]] u32 clusterBytes() const noexcept { return bytesPerSector * sectorsPerCluster; }
    [[nodiscard]] u32 rootDirFirstSector() const noexcept { return firstFatSector + fatCount * fatSize; }
    [[nodiscard]] u64 clusterToSector(u32 cluster) const noexcept {
        return u64(cluster - 2) * sectorsPerCluster + firstDataSector;
    }
    [[nodiscard]] bool isDataCluster(u32 cluster) const noexcept { return cluster >= 2 && cluster <= clusterCount + 1; }
    [[nodiscard]] u32 entryBits() const noexcept { return type == FatType::Fat12 ? 12 : type == FatType::Fat16 ? 16 : 32; }
};

class FatBootCheck {
public:
    // Full geometry for opening a volume on a device of deviceSectors sectors of
    // deviceSectorSize bytes, after the boot-area check accepted the sector. Refuses
    // (false, with why set to a log text) anything whose structures do not fit: a sector
    // size other than the device's, a total beyond the device, a FAT too small for its
    // clusters, cluster numbers that collide with the special entry values.
    [[nodiscard]] static bool geometry(const u8* sector, u32 length, u32 deviceSectorSize, u64 deviceSectors,
                         FatGeometry* out, const char** why);
    // Boot-sector offsets of the serial number and the label for a type.
    [[nodiscard]] static u32 serialOffset(FatType type);
    [[nodiscard]] static u32 labelOffset(FatType type);
};
