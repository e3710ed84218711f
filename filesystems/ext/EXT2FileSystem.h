#pragma once
// Reader of ext2/3/4 volumes in the classic layout (32-byte group descriptors, block
// maps, no extents): size, free space, label, UUID and the used blocks from the block
// bitmaps, less the blocks of the bad-block inode. Its only write is a new UUID. Resizing
// is left to the outside resizer program, which runResize2fs starts and follows.
#include <algorithm>
#include <vector>

#include "filesystems/BasicFileSystem.h"
#include "filesystems/ext/ExtBlockRuns.h"
#include "filesystems/ext/ExtLayout.h"

class SIEVRA_API EXT2FileSystem : public virtual AreaSource, public virtual FileSystem {
public:
    static constexpr u32 kDefaultMaxGap = 256;  // blocks
    static constexpr u64 kMaxSectors = 0x00000FFFFFFFF000ull;
    // Largest progress total, so that a percentage times the total fits 32 bits.
    static constexpr u32 kMaxProgressTotal = 42949672;

    // Null when the volume is refused or unreadable.
    [[nodiscard]] static Ref<EXT2FileSystem> create(Ref<BlockDev> device);
    [[nodiscard]] static bool checkMountable(const u8* buffer, u32 length, BootAreaInfo* out);

    // Starts the outside resizer on the named block device for the volume at
    // offsetSectors and follows its progress; true only when the resizer reported
    // success. A null name, or a resizer that cannot be started, gives false.
    [[nodiscard]] static bool runResize2fs(u64 newSectors, u32* progressDone, u32* progressTotal, Ref<String> deviceName,
                             u64 offsetSectors);

    // FileSystem
    [[nodiscard]] bool clearBadBlocks() override { return false; }
    [[nodiscard]] u64 totalSectors() override { return blockToSector(blocksCount_); }
    // A damaged superblock can claim more free blocks than the volume has.
    [[nodiscard]] u64 freeSectors() override { return blockToSector(freeBlocks_ < blocksCount_ ? freeBlocks_ : blocksCount_); }
    [[nodiscard]] u32 volumeIdSize() override { return 16; }
    [[nodiscard]] bool getVolumeId(void* buffer, u32 size) override;
    [[nodiscard]] bool setVolumeId(const void* buffer, u32 size) override;
    [[nodiscard]] bool getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
    [[nodiscard]] bool resize(u64 newSectors, u32* progressDone, u32* progressTotal) override;
    s32 getType() override;
    [[nodiscard]] Ref<String> getLabel() override;

    // AreaSource
    [[nodiscard]] bool nextUsedExtent(SectorExtent* out) override;
    void rewind(bool usedOnly) override;
    [[nodiscard]] u32 getMaxGap() override { return maxGap_; }
    void setMaxGap(u32 units) override { maxGap_ = units; }
    [[nodiscard]] u64 shiftForSize(u64) override { return 0; }

    [[nodiscard]] u64 blockToSector(u64 block) const noexcept { return block * blockSize_ / sectorSize_; }
    [[nodiscard]] u32 blockSize() const noexcept { return blockSize_; }
    [[nodiscard]] u64 blocksCount() const noexcept { return blocksCount_; }
    [[nodiscard]] u32 groupCount() const noexcept { return u32(groups_.size()); }
    const ExtBlockRuns& badBlocks() const noexcept { return badBlocks_; }

private:
    struct Group {
        u64 bitmapBlock = 0;
        u64 inodeBitmapBlock = 0;
        u64 inodeTableBlock = 0;
        bool bitmapUnset = false;  // flagged as never initialised: no valid bitmap
    };
    enum class GroupResult { Runs, Unreadable };

    EXT2FileSystem(Ref<BlockDev> device, const ExtSuperblock& sb);
    // Refuses geometry that would make the reader misread or overrun (log line).
    [[nodiscard]] static bool saneGeometry(const ExtSuperblock& sb, u32 sectorSize, u64 deviceSectors);
    [[nodiscard]] bool readGroupTable();
    [[nodiscard]] bool readBlock(u64 block, std::vector<u8>& out);
    // The blocks listed in the inode's block map (direct and indirect), in map order.
    ExtBlockRuns readInode(u32 index);
    void addBlockList(ExtBlockRuns& runs, const u32* numbers, u32 count, u32 level, u64& budget);
    GroupResult analyzeBlockGroup(u32 g);
    // A block group's own metadata, which its bitmap must mark used: block bitmap, inode
    // bitmap, inode table, and in groups with a superblock copy that copy and the group
    // descriptor table behind it.
    struct Metadata {
        const char* what;
        u64 first;
        u64 count;
    };
    std::vector<Metadata> groupMetadata(u32 g) const;
    [[nodiscard]] bool hasSuperblockCopy(u32 g) const;
    // Whether the descriptor places the metadata inside the group and the bitmap marks
    // it used; false with a log line (the group is then taken whole).
    [[nodiscard]] bool metadataInsideGroup(u32 g, const std::vector<Metadata>& meta) const;
    [[nodiscard]] bool bitmapMarksMetadata(u32 g, const std::vector<Metadata>& meta, const u8* bitmap) const;
    void takeGroupWhole(u32 g);
    [[nodiscard]] u64 groupFirstBlock(u32 g) const noexcept { return firstDataBlock_ + u64(g) * blocksPerGroup_; }
    // Blocks of group g: all but the last group are whole.
    [[nodiscard]] u32 groupBlocks(u32 g) const noexcept {
        return u32(std::min<u64>(blocksPerGroup_, blocksCount_ - groupFirstBlock(g)));
    }
    [[nodiscard]] bool nextGroup(SectorExtent* out);
    [[nodiscard]] bool extentOfBlocks(u64 first, u64 last, SectorExtent* out);
    // Every superblock copy's byte offset on the volume (primary first).
    std::vector<u64> superblockOffsets() const;
    [[nodiscard]] bool patchSuperblockCopy(u64 byteOffset, const u8* uuid);

    Ref<BlockDev> device_;
    u32 sectorSize_;
    u32 blockSize_;
    u64 blocksCount_;
    u64 freeBlocks_;
    u32 firstDataBlock_;
    u32 blocksPerGroup_;
    u32 inodesPerGroup_;
    u32 inodeSize_;
    ExtSuperblock sb_;
    std::vector<Group> groups_;
    ExtBlockRuns badBlocks_;
    // Iteration.
    ExtBlockRuns runs_;
    size_t cursor_ = 0;
    s64 group_ = 0;
    bool usedOnly_ = true;
    bool wholePending_ = true;
    u32 maxGap_ = kDefaultMaxGap;
};
