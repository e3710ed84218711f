#include "filesystems/fat/FatResizeLayout.h"

#include <algorithm>

namespace {

[[nodiscard]] u32 entryBytes(FatType type) { return type == FatType::Fat32 ? 4 : 2; }

}  // namespace

FatResizeLayout FatResizePlan::layoutOf(FatType type, const FatGeometry& geo, u32 reserved, u32 rootDirSectors,
                                        u64 newSectors) {
    FatResizeLayout l;
    l.type = type;
    l.reserved = reserved;
    l.rootDirSectors = rootDirSectors;
    const u64 spc = geo.sectorsPerCluster, fats = geo.fatCount, ss = geo.bytesPerSector;
    const u64 overhead = u64(reserved) + rootDirSectors;
    if (newSectors <= overhead + fats) return l;
    // The published FAT size formula (written for 512-byte sectors: 256 = 512 / 2).
    u64 divisor = ss / 2 * spc + fats;
    if (type == FatType::Fat32) divisor /= 2;
    // A FAT larger than the formula asks for (as formatters that align the data area
    // make it) keeps its size: the copied FAT is not cut.
    u64 fat = std::max<u64>((newSectors - overhead + divisor - 1) / divisor, geo.fatSize);
    // Never smaller than its clusters need.
    auto clustersWith = [&](u64 f) { return newSectors > overhead + fats * f ? (newSectors - overhead - fats * f) / spc : 0; };
    while ((clustersWith(fat) + 2) * entryBytes(type) > fat * ss) ++fat;
    const u64 clusters = clustersWith(fat);
    if (fat > 0xFFFFFFFFull || clusters > 0xFFFFFFFFull) return l;
    l.fatSize = u32(fat);
    l.firstDataSector = u32(overhead + fats * fat);
    l.clusterCount = u32(clusters);
    return l;
}

bool FatResizePlan::layoutFor(const FatGeometry& geo, u64 newSectors, FatResizeLayout* out) {
    if (newSectors <= geo.totalSectors || newSectors > 0xFFFFFFFFull || geo.sectorsPerCluster == 0) return false;
    if (newSectors / geo.sectorsPerCluster > 0x10000000) return false;
    FatResizeLayout l;
    switch (geo.type) {
        case FatType::Fat12: return false;
        case FatType::Fat16:
            l = layoutOf(FatType::Fat16, geo, geo.firstFatSector, geo.rootDirSectors, newSectors);
            if (l.clusterCount > kMaxFat16Clusters || l.fatSize > 0xFFFF) {
                l = layoutOf(FatType::Fat32, geo, std::max(geo.firstFatSector, kFat32MinReserved), 0, newSectors);
                if (l.clusterCount < kMinFat32Clusters) return false;
            }
            break;
        case FatType::Fat32:
            l = layoutOf(FatType::Fat32, geo, geo.firstFatSector, 0, newSectors);
            break;
    }
    // Data never moves towards the volume start and no cluster is lost.
    if (l.clusterCount < geo.clusterCount || l.clusterCount > kMaxFat32Clusters || l.fatSize < geo.fatSize ||
        l.firstDataSector < geo.firstDataSector)
        return false;
    if (out) *out = l;
    return true;
}

u64 FatResizePlan::shiftForSize(const FatGeometry& geo, u64 newSectors, u64 sector) {
    FatResizeLayout l;
    if (!layoutFor(geo, newSectors, &l) || sector < geo.firstFatSector) return 0;
    const u64 grow = l.reserved - geo.firstFatSector;
    const u64 fatGrowth = l.fatSize - geo.fatSize;
    const u64 copy = (sector - geo.firstFatSector) / geo.fatSize;
    if (copy < geo.fatCount) return grow + fatGrowth * copy;
    // The root area, the data area and whatever follows: a vanished fixed root area
    // (conversion) pulls the data area forward by its size.
    const u64 removed = geo.rootDirSectors - l.rootDirSectors;
    return grow + fatGrowth * geo.fatCount - removed;
}

u64 FatResizePlan::largestSize(const FatGeometry& geo) {
    if (geo.type == FatType::Fat12) return geo.totalSectors;
    const u64 byClusters = u64(geo.sectorsPerCluster) * kMaxFat32Clusters + geo.firstDataSector;
    return std::min<u64>({byClusters, u64(geo.sectorsPerCluster) * 0x10000000 + geo.sectorsPerCluster - 1,
                          0xFFFFFFFFull});
}
