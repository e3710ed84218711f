#pragma once
// The fields of a volume's boot sector that the partition code patches.
#include <cstddef>

#include "runtime/core/Mem.h"
#include "runtime/core/Types.h"

struct __attribute__((packed)) PartitionBootSector {
    static constexpr u16 kSignature = 0xAA55;
    // A conditional jump of some boot loaders that refuses to boot from a partition
    // whose geometry it does not trust; patched to no-operations on request.
    static constexpr u8 kGeometryJump[4] = {0x0F, 0x82, 0x3A, 0x00};
    static constexpr u8 kNoOperation = 0x90;

    u8 jump[3];
    char oemName[8];
    u16 bytesPerSector;
    u8 sectorsPerCluster;
    u16 reservedSectors;
    u8 fatCount;
    u16 rootEntries;
    u16 totalSectors16;
    u8 media;
    u16 sectorsPerFat16;
    u16 sectorsPerTrack;
    u16 heads;
    u32 hiddenSectors;
    u32 totalSectors32;
    u8 fat16Tail[18];
    char fat16TypeName[8];
    u8 fat32Tail[20];
    char fat32TypeName[8];
    u8 bootCode[0xD9 - 90];
    u8 geometryJump[4];
    u8 rest[510 - 0xDD];
    u16 signature;

    // A FAT boot sector: sane parameters and a FAT type name where FAT12/16 or FAT32
    // keep it. Other file systems (NTFS among them) use these offsets differently.
    [[nodiscard]] bool isFat() const noexcept {
        const u16 bps = bytesPerSector;
        const bool sizeOk = bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
        const u8 spc = sectorsPerCluster;
        const bool clusterOk = spc != 0 && (spc & (spc - 1)) == 0;
        const bool named = Mem::compare(fat16TypeName, "FAT", 3) == 0 || Mem::compare(fat32TypeName, "FAT32", 5) == 0;
        return signature == kSignature && sizeOk && clusterOk && reservedSectors != 0 && fatCount != 0 && named;
    }
};
static_assert(sizeof(PartitionBootSector) == 512);
static_assert(offsetof(PartitionBootSector, bytesPerSector) == 11);
static_assert(offsetof(PartitionBootSector, totalSectors16) == 19);
static_assert(offsetof(PartitionBootSector, hiddenSectors) == 28);
static_assert(offsetof(PartitionBootSector, totalSectors32) == 32);
static_assert(offsetof(PartitionBootSector, fat16TypeName) == 54);
static_assert(offsetof(PartitionBootSector, fat32TypeName) == 82);
static_assert(offsetof(PartitionBootSector, geometryJump) == 0xD9);
static_assert(offsetof(PartitionBootSector, signature) == 510);

