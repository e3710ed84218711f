#pragma once
// On-disk layouts of the first sectors of FAT, NTFS and ext volumes, as far as the
// boot-area checks read them.
#include <cstddef>

#include "disk/FatBootSector.h"
#include "runtime/core/Types.h"

#pragma pack(push, 1)
struct NtfsBootSector {
    u8 jump[3];
    u8 oemId[8]; // "NTFS    "
    u16 bytesPerSector;
    u8 sectorsPerCluster;
    u16 reservedSectors;
    u8 zero0[3];
    u16 unused0;
    u8 media;
    u16 zero1;
    u16 sectorsPerTrack;
    u16 heads;
    u32 hiddenSectors;
    u32 unused1;
    u32 unused2;
    u64 totalSectors;
    u64 mftCluster;
    u64 mftMirrorCluster;
    s8 clustersPerRecord;
    u8 pad0[3];
    s8 clustersPerIndexBlock;
    u8 pad1[3];
    u64 serial;
    u32 checksum;
};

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
#pragma pack(pop)


static_assert(offsetof(NtfsBootSector, oemId) == 3);
static_assert(offsetof(NtfsBootSector, bytesPerSector) == 0x0B);
static_assert(offsetof(NtfsBootSector, sectorsPerCluster) == 0x0D);
static_assert(offsetof(NtfsBootSector, sectorsPerTrack) == 0x18);
static_assert(offsetof(NtfsBootSector, heads) == 0x1A);
static_assert(offsetof(NtfsBootSector, totalSectors) == 0x28);
static_assert(offsetof(NtfsBootSector, mftCluster) == 0x30);
static_assert(offsetof(NtfsBootSector, mftMirrorCluster) == 0x38);
static_assert(offsetof(NtfsBootSector, clustersPerRecord) == 0x40);
static_assert(offsetof(NtfsBootSector, clustersPerIndexBlock) == 0x44);
static_assert(offsetof(NtfsBootSector, serial) == 0x48);
static_assert(sizeof(NtfsBootSector) == 0x54);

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

constexpr u32 kExtSuperblockOffset = 1024;
constexpr u16 kExtMagic = 0xEF53;
constexpr u32 kExtCompatJournal = 0x4;
constexpr u32 kExtIncompatFileType = 0x2;
constexpr u32 kExtIncompatRecover = 0x4;
constexpr u16 kExtStateErrors = 2;
