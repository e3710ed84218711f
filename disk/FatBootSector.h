/*
 * Lays the FAT boot sector out as packed structures that can be copied straight over the sector's
 * leading bytes. The shared parameter block comes first, and one of two tails follows it at byte
 * 36. The assertions at the end pin the offsets, so a changed field stops the build instead of
 * damaging a volume.
 */
#pragma once
// The FAT boot sector's BIOS parameter block and its FAT12/16 and FAT32 tails: the one
// home of the format for the disk model's boot-sector patches and the file systems.
#include <cstddef>

#include "runtime/core/Types.h"

#pragma pack(push, 1)
// BIOS parameter block shared by FAT12/16/32 boot sectors (bytes 0..35).
struct FatBiosParams {
    u8 jump[3];
    u8 oemName[8];
    u16 bytesPerSector;
    u8 sectorsPerCluster;
    u16 reservedSectors;
    u8 fatCount;
    u16 rootEntries;
    // Holds 0 when the count does not fit 16 bits; totalSectors32 then carries it.
    u16 totalSectors16;
    u8 media;
    // Is 0 on FAT32, which keeps its table size in fatSize32 instead.
    u16 fatSize16;
    u16 sectorsPerTrack;
    u16 heads;
    u32 hiddenSectors;
    u32 totalSectors32;
};
// FAT12/16 extension (bytes 36..61).
struct Fat16BootTail {
    u8 driveNumber;
    u8 reserved;
    u8 bootSignature;
    u32 serial;
    u8 label[11];
    u8 fsTypeName[8];
};
// FAT32 extension (bytes 36..89).
struct Fat32BootTail {
    u32 fatSize32;
    u16 extFlags;
    u16 fsVersion;
    u32 rootCluster;
    u16 fsInfoSector;
    u16 backupBootSector;
    u8 reserved[12];
    u8 driveNumber;
    u8 reserved1;
    u8 bootSignature;
    u32 serial;
    u8 label[11];
    u8 fsTypeName[8];
};
// Both tails share the same bytes, so the FAT type must be known before one is read: the serial is
// at byte 39 in the first and at 67 in the second.
struct FatBootSector {
    FatBiosParams bpb;
    union {
        Fat16BootTail fat16;
        Fat32BootTail fat32;
    };
};
#pragma pack(pop)
static_assert(offsetof(FatBiosParams, bytesPerSector) == 11);
static_assert(offsetof(FatBiosParams, sectorsPerCluster) == 13);
static_assert(offsetof(FatBiosParams, reservedSectors) == 14);
static_assert(offsetof(FatBiosParams, fatCount) == 16);
static_assert(offsetof(FatBiosParams, rootEntries) == 17);
static_assert(offsetof(FatBiosParams, totalSectors16) == 19);
static_assert(offsetof(FatBiosParams, fatSize16) == 22);
static_assert(offsetof(FatBiosParams, sectorsPerTrack) == 24);
static_assert(offsetof(FatBiosParams, hiddenSectors) == 28);
static_assert(offsetof(FatBiosParams, totalSectors32) == 32);
static_assert(sizeof(FatBiosParams) == 36);
static_assert(offsetof(FatBootSector, fat16.serial) == 39);
static_assert(offsetof(FatBootSector, fat16.label) == 43);
static_assert(offsetof(FatBootSector, fat32.rootCluster) == 44);
static_assert(offsetof(FatBootSector, fat32.fsInfoSector) == 48);
static_assert(offsetof(FatBootSector, fat32.serial) == 67);
static_assert(offsetof(FatBootSector, fat32.label) == 71);
// 36 bytes of parameters plus the longer, 54-byte tail.
static_assert(sizeof(FatBootSector) == 90);
static_assert(offsetof(FatBootSector, fat16) + offsetof(Fat16BootTail, fsTypeName) == 54);
static_assert(offsetof(FatBootSector, fat32) + offsetof(Fat32BootTail, fsTypeName) == 82);
