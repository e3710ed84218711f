#pragma once
// Growing a copied FAT volume in place, after the copy placed every area where the new
// layout wants it (FatResizePlan::shiftForSize): the new tails of the FAT copies are
// cleared and the boot sector rewritten; a FAT16 volume that outgrows its type becomes
// FAT32 with a FAT of 32-bit entries, an FSInfo sector and its root directory moved
// into a cluster chain. No cluster moves and cluster numbers stay as they are.
//
// The resize works on the volume's device. A volume that grew within its type answers
// with its new layout afterwards; one converted to FAT32 still describes the FAT16
// volume it was and is to be reopened before further use.
#include "filesystems/fat/FatResizeLayout.h"
#include "filesystems/fat/FatVolume.h"

class SIEVRA_API FatResize {
public:
    static constexpr u32 kPieceSectors = 256;  // FAT areas are written in pieces this large

    // False, with nothing written, for a size the volume cannot grow to; false too when
    // a write failed. The progress counters (may be null) follow the FAT writes.
    [[nodiscard]] static bool resize(FatVolume& volume, u64 newSectors, u32* progressDone, u32* progressTotal);

private:
    FatResize(FatVolume& volume, u64 newSectors, const FatResizeLayout& layout, u32* done, u32* total);
    [[nodiscard]] bool grow();
    [[nodiscard]] bool convert();
    // Clears copy k's entries from firstEntry on, up to the end of the new FAT copy.
    [[nodiscard]] bool clearFatTail(u32 copy, u32 firstEntry);
    [[nodiscard]] bool writeZeros(u64 first, u64 count);
    [[nodiscard]] bool writeSectors(u64 first, u32 count, const u8* data);
    [[nodiscard]] bool readSectors(u64 first, u32 count, std::vector<u8>& out);
    [[nodiscard]] bool writeBootSector(const std::vector<u8>& sector, bool withBackup);
    [[nodiscard]] bool updateFsInfo(u32 freeClusters);
    [[nodiscard]] u32 newFreeClusters() const;
    // The old FAT16 entries as FAT32 entries, with the root directory's new chain.
    std::vector<u32> convertedFat(const std::vector<u8>& oldFat, u32 rootClusters, u32* rootFirst, u32* freeCount) const;
    void convertBootSector(std::vector<u8>& boot, u32 rootCluster) const;
    void advance(u64 sectors);

    const u64 newSectors_;
    FatVolume& volume_;
    Ref<BlockDev> device_;
    const FatGeometry geo_;
    const FatResizeLayout layout_;
    u32* done_;
    u32* total_;
    u64 freeBefore_;
    u64 progress_ = 0;
};
