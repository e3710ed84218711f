#pragma once
// On-disk layouts of FAT12/16/32 beyond the boot sector (FatBootSector, shared with the
// boot-area checks): the FSInfo sector, short and long directory entries. All fields
// little-endian; the host is little-endian (Mem.h).
#include <cstddef>

#include "disk/FatBootSector.h"
#include "runtime/core/Types.h"

#pragma pack(push, 1)

// The FAT32 FSInfo sector (first 512 bytes of its sector).
struct FatFsInfo {
    u32 leadSignature;
    u8 reserved1[480];
    u32 structSignature;
    u32 freeClusters;
    u32 nextFree;
    u8 reserved2[12];
    u32 trailSignature;
};
static_assert(offsetof(FatFsInfo, structSignature) == 484);
static_assert(offsetof(FatFsInfo, freeClusters) == 488);
static_assert(offsetof(FatFsInfo, nextFree) == 492);
static_assert(offsetof(FatFsInfo, trailSignature) == 508);
static_assert(sizeof(FatFsInfo) == 512);

// A short (8.3) directory entry.
struct FatDirRecord {
    u8 name[8];
    u8 ext[3];
    u8 attr;
    u8 reserved;
    u8 createTenths;
    u16 createTime;
    u16 createDate;
    u16 accessDate;
    u16 clusterHigh;
    u16 writeTime;
    u16 writeDate;
    u16 clusterLow;
    u32 size;
};
static_assert(offsetof(FatDirRecord, ext) == 8);
static_assert(offsetof(FatDirRecord, attr) == 11);
static_assert(offsetof(FatDirRecord, createTenths) == 13);
static_assert(offsetof(FatDirRecord, createTime) == 14);
static_assert(offsetof(FatDirRecord, createDate) == 16);
static_assert(offsetof(FatDirRecord, accessDate) == 18);
static_assert(offsetof(FatDirRecord, clusterHigh) == 20);
static_assert(offsetof(FatDirRecord, writeTime) == 22);
static_assert(offsetof(FatDirRecord, writeDate) == 24);
static_assert(offsetof(FatDirRecord, clusterLow) == 26);
static_assert(offsetof(FatDirRecord, size) == 28);
static_assert(sizeof(FatDirRecord) == 32);

// A long-name directory entry: 13 UTF-16 characters of the name in three pieces.
struct FatLongNameRecord {
    u8 ordinal;
    u16 chars1[5];
    u8 attr;
    u8 type;
    u8 checksum;
    u16 chars2[6];
    u16 cluster;
    u16 chars3[2];
};
static_assert(offsetof(FatLongNameRecord, chars1) == 1);
static_assert(offsetof(FatLongNameRecord, attr) == 11);
static_assert(offsetof(FatLongNameRecord, type) == 12);
static_assert(offsetof(FatLongNameRecord, checksum) == 13);
static_assert(offsetof(FatLongNameRecord, chars2) == 14);
static_assert(offsetof(FatLongNameRecord, cluster) == 26);
static_assert(offsetof(FatLongNameRecord, chars3) == 28);
static_assert(sizeof(FatLongNameRecord) == 32);

#pragma pack(pop)

namespace fat {

constexpr u32 kBootSignatureOffset = 510;
constexpr u16 kBootSignature = 0xAA55;
constexpr u32 kFsInfoLeadSignature = 0x41615252;
constexpr u32 kFsInfoStructSignature = 0x61417272;
constexpr u32 kFsInfoTrailSignature = 0xAA550000;
constexpr u32 kDirEntrySize = 32;
constexpr u32 kLongNameChars = 13;
// FAT entry values besides free (0) and a next cluster: a bad cluster, the lowest value
// that ends a chain and the end mark written. FAT32 entries use the low 28 bits; the top
// four are reserved and kept.
constexpr u32 kFat12Bad = 0xFF7, kFat12EndMin = 0xFF8, kFat12End = 0xFFF;
constexpr u32 kFat16Bad = 0xFFF7, kFat16EndMin = 0xFFF8, kFat16End = 0xFFFF;
constexpr u32 kFat32Bad = 0x0FFFFFF7, kFat32EndMin = 0x0FFFFFF8, kFat32End = 0x0FFFFFFF;
constexpr u32 kFat32EntryMask = 0x0FFFFFFF;
// Bits of entry 1 that stay set while the volume is clean and without I/O errors.
constexpr u32 kFat16Healthy = 0xC000, kFat32Healthy = 0x0C000000;
constexpr u32 kFat32CleanShutdown = 0x08000000;
// Where the FAT12/16 or FAT32 tail of the boot sector begins.
constexpr u32 kBootTailAt = offsetof(FatBootSector, fat32);
static_assert(kBootTailAt == offsetof(FatBootSector, fat16) && kBootTailAt == 36);

}  // namespace fat

// Directory entry markers and attribute bits.
namespace FatAttr {
constexpr u8 kReadOnly = 0x01;
constexpr u8 kHidden = 0x02;
constexpr u8 kSystem = 0x04;
constexpr u8 kVolumeLabel = 0x08;
constexpr u8 kDirectory = 0x10;
constexpr u8 kArchive = 0x20;
constexpr u8 kLongName = 0x0F;
constexpr u8 kLongNameMask = 0x3F;
}  // namespace FatAttr

namespace FatMark {
constexpr u8 kEnd = 0x00;
constexpr u8 kDeleted = 0xE5;
constexpr u8 kKanjiE5 = 0x05;
constexpr u8 kReserved = 0x01;
constexpr u8 kLastLongName = 0x40;
}  // namespace FatMark
