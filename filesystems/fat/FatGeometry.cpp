/*
 * Turns a raw FAT boot sector into the volume's geometry, refusing one whose numbers contradict
 * each other or the device. The checks build on one another: type and sector size first, then the
 * areas, then the cluster count derived from them, and last whether the FAT can describe that many
 * clusters.
 */
#include "filesystems/fat/FatGeometry.h"

#include "filesystems/BootAreaChecks.h"
#include "filesystems/fat/FatLayout.h"
#include "runtime/core/Mem.h"

namespace {

// The 32-bit field counts only when the 16-bit one is 0.
[[nodiscard]] u32 totalSectorsOf(const FatBiosParams& bpb) { return bpb.totalSectors16 ? bpb.totalSectors16 : bpb.totalSectors32; }

// Rounds up to whole sectors: 512 entries of 32 bytes fill 32 sectors of 512. No root entries give
// 0.
[[nodiscard]] u32 rootSectorsOf(const FatBiosParams& bpb) {
    return (u32(bpb.rootEntries) * fat::kDirEntrySize + bpb.bytesPerSector - 1) / bpb.bytesPerSector;
}

// The highest cluster number the type can address without meeting its special values.
[[nodiscard]] u64 maxClusterNumber(FatType t) {
    switch (t) {
        case FatType::Fat12: return 0xFF6;
        case FatType::Fat16: return 0xFFF6;
        case FatType::Fat32: return 0x0FFFFFF6;
    }
    // Reached only for a value outside the enumeration; 0 makes geometry refuse any cluster count.
    return 0;
}

}  // namespace

// FAT12 shares the FAT16 tail; FAT32 has its own, with the serial elsewhere.
u32 FatBootCheck::serialOffset(FatType type) {
    return type == FatType::Fat32 ? offsetof(FatBootSector, fat32.serial) : offsetof(FatBootSector, fat16.serial);
}

u32 FatBootCheck::labelOffset(FatType type) {
    return type == FatType::Fat32 ? offsetof(FatBootSector, fat32.label) : offsetof(FatBootSector, fat16.label);
}

// Fills *out only on success and sets *why only on failure; both may be null.
bool FatBootCheck::geometry(const u8* sector, u32 length, u32 deviceSectorSize, u64 deviceSectors,
                            FatGeometry* out, const char** why) {
    const char* dummy = nullptr;
    const char*& reason = why ? *why : dummy;
    BootAreaInfo info;
    if (!checkFatBootArea(sector, length, &info) || info.type > kFsFat32) {
        reason = "No FAT boot sector";
        return false;
    }
    FatBootSector bs;
    Mem::copy(&bs, sector, sizeof bs);
    const FatBiosParams& bpb = bs.bpb;
    if (bpb.bytesPerSector != deviceSectorSize) {
        reason = "FAT sector size differs from the device's";
        return false;
    }
    FatGeometry g;
    g.type = static_cast<FatType>(info.type);
    g.bytesPerSector = bpb.bytesPerSector;
    g.sectorsPerCluster = bpb.sectorsPerCluster;
    g.firstFatSector = bpb.reservedSectors;
    g.fatCount = bpb.fatCount;
    g.fatSize = bpb.fatSize16 ? bpb.fatSize16 : bs.fat32.fatSize32;
    g.rootEntries = bpb.rootEntries;
    g.rootDirSectors = rootSectorsOf(bpb);
    g.totalSectors = totalSectorsOf(bpb);
    g.media = bpb.media;
    if (g.totalSectors > deviceSectors) {
        reason = "FAT total sectors exceed the device";
        return false;
    }
    // Summed in 64 bits, as count times size can exceed 32. Once it is known to lie below
    // totalSectors, narrowing it loses nothing.
    const u64 firstData = u64(g.firstFatSector) + u64(g.fatCount) * g.fatSize + g.rootDirSectors;
    if (g.fatSize == 0 || firstData >= g.totalSectors) {
        reason = "FAT areas do not fit the volume";
        return false;
    }
    g.firstDataSector = u32(firstData);
    // Sectors left over after the last whole cluster are not used: 900 data sectors at 8 per
    // cluster give 112 clusters.
    g.clusterCount = (g.totalSectors - g.firstDataSector) / g.sectorsPerCluster;
    // Clusters are numbered from 2, so the highest number is the count plus 1. FAT12 thus takes at
    // most 4085 clusters.
    if (g.clusterCount == 0 || u64(g.clusterCount) + 1 > maxClusterNumber(g.type)) {
        reason = "FAT cluster count does not fit its type";
        return false;
    }
    // The first two FAT entries stand for no cluster. A FAT of 32 sectors of 512 bytes with 16-bit
    // entries has 8192 entries, enough for 8190 clusters.
    const u64 entries = u64(g.fatSize) * g.bytesPerSector * 8 / g.entryBits();
    if (entries < u64(g.clusterCount) + 2) {
        reason = "FAT too small for its clusters";
        return false;
    }
    if (g.type == FatType::Fat32) {
        const Fat32BootTail& t = bs.fat32;
        g.rootCluster = t.rootCluster;
        // Both sectors must lie in the reserved area before the first FAT; otherwise the field
        // keeps its default and the volume is still accepted.
        if (t.fsInfoSector != 0 && t.fsInfoSector < g.firstFatSector) g.fsInfoSector = t.fsInfoSector;
        if (t.backupBootSector != 0 && t.backupBootSector < g.firstFatSector) g.backupBootSector = t.backupBootSector;
    }
    if (out) *out = g;
    return true;
}
