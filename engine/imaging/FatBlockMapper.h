#pragma once
// Displacements of a FAT volume that grows while it is restored: the FAT copies grow
// for the new size, a FAT16 volume past its cluster size's limit becomes FAT32 (reserved
// area of 32 sectors, no fixed root directory), and every later area moves by the sum.
// The layout computed here is the one the FAT resize completes on the target afterwards.
#include "engine/imaging/BlockMapper.h"
#include "filesystems/BootAreaLayouts.h"

class FatBlockMapper : public BlockMapper {
public:
    // bootSector: the volume's first sector (at least 512 bytes). Null unless the
    // boot sector describes a sane FAT volume that newSize makes larger.
    static Ref<BlockMapper> create(u64 newSize, u64 baseSector, const void* bootSector);
    s64 shift(u64 sector) override;

    u32 fatGrowth() const noexcept { return fatGrowth_; }
    u32 reservedGrowth() const noexcept { return reservedGrowth_; }
    u32 newRootEntries() const noexcept { return newRootEntries_; }
    bool becomesFat32() const noexcept { return toFat32_; }

private:
    FatBlockMapper() = default;
    bool load(u64 newSize, u64 baseSector, const FatBootSector& b);
    void planLayout();

    u32 sectorsPerCluster_ = 0;
    u32 fatCount_ = 0;
    u32 reserved_ = 0;
    u32 totalSectors_ = 0;
    u32 sectorsPerFat_ = 0;
    u32 rootEntries_ = 0;
    u32 bytesPerSector_ = 0;
    u32 newSize_ = 0;
    u64 base_ = 0;
    u32 rootDirSectors_ = 0;
    u32 dataStart_ = 0;
    u32 clusters_ = 0;
    u32 fatGrowth_ = 0;
    u32 reservedGrowth_ = 0;
    u32 newRootEntries_ = 0;
    bool toFat32_ = false;
};
