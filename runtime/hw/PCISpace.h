#pragma once
// The PCI service as driver programs use it: the next function of a class, claimed
// across processes ("while earlier ones are held, each create yields another"), and its
// header read once.
#include "runtime/hw/HwMachine.h"
#include "runtime/hw/PciDefs.h"

class QRT_API PCISpace : public virtual Object {
public:
    // Null when no unclaimed function of the class is left. progIf -1 matches any.
    static Ref<PCISpace> create(u8 classCode, u8 subclass, int progIf = -1);
    explicit PCISpace(Ref<PciFunction> function) : function_(std::move(function)) {}

    u8 read8(u32 offset) { return function_->config8(offset); }
    u16 read16(u32 offset) { return function_->config16(offset); }
    u32 read32(u32 offset) { return function_->config32(offset); }
    [[nodiscard]] bool write8(u32 offset, u8 v) { return function_->setConfig8(offset, v); }
    [[nodiscard]] bool write16(u32 offset, u16 v) { return function_->setConfig16(offset, v); }
    [[nodiscard]] bool write32(u32 offset, u32 v) { return function_->setConfig32(offset, v); }
    const Ref<PciFunction>& function() const noexcept { return function_; }

private:
    Ref<PciFunction> function_;
};

// The configuration header of a function with its BARs.
class QRT_API PCIHeader : public virtual Object {
public:
    static Ref<PCIHeader> create(const Ref<PCISpace>& space);
    const pci::ConfigHeader& header() const noexcept { return header_; }
    const PciBar& bar(u32 index) const { return bars_[index < pci::kBarCount ? index : 0]; }

private:
    pci::ConfigHeader header_{};
    PciBar bars_[pci::kBarCount];
};
