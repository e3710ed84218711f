#pragma once
// The layout of a partition table sector (MBR or extended boot record) as the partition
// manager writes it.
#include <cstddef>

#include "runtime/core/Types.h"

struct __attribute__((packed)) MbrEntry {
    u8 bootIndicator;
    u8 startChs[3];
    u8 type;
    u8 endChs[3];
    u32 startLba;
    u32 sectorCount;
};
static_assert(sizeof(MbrEntry) == 16);
static_assert(offsetof(MbrEntry, type) == 4);
static_assert(offsetof(MbrEntry, endChs) == 5);
static_assert(offsetof(MbrEntry, startLba) == 8);
static_assert(offsetof(MbrEntry, sectorCount) == 12);

struct __attribute__((packed)) MbrRecord {
    static constexpr u16 kSignature = 0xAA55;
    static constexpr size_t kKeptBytes = 446;  // boot code and disk signature of sector 0
    u8 bootCode[kKeptBytes];
    MbrEntry entries[4];
    u16 signature;
};
static_assert(sizeof(MbrRecord) == 512);
static_assert(offsetof(MbrRecord, entries) == 446);
static_assert(offsetof(MbrRecord, signature) == 510);
