#pragma once
// On-disk layouts of ext2/3/4: the superblock's first bytes (which the boot-area check
// reads too), the classic 32-byte group descriptor and the start of an inode with its
// block map. All fields little-endian.
#include <cstddef>

#include "runtime/core/Types.h"

#pragma pack(push, 1)
// The first 204 bytes of an ext2/3/4 superblock (at byte 1024 of the volume).
struct ExtSuperblock {
    u32 inodesCount;
    u32 blocksCount;
    u32 reservedBlocksCount;
    u32 freeBlocksCount;
    u32 freeInodesCount;
    u32 firstDataBlock;
    u32 logBlockSize;
    u32 logClusterSize;
    u32 blocksPerGroup;
    u32 clustersPerGroup;
    u32 inodesPerGroup;
    u32 mountTime;
    u32 writeTime;
    u16 mountCount;
    u16 maxMountCount;
    u16 magic;
    u16 state;
    u16 errors;
    u16 minorRevision;
    u32 lastCheck;
    u32 checkInterval;
    u32 creatorOs;
    u32 revisionLevel;
    u16 defaultReservedUid;
    u16 defaultReservedGid;
    u32 firstInode;
    u16 inodeSize;
    u16 blockGroupNumber;
    u32 featureCompat;
    u32 featureIncompat;
    u32 featureRoCompat;
    u8 uuid[16];
    u8 volumeName[16];
    u8 lastMounted[64];
    u32 algorithmUsageBitmap;
};

struct ExtGroupDescriptor {
    u32 blockBitmap;
    u32 inodeBitmap;
    u32 inodeTable;
    u16 freeBlocks;
    u16 freeInodes;
    u16 usedDirs;
    u16 flags;
    u8 reserved[12];
};

// The inode's fields up to the end of its block map.
struct ExtInodeHead {
    u16 mode;
    u16 uid;
    u32 sizeLow;
    u32 accessTime;
    u32 changeTime;
    u32 modifyTime;
    u32 deleteTime;
    u16 gid;
    u16 linkCount;
    u32 sectors;
    u32 flags;
    u32 osd1;
    u32 direct[12];
    u32 singleIndirect;
    u32 doubleIndirect;
    u32 tripleIndirect;
};
#pragma pack(pop)

static_assert(offsetof(ExtSuperblock, blocksCount) == 4);
static_assert(offsetof(ExtSuperblock, freeBlocksCount) == 12);
static_assert(offsetof(ExtSuperblock, firstDataBlock) == 20);
static_assert(offsetof(ExtSuperblock, logBlockSize) == 24);
static_assert(offsetof(ExtSuperblock, blocksPerGroup) == 32);
static_assert(offsetof(ExtSuperblock, magic) == 56);
static_assert(offsetof(ExtSuperblock, state) == 58);
static_assert(offsetof(ExtSuperblock, revisionLevel) == 76);
static_assert(offsetof(ExtSuperblock, featureCompat) == 92);
static_assert(offsetof(ExtSuperblock, featureIncompat) == 96);
static_assert(offsetof(ExtSuperblock, uuid) == 104);
static_assert(offsetof(ExtSuperblock, volumeName) == 120);
static_assert(sizeof(ExtSuperblock) == 204);
static_assert(offsetof(ExtGroupDescriptor, blockBitmap) == 0);
static_assert(offsetof(ExtGroupDescriptor, inodeTable) == 8);
static_assert(offsetof(ExtGroupDescriptor, flags) == 18);
static_assert(sizeof(ExtGroupDescriptor) == 32);
static_assert(offsetof(ExtInodeHead, direct) == 40);
static_assert(offsetof(ExtInodeHead, singleIndirect) == 88);
static_assert(offsetof(ExtInodeHead, doubleIndirect) == 92);
static_assert(offsetof(ExtInodeHead, tripleIndirect) == 96);
static_assert(sizeof(ExtInodeHead) == 100);
static_assert(offsetof(ExtSuperblock, inodesPerGroup) == 40);
static_assert(offsetof(ExtSuperblock, inodeSize) == 88);
static_assert(offsetof(ExtSuperblock, featureRoCompat) == 100);

namespace ext {

constexpr u32 kSuperblockOffset = 1024;
constexpr u16 kMagic = 0xEF53;
constexpr u32 kCompatJournal = 0x4;
constexpr u32 kIncompatFileType = 0x2;
constexpr u32 kIncompatRecover = 0x4;
constexpr u16 kStateErrors = 2;

constexpr u32 kRoCompatSparseSuper = 0x1;
// Group descriptors carry checksums (over the UUID, among others) and may flag groups
// whose bitmaps were never written.
constexpr u32 kRoCompatGdtCsum = 0x10;
constexpr u32 kRoCompatMetadataCsum = 0x400;
constexpr u16 kGroupBlockUninit = 0x2;
constexpr u32 kBadBlockInodeIndex = 0;  // inode number 1
constexpr u32 kMaxLogBlockSize = 6;     // 64 KiB blocks

}  // namespace ext
