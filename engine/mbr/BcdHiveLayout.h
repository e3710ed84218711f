#pragma once
// The parts of a registry hive file that the boot-configuration patch reads, and the
// cell of one device element of the boot configuration (a partition named by disk
// signature and byte offset). All values little-endian.
#include <cstddef>

#include "runtime/core/Types.h"

struct __attribute__((packed)) HiveBaseBlock {
    char signature[4];  // "regf"
    u32 primarySequence;
    u32 secondarySequence;
    u64 lastWritten;
    u32 majorVersion;
    u32 minorVersion;
    u32 fileType;
    u32 fileFormat;
    u32 rootCell;
    u32 binsDataSize;  // bytes of bins behind the base block
    u32 clusteringFactor;
    u8 fileName[64];
    u8 reserved[396];
    u32 checksum;  // XOR of the 127 u32 words before it
};
static_assert(offsetof(HiveBaseBlock, rootCell) == 0x24);
static_assert(offsetof(HiveBaseBlock, binsDataSize) == 0x28);
static_assert(offsetof(HiveBaseBlock, checksum) == 0x1FC);
static_assert(sizeof(HiveBaseBlock) == 512);

struct __attribute__((packed)) HiveBinHeader {
    char signature[4];  // "hbin"
    u32 offset;         // of this bin from the first bin
    u32 size;           // bytes, a multiple of 4096
    u32 reserved[2];
    u64 timestamp;
    u32 spare;
};
static_assert(offsetof(HiveBinHeader, size) == 8);
static_assert(sizeof(HiveBinHeader) == 32);

// A cell: a signed size (negative while in use) and its data.
struct __attribute__((packed)) HiveCellHeader {
    s32 size;
};

// One device element, cell header included.
struct __attribute__((packed)) BcdDeviceCell {
    static constexpr u32 kCellBytes = 96;
    static constexpr u32 kKindPartition = 6;
    static constexpr u32 kKindBootDevice = 5;
    static constexpr u32 kDataLength = 0x48;
    static constexpr u32 kStyleMbr = 1;

    s32 cellSize;
    u8 head[0x10];
    u32 deviceKind;  // partition, or the boot device once the signature is cleared
    u32 unknown18;
    u32 dataLength;  // bytes of device data
    u32 unknown20;
    u64 partitionOffset;  // bytes from the start of the disk
    u8 middle[0x38 - 0x2C];
    u32 partitionStyle;  // MBR
    u32 diskSignature;
    u8 tail[kCellBytes - 0x40];
};
static_assert(offsetof(BcdDeviceCell, deviceKind) == 0x14);
static_assert(offsetof(BcdDeviceCell, dataLength) == 0x1C);
static_assert(offsetof(BcdDeviceCell, partitionOffset) == 0x24);
static_assert(offsetof(BcdDeviceCell, partitionStyle) == 0x38);
static_assert(offsetof(BcdDeviceCell, diskSignature) == 0x3C);
static_assert(sizeof(BcdDeviceCell) == BcdDeviceCell::kCellBytes);

inline constexpr u32 kHiveBaseBlockBytes = 4096;
inline constexpr u32 kHiveBinAlignment = 4096;
inline constexpr u32 kHiveMinCellBytes = 8;
