#pragma once
// The fields of a volume's boot sector that the partition code patches (the FAT fields
// through the FAT boot sector's own layout).
#include <cstddef>

#include "disk/FatBootSector.h"
#include "runtime/core/Mem.h"
#include "runtime/core/Types.h"

struct __attribute__((packed)) PartitionBootSector {
    static constexpr u16 kSignature = 0xAA55;
    // A conditional jump of some boot loaders that refuses to boot from a partition
    // whose geometry it does not trust; patched to no-operations on request.
    static constexpr u8 kGeometryJump[4] = {0x0F, 0x82, 0x3A, 0x00};
    static constexpr u8 kNoOperation = 0x90;

    FatBootSector fat;  // bytes 0..89: the BIOS parameter block and its FAT12/16 or FAT32 tail
    u8 bootCode[0xD9 - sizeof(FatBootSector)];
    u8 geometryJump[4];
    u8 rest[510 - 0xDD];
    u16 signature;

    // A FAT boot sector: sane parameters and a FAT type name where FAT12/16 or FAT32
    // keep it. Other file systems (NTFS among them) use these offsets differently.
    [[nodiscard]] bool isFat() const noexcept {
        const FatBiosParams& bpb = fat.bpb;
        const u16 bps = bpb.bytesPerSector;
        const bool sizeOk = bps == 512 || bps == 1024 || bps == 2048 || bps == 4096;
        const u8 spc = bpb.sectorsPerCluster;
        const bool clusterOk = spc != 0 && (spc & (spc - 1)) == 0;
        const bool named = Mem::compare(fat.fat16.fsTypeName, "FAT", 3) == 0 || Mem::compare(fat.fat32.fsTypeName, "FAT32", 5) == 0;
        return signature == kSignature && sizeOk && clusterOk && bpb.reservedSectors != 0 && bpb.fatCount != 0 && named;
    }
};
static_assert(sizeof(PartitionBootSector) == 512);
static_assert(offsetof(PartitionBootSector, fat) == 0);
static_assert(offsetof(PartitionBootSector, geometryJump) == 0xD9);
static_assert(offsetof(PartitionBootSector, signature) == 510);

