#pragma once
// A small PCI device for the hardware layer's own tests: found by class, with an I/O BAR,
// a register BAR, a 64-bit prefetchable memory BAR, a capability list, an interrupt and
// DMA in both directions.
#include <vector>

#include "runtime/hw/DeviceModel.h"

namespace toy {
constexpr u16 kVendor = 0x1D0F;
constexpr u16 kDevice = 0x7070;
constexpr u8 kClass = 0x08, kSubclass = 0x80, kProgIf = 0x00;

constexpr u32 kIoBar = 0, kRegBar = 1, kRamBar = 2;
constexpr u64 kIoSize = 0x20, kRegSize = 0x1000, kRamSize = 0x4000;

// Register BAR.
constexpr u32 kRegId = 0x00;  // reads kIdValue
constexpr u32 kRegScratch = 0x04;
constexpr u32 kRegDmaAddress = 0x08;
constexpr u32 kRegDmaLength = 0x0C;
constexpr u32 kRegControl = 0x10;  // kCtlFill or kCtlSum starts a DMA
constexpr u32 kRegResult = 0x14;   // byte sum of the last kCtlSum
constexpr u32 kRegStatus = 0x18;   // kStDone, kStError; write ones to clear
constexpr u32 kRegIntEnable = 0x1C;
constexpr u32 kRegFill = 0x20;  // first byte of the fill pattern
constexpr u32 kIdValue = 0x70700001;
constexpr u32 kCtlFill = 1;  // memory[i] = fill + i
constexpr u32 kCtlSum = 2;   // result = sum of memory bytes
constexpr u32 kStDone = 1, kStError = 2;

// I/O BAR: a scratch port and a data port that counts up on every 16-bit read.
constexpr u16 kPortScratch = 0x00;
constexpr u16 kPortData = 0x04;
}  // namespace toy

class ToyDevice : public DeviceModel {
public:
    ToyDevice();
    u32 regRead(u32 bar, u64 offset, u32 bytes) override;
    void regWrite(u32 bar, u64 offset, u32 bytes, u32 value) override;

private:
    void runDma(u32 control);
    u32 scratch_ = 0, dmaAddress_ = 0, dmaLength_ = 0, result_ = 0, status_ = 0, intEnable_ = 0, fill_ = 0;
    u32 portScratch_ = 0;
    u16 counter_ = 0;
    std::vector<u8> ram_;
};
