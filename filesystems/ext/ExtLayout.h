#pragma once
// On-disk layouts of ext2/3/4 beyond the superblock's first bytes (ExtSuperblock, shared
// with the boot-area check): the classic 32-byte group descriptor and the start of an
// inode with its block map. All fields little-endian.
#include <cstddef>

#include "filesystems/BootAreaLayouts.h"
#include "runtime/core/Types.h"

#pragma pack(push, 1)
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

constexpr u32 kExtRoCompatSparseSuper = 0x1;
// Group descriptors carry checksums (over the UUID, among others) and may flag groups
// whose bitmaps were never written.
constexpr u32 kExtRoCompatGdtCsum = 0x10;
constexpr u32 kExtRoCompatMetadataCsum = 0x400;
constexpr u16 kExtGroupBlockUninit = 0x2;
constexpr u32 kExtBadBlockInodeIndex = 0;  // inode number 1
constexpr u32 kExtMaxLogBlockSize = 6;     // 64 KiB blocks
