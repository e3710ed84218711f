#pragma once
// One AHCI host bus adapter: brought up from its PCI function (vendor quirk, reset when
// the quirk asks for it, AE on, interrupts off), a port for every implemented port, and
// an interrupt thread that hands the HBA's IS bits to the ports (polling IS when there
// is no usable interrupt line).
#include <vector>

#include "drivers/ahci/AhciPort.h"
#include "runtime/core/Thread.h"
#include "runtime/hw/PCISpace.h"

class AHCIController : public Exec {
public:
    static constexpr u32 kInterruptPriority = 8;

    // Constructs and starts the controller; null when its registers cannot be mapped.
    static Ref<AHCIController> create(Ref<PCISpace> space);
    ~AHCIController() override;

    u32 portCount() const noexcept { return static_cast<u32>(ports_.size()); }
    // The index-th created port, in ascending port number; null past the end.
    Ref<AHCIPort> port(u32 index) const { return index < ports_.size() ? ports_[index] : nullptr; }
    u32 capabilities() { return abar_->read32(offsetof(ahci::HbaRegisters, cap)); }
    u32 portMask() const noexcept { return portMask_; }
    u32 maxPorts() const noexcept { return maxPorts_; }
    bool irqUsable() const noexcept { return irq_ != nullptr; }
    // AE and IE off. The program ends afterwards; the controller stays usable for tests.
    void switchOff();
    // Ends the interrupt thread (before the controller is dropped).
    void stopInterrupts();

    // Port register blocks that fit into an ABAR of that size, at most 32.
    static u32 portsInAbar(u64 abarBytes) noexcept;
    // Whether the vendor quirk applies to the device (its configuration writes and reset).
    static bool needsQuirk(u16 vendor, u16 device) noexcept;

    void run() override;

private:
    AHCIController(Ref<PCISpace> space, Ref<MmioWindow> abar) : space_(std::move(space)), abar_(std::move(abar)) {}
    bool construct();
    void startPorts();
    u32 ghc() { return abar_->read32(offsetof(ahci::HbaRegisters, ghc)); }
    void setGhc(u32 v) { abar_->write32(offsetof(ahci::HbaRegisters, ghc), v); }
    u32 readIs() { return abar_->read32(offsetof(ahci::HbaRegisters, is)); }
    // The next IS value with bits set; 0 when the thread is to end.
    u32 nextInterrupt();

    Ref<PCISpace> space_;
    Ref<MmioWindow> abar_;
    u32 maxPorts_ = 0, portMask_ = 0;
    std::vector<Ref<AHCIPort>> ports_;
    Ref<AHCIPort> byNumber_[ahci::kMaxPorts];
    Ref<IrqLine> irq_;
    Ref<Thd> thread_;
    Ref<Sem> started_;
};
