#include "engine/imaging/FatBlockMapper.h"

#include <algorithm>
#include <iterator>

#include "runtime/core/Mem.h"

namespace {

constexpr u32 kFat12Clusters = 4085;
constexpr u32 kFat16Clusters = 65525;
constexpr u32 kFat32Reserved = 32;
constexpr u64 kMaxClusters = 0x10000000;

// Largest size a FAT16 volume keeps per cluster size; at or above it the volume is laid
// out as FAT32. A volume whose cluster size has no row is not grown at all.
struct Fat16Limit {
    u32 sectors;
    u32 sectorsPerCluster;
};
constexpr Fat16Limit kFat16Limits[] = {
    {8400, 0}, {32680, 2}, {262144, 4}, {524288, 8}, {1048576, 16}, {2097152, 32}, {4194304, 64},
};

bool isPowerOfTwoUpTo(u32 v, u32 max) noexcept { return v != 0 && v <= max && (v & (v - 1)) == 0; }

bool validBytesPerSector(u32 v) noexcept { return v == 512 || v == 1024 || v == 2048 || v == 4096; }

}  // namespace

Ref<BlockMapper> FatBlockMapper::create(u64 newSize, u64 baseSector, const void* bootSector) {
    if (!bootSector) return nullptr;
    FatBootSector b;
    Mem::copy(&b, bootSector, sizeof b);
    Ref<FatBlockMapper> m(new FatBlockMapper);
    if (!m->load(newSize, baseSector, b)) return nullptr;
    m->planLayout();
    return m;
}

bool FatBlockMapper::load(u64 newSize, u64 baseSector, const FatBootSector& boot) {
    const FatBiosParams& b = boot.bpb;
    bytesPerSector_ = b.bytesPerSector;
    sectorsPerCluster_ = b.sectorsPerCluster;
    reserved_ = b.reservedSectors;
    fatCount_ = b.fatCount;
    rootEntries_ = b.rootEntries;
    totalSectors_ = b.totalSectors16 ? b.totalSectors16 : b.totalSectors32;
    sectorsPerFat_ = b.fatSize16 ? b.fatSize16 : boot.fat32.fatSize32;
    newSize_ = static_cast<u32>(std::min<u64>(newSize, 0xFFFFFFFF));
    base_ = baseSector;
    if (!validBytesPerSector(bytesPerSector_) || !isPowerOfTwoUpTo(sectorsPerCluster_, 128)) return false;
    if (reserved_ == 0 || fatCount_ == 0 || sectorsPerFat_ == 0) return false;
    if (newSize_ / sectorsPerCluster_ > kMaxClusters) return false;
    if (newSize_ <= totalSectors_) return false;
    const u64 rootSectors = (u64(rootEntries_) * 32 + bytesPerSector_ - 1) / bytesPerSector_;
    const u64 dataStart = u64(reserved_) + u64(fatCount_) * sectorsPerFat_ + rootSectors;
    // A layout whose overhead does not fit the volume is damaged input, not a volume.
    if (dataStart >= totalSectors_) return false;
    rootDirSectors_ = static_cast<u32>(rootSectors);
    dataStart_ = static_cast<u32>(dataStart);
    clusters_ = (totalSectors_ - dataStart_) / sectorsPerCluster_;
    return newSize_ > std::max(reserved_, kFat32Reserved) + rootDirSectors_;
}

void FatBlockMapper::planLayout() {
    newRootEntries_ = rootEntries_;
    if (clusters_ < kFat12Clusters) return;  // FAT12 volumes keep their layout
    bool fat32 = clusters_ >= kFat16Clusters;
    if (!fat32) {
        const Fat16Limit* row = std::find_if(std::begin(kFat16Limits), std::end(kFat16Limits),
                                             [&](const Fat16Limit& r) { return r.sectorsPerCluster == sectorsPerCluster_; });
        // The FAT resize cannot grow a FAT16 volume whose cluster size has no row, so
        // its layout stays as it is; displacing its data would leave it unreadable.
        if (row == std::end(kFat16Limits)) return;
        fat32 = newSize_ >= row->sectors;
    }
    const u64 perSectorBase = 256 * u64(sectorsPerCluster_) + fatCount_;
    u64 newSectorsPerFat;
    if (fat32) {
        // A FAT16 volume that becomes FAT32 gets the FAT32 reserved area; a FAT32 volume
        // keeps its own, as the FAT resize keeps it.
        toFat32_ = clusters_ < kFat16Clusters;
        reservedGrowth_ = toFat32_ && reserved_ < kFat32Reserved ? kFat32Reserved - reserved_ : 0;
        newRootEntries_ = 0;
        const u64 r = u64(reserved_) + reservedGrowth_;
        const u64 d = perSectorBase / 2;
        newSectorsPerFat = (newSize_ - r + d - 1) / d;
    } else {
        const u64 d = perSectorBase;
        newSectorsPerFat = (newSize_ - reserved_ - rootDirSectors_ + d - 1) / d;
    }
    fatGrowth_ = static_cast<u32>(newSectorsPerFat - sectorsPerFat_);
}

s64 FatBlockMapper::shift(u64 sector) {
    const u64 clamped = std::min<u64>(sector, 0xFFFFFFFF);
    if (clamped < base_) return 0;
    const u64 s = clamped - base_;
    const s64 growth = static_cast<s32>(fatGrowth_);
    const s64 reservedGrowth = reservedGrowth_;
    if (s < reserved_) return 0;
    const u64 fatEnd = u64(reserved_) + u64(fatCount_) * sectorsPerFat_;
    if (s < fatEnd) {
        const u64 k = (s - reserved_) / sectorsPerFat_;
        return static_cast<s64>(k) * growth + reservedGrowth;
    }
    // The fixed root directory that a FAT32 layout drops, in the volume's own sectors.
    const s64 removed = static_cast<s64>((u64(rootEntries_ - newRootEntries_) * 32 + bytesPerSector_ - 1) / bytesPerSector_);
    return s64(fatCount_) * growth - removed + reservedGrowth;
}
