/*
 * Models a device as register state plus DMA that finishes inside the control register write.
 * regRead() and regWrite() pick the BAR, then the offset; a control write calls runDma(), which
 * moves bytes through the base class and sets status_. The interrupt level is recomputed from
 * status_ and intEnable_ whenever either is written.
 */
#include "runtime/hw/tests/helpers/ToyDevice.h"

#include <cstring>

ToyDevice::ToyDevice() : DeviceModel(toy::kVendor, toy::kDevice, u32(toy::kClass) << 16 | u32(toy::kSubclass) << 8 | toy::kProgIf),
                         ram_(toy::kRamSize) {
    defineBar(toy::kIoBar, BarKind::Io, toy::kIoSize);
    defineBar(toy::kRegBar, BarKind::Mem32, toy::kRegSize);
    defineBar(toy::kRamBar, BarKind::Mem64, toy::kRamSize, true);
    addCapability(pci::kCapPowerManagement, {0x03, 0x00, 0x00, 0x00, 0x00, 0x00});
    addCapability(pci::kCapMsi, {0x00, 0x00, 0, 0, 0, 0, 0, 0, 0, 0});
    setInterruptPin(1);
}

u32 ToyDevice::regRead(u32 bar, u64 offset, u32 bytes) {
    // All ones in the access width: bytes = 1 shifts by 24 and gives 0xFF. bytes must be 1 to 4,
    // as a shift by 32 is undefined.
    const u32 mask = 0xFFFFFFFF >> (8 * (4 - bytes));
    if (bar == toy::kIoBar) {
        if (offset == toy::kPortScratch) return portScratch_ & mask;
        // Only a 16-bit read steps the counter, which wraps to 0 after 0xFFFF.
        if (offset == toy::kPortData && bytes == 2) return counter_++;
        return mask;
    }
    if (bar == toy::kRamBar) {
        u32 v = 0;
        if (offset + bytes <= ram_.size()) std::memcpy(&v, &ram_[offset], bytes);
        return v;
    }
    switch (offset) {
        case toy::kRegId: return toy::kIdValue;
        case toy::kRegScratch: return scratch_;
        case toy::kRegDmaAddress: return dmaAddress_;
        case toy::kRegDmaLength: return dmaLength_;
        case toy::kRegResult: return result_;
        case toy::kRegStatus: return status_;
        case toy::kRegIntEnable: return intEnable_;
        case toy::kRegFill: return fill_;
        default: return mask;
    }
}

void ToyDevice::regWrite(u32 bar, u64 offset, u32 bytes, u32 value) {
    if (bar == toy::kIoBar) {
        if (offset == toy::kPortScratch) portScratch_ = value;
        return;
    }
    if (bar == toy::kRamBar) {
        if (offset + bytes <= ram_.size()) std::memcpy(&ram_[offset], &value, bytes);
        return;
    }
    switch (offset) {
        case toy::kRegScratch: scratch_ = value; break;
        case toy::kRegDmaAddress: dmaAddress_ = value; break;
        case toy::kRegDmaLength: dmaLength_ = value; break;
        case toy::kRegControl: runDma(value); break;
        case toy::kRegStatus:
            // Ones clear bits: status 3 written with 1 leaves 2, so an enabled interrupt stays
            // raised until the error bit is cleared too.
            status_ &= ~value;
            setIrq(status_ && intEnable_);
            break;
        case toy::kRegIntEnable:
            intEnable_ = value;
            setIrq(status_ && intEnable_);
            break;
        case toy::kRegFill: fill_ = value; break;
        default: break;
    }
}

void ToyDevice::runDma(u32 control) {
    std::vector<u8> data(dmaLength_);
    // An unknown command moves no data and ends as done with error.
    bool ok = control == toy::kCtlFill || control == toy::kCtlSum;
    if (ok && control == toy::kCtlFill) {
        // The pattern wraps at a byte: fill 0x40 gives 0 at i = 0xC0.
        for (u32 i = 0; i < dmaLength_; ++i) data[i] = static_cast<u8>(fill_ + i);
        ok = dmaWrite(dmaAddress_, data.data(), data.size());
    } else if (ok) {
        ok = dmaRead(dmaAddress_, data.data(), data.size());
        result_ = 0;
        for (u8 b : data) result_ += b;
    }
    status_ |= ok ? toy::kStDone : (toy::kStDone | toy::kStError);
    setIrq(status_ && intEnable_);
}
