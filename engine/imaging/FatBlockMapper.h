#pragma once
// Displacements of a FAT volume that grows while it is restored: the FAT copies grow
// for the new size, a FAT16 volume that outgrows its type becomes FAT32 (a reserved
// area of 32 sectors, no fixed root directory), and every later area moves by the sum.
// The grown layout is the FAT driver's own resize plan, so the sectors land exactly
// where the FAT resize that completes the target afterwards expects them.
#include "engine/imaging/BlockMapper.h"
#include "filesystems/fat/FatResizeLayout.h"

class FatBlockMapper : public BlockMapper {
public:
    // bootSector: the volume's first sector (at least 512 bytes). Null unless it is the
    // boot sector of a sane FAT volume that the FAT resize can grow to newSize.
    [[nodiscard]] static Ref<BlockMapper> create(u64 newSize, u64 baseSector, const void* bootSector);
    // sector: on the source, from before the volume's first sector (baseSector) on.
    s64 shift(u64 sector) override;

    const FatGeometry& geometry() const noexcept { return geometry_; }
    const FatResizeLayout& grownLayout() const noexcept { return grown_; }

private:
    FatBlockMapper(const FatGeometry& g, const FatResizeLayout& grown, u64 newSize, u64 base)
        : geometry_(g), grown_(grown), newSize_(newSize), base_(base) {}

    FatGeometry geometry_;
    FatResizeLayout grown_;
    u64 newSize_;
    u64 base_;
};
