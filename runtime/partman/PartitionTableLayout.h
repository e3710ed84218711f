#pragma once
// On-disk layouts of a partition table sector (MBR or extended boot record), the one
// home of the format for the partition manager, the disk model and the engine.
#include <cstddef>

#include "runtime/core/Types.h"

// One 16-byte entry of a partition table. CHS triples are packed as
// {head, sector | (cylinder bits 8-9) << 6, cylinder bits 0-7}.
struct __attribute__((packed)) PartitionTableEntry {
    u8 bootIndicator;
    u8 startChs[3];
    u8 type;
    u8 endChs[3];
    u32 startLba;
    u32 sectorCount;
};
static_assert(sizeof(PartitionTableEntry) == 16);
static_assert(offsetof(PartitionTableEntry, bootIndicator) == 0);
static_assert(offsetof(PartitionTableEntry, startChs) == 1);
static_assert(offsetof(PartitionTableEntry, type) == 4);
static_assert(offsetof(PartitionTableEntry, endChs) == 5);
static_assert(offsetof(PartitionTableEntry, startLba) == 8);
static_assert(offsetof(PartitionTableEntry, sectorCount) == 12);

// The first 512 bytes of a table sector.
struct __attribute__((packed)) PartitionTableSector {
    static constexpr u16 kSignature = 0xAA55;
    static constexpr size_t kBootCodeBytes = 446;  // boot code and disk signature of sector 0
    u8 bootCode[kBootCodeBytes];
    PartitionTableEntry entries[4];
    u16 signature;
};
static_assert(sizeof(PartitionTableSector) == 512);
static_assert(offsetof(PartitionTableSector, entries) == 446);
static_assert(offsetof(PartitionTableSector, signature) == 510);

// Sector 0 as the fix-up reads it: the table sector with the disk signature that
// Windows names the disk by.
struct __attribute__((packed)) MasterBootRecord {
    u8 bootCode[440];
    u32 diskSignature;
    u16 reserved;
    PartitionTableEntry entries[4];
    u16 signature;
};
static_assert(sizeof(MasterBootRecord) == sizeof(PartitionTableSector));
static_assert(offsetof(MasterBootRecord, diskSignature) == 440);
static_assert(offsetof(MasterBootRecord, entries) == offsetof(PartitionTableSector, entries));
static_assert(offsetof(MasterBootRecord, signature) == 510);

namespace PartitionType {
inline constexpr u8 kEmpty = 0x00;
inline constexpr u8 kDosExtended = 0x05;
inline constexpr u8 kFat16Lba = 0x0E;
inline constexpr u8 kWin95Extended = 0x0F;
inline constexpr u8 kLinuxExtended = 0x85;
inline constexpr u8 kWindowsDynamic = 0x42;
// Pseudo types: shown in lists, never written to a disk.
inline constexpr u8 kFreeSpace = 0x30;
inline constexpr u8 kWholeDisk = 0x31;
inline constexpr u8 kSuperFloppy = 0x32;

[[nodiscard]] inline constexpr bool isExtended(u8 type) noexcept {
    return type == kDosExtended || type == kWin95Extended || type == kLinuxExtended;
}
[[nodiscard]] inline constexpr bool isPseudo(u8 type) noexcept {
    return type == kFreeSpace || type == kWholeDisk || type == kSuperFloppy;
}
}  // namespace PartitionType
