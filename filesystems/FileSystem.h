#pragma once
// The file-system interface every driver answers (FAT, NTFS, ext, raw), its used-extent
// iterator and the probe that picks the driver for a block device.
#include "engine/base/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Object.h"
#include "runtime/core/String.h"

// File-system type codes.
enum FileSystemType : s32 {
    kFsFat12 = 0,
    kFsFat16 = 1,
    kFsFat32 = 2,
    kFsNtfs = 3,
    kFsExt2 = 4,  // ext2/3/4 without a journal
    kFsExt3 = 5,  // ext2/3/4 with a journal
    kFsNone = -2, // no recognised file system (range and raw file systems)
};

// One run of used sectors, both ends inclusive, in device sectors from the volume start.
// All ones in both fields marks "no extent".
struct SectorExtent {
    static constexpr u64 kNone = ~u64(0);
    u64 first = kNone;
    u64 last = kNone;

    static SectorExtent none() noexcept { return {}; }
    [[nodiscard]] bool isNone() const noexcept { return first == kNone && last == kNone; }
};

// What the boot-area identification learns from a copy of a volume's first sectors.
struct BootAreaInfo {
    static constexpr u32 kMaxVolumeIdBytes = 16;
    u32 type = 0;          // FileSystemType; 4 for every ext volume
    u64 unitCount = 0;     // FAT clusters, NTFS total sectors, ext blocks
    u64 freeUnits = 0;     // ext free blocks; 0 for FAT and NTFS
    u32 unitBytes = 0;     // FAT cluster bytes, NTFS sector bytes, ext block bytes
    Ref<String> label;     // FAT boot-sector label, ext volume name, NTFS empty
    u32 volumeIdCount = 0; // FAT 4, NTFS 8, ext 16
    u8 volumeId[kMaxVolumeIdBytes] = {};
};

// Iteration over the used extents of a volume, in ascending order. rewind must come
// before the first nextUsedExtent; one object serves one iteration at a time.
class SIEVRA_API AreaSource : public virtual Object {
public:
    // The next extent; false (and the none extent in *out) when the iteration is over.
    [[nodiscard]] virtual bool nextUsedExtent(SectorExtent* out) = 0;
    // usedOnly false: the whole volume as one extent; true: only the used extents.
    virtual void rewind(bool usedOnly) = 0;
    // Widest free run bridged when two used runs merge (ext: blocks; FAT, NTFS: sectors).
    [[nodiscard]] virtual u32 getMaxGap() = 0;
    virtual void setMaxGap(u32 units) = 0;
    // Sectors by which the current extent's data moves for a resize to newSectors.
    [[nodiscard]] virtual u64 shiftForSize(u64 newSectors) = 0;
};

class SIEVRA_API FileSystem : public virtual Object {
public:
    [[nodiscard]] virtual bool clearBadBlocks() = 0;
    [[nodiscard]] virtual u64 totalSectors() = 0;
    [[nodiscard]] virtual u64 freeSectors() = 0;
    [[nodiscard]] virtual u32 volumeIdSize() = 0;
    // False, copying nothing, when size does not fit the identifier.
    [[nodiscard]] virtual bool getVolumeId(void* buffer, u32 size) = 0;
    // False unless size equals volumeIdSize().
    [[nodiscard]] virtual bool setVolumeId(const void* buffer, u32 size) = 0;
    // Fills each non-null pointer (sectors); answers whether the volume can be resized.
    [[nodiscard]] virtual bool getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) = 0;
    // Rewrites the file system's own structures for newSectors; the counters let another
    // thread follow the progress.
    [[nodiscard]] virtual bool resize(u64 newSectors, u32* progressDone, u32* progressTotal) = 0;
    virtual s32 getType() = 0;
    [[nodiscard]] virtual Ref<String> getLabel() = 0;

    // The driver that accepts the device, or a raw file system over all of it; never null.
    [[nodiscard]] static Ref<FileSystem> probe(Ref<BlockDev> device);
    // "FAT12", "FAT16", "FAT32", "NTFS", "Ext2", "Ext3"; empty for any other code.
    [[nodiscard]] static Ref<String> typeName(s32 code);
    // FAT, then NTFS, then ext check of a buffer holding a volume's first bytes; true
    // (with *out filled) at the first check that accepts it.
    [[nodiscard]] static bool identifyBootArea(const u8* buffer, u32 length, BootAreaInfo* out);
};
