#pragma once
// The command block: one ATA command as the command sets describe it to an executor -
// which task-file registers to write and read back, the shape of the data phase, where
// the data lies and the register values. Registers are numbered as in the task file:
// 1 features, 2 count, 3-5 LBA low/mid/high, 6 device, 7 command (status when read),
// 8-15 the previous (high-order) byte of registers 0-7 for 48-bit commands.
#include "runtime/core/Types.h"

namespace ata {
constexpr u32 kRegFeatures = 1, kRegCount = 2, kRegLbaLow = 3, kRegLbaMid = 4, kRegLbaHigh = 5, kRegDevice = 6,
              kRegCommand = 7, kRegFeaturesPrev = 9, kRegCountPrev = 10, kRegLbaLowPrev = 11, kRegLbaMidPrev = 12,
              kRegLbaHighPrev = 13;
constexpr u32 kRegError = kRegFeatures, kRegStatus = kRegCommand;
constexpr u32 kRegisterCount = 16;
constexpr u32 kSectorBytes = 512;
constexpr u32 kWordsPerSector = 256;

// Status register bits.
constexpr u8 kStBusy = 0x80, kStReady = 0x40, kStFault = 0x20, kStDrq = 0x08, kStError = 0x01;
// Device register: master select, LBA addressing.
constexpr u8 kSelectMaster = 0xA0, kSelectSlave = 0xB0, kSelectLba = 0x40;

enum class Protocol : u32 { PioData = 0, Dma = 1, NoData = 2 };
enum class Direction : u8 { In = 0, Out = 1 };
}  // namespace ata

// Not a hardware layout: the block lives only in this process, so its data pointers are
// the machine's own pointers.
struct AtaCommandBlock {
    u32 writeMask = 0;        // registers written before the command
    u32 okMask = 0;           // read back after success
    u32 failMask = 0;         // read back after failure
    u32 wordsPerSector = 0;   // 256, 0 without data
    u32 sectorCount = 0;      // sectors of the whole transfer
    u32 sectorsPerBlock = 0;  // per DRQ block
    u32 errorCode = 0;
    void* data = nullptr;     // mapped data (PIO, or DMA through a bounce buffer)
    u64 physical = 0;         // DMA data by physical address; 0: the executor's bounce buffer
    u8* result = nullptr;     // 16 registers read back; [7] the final status
    u8 regs[ata::kRegisterCount] = {};
    u8 dmaFlag = 0;
    ata::Protocol protocol = ata::Protocol::NoData;
    ata::Direction direction = ata::Direction::In;

    u32 dataBytes() const noexcept { return sectorCount * wordsPerSector * 2; }
};
