#pragma once
// Register layout of a PCI IDE function: the task-file ports of a channel, the device
// control register, the bus-master (SFF-8038i) register block and its PRD entries, and
// the fixed ports and lines of the compatibility channels.
#include <cstddef>

#include "runtime/core/Types.h"

namespace ide {
constexpr u8 kClass = 0x01, kSubclassIde = 0x01, kSubclassOther = 0x80, kSubclassRaid = 0x04;

// Compatibility channels: command block, control block base (the device control
// register is at base + 2) and interrupt line.
constexpr u16 kPrimaryData = 0x1F0, kPrimaryControlBase = 0x3F4, kSecondaryData = 0x170, kSecondaryControlBase = 0x374;
constexpr u32 kPrimaryIrq = 14, kSecondaryIrq = 15;
constexpr u16 kControlOffset = 2;
constexpr u32 kCommandPorts = 8;

// Programming interface: per channel i, native mode at bit 2i, programmable at bit 2i + 1;
// bit 7 a bus master.
constexpr u8 kPiBusMaster = 0x80;
constexpr u8 nativeBit(u32 channel) { return static_cast<u8>(1u << (2 * channel)); }
constexpr u8 programmableBit(u32 channel) { return static_cast<u8>(1u << (2 * channel + 1)); }

// Device control register.
constexpr u8 kCtlNoInterrupt = 0x02, kCtlSoftReset = 0x04, kCtlHighOrder = 0x80;

// Bus-master registers of one channel (primary at 0, secondary at 8).
struct BusMasterRegisters {
    u8 command;
    u8 reserved0;
    u8 status;
    u8 reserved1;
    u32 prdTable;
};
static_assert(offsetof(BusMasterRegisters, command) == 0);
static_assert(offsetof(BusMasterRegisters, status) == 2);
static_assert(offsetof(BusMasterRegisters, prdTable) == 4);
static_assert(sizeof(BusMasterRegisters) == 8);
constexpr u32 kBusMasterPorts = 16;
constexpr u16 kSecondaryBusMaster = 8;

constexpr u8 kBmStart = 0x01, kBmToMemory = 0x08;
constexpr u8 kBmActive = 0x01, kBmError = 0x02, kBmInterrupt = 0x04, kBmMasterCapable = 0x20,
             kBmSlaveCapable = 0x40, kBmSimplex = 0x80;

// One physical region descriptor.
struct PrdEntry {
    u32 address;  // bit 0 clear
    u32 count;    // bytes in bits 0-15 (0 = 64 KiB), bit 31 the last entry
};
static_assert(offsetof(PrdEntry, address) == 0);
static_assert(offsetof(PrdEntry, count) == 4);
static_assert(sizeof(PrdEntry) == 8);
constexpr u32 kPrdLast = 0x80000000u;
constexpr u32 kPrdEntryBytes = 0x8000;                    // 32 KiB per entry
constexpr u32 kPrdTableBytes = 0x800;                     // one channel's table
constexpr u32 kPrdEntries = kPrdTableBytes / sizeof(PrdEntry);
constexpr u32 kPrdPageBytes = 4096;                       // both tables
}  // namespace ide
