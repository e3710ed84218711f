#pragma once
// Sector 0 of a disk as the fix-up reads it: the table sector with the disk signature
// that Windows names the disk by.
#include <cstddef>

#include "disk/PartitionTableEntry.h"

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
