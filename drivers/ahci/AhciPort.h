#pragma once
// One port of an AHCI host bus adapter: its command list, received-FIS area and command
// table in one page of DMA memory, link reset and device detection, and the execution
// of ATA command blocks through command slot 0, one at a time.
#include "drivers/ahci/AhciDefs.h"
#include "drivers/ata/AtaDevice.h"
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "runtime/hw/HwMachine.h"

class AHCIPort : public AtaExecutor {
public:
    static constexpr u32 kCommandTimeoutMs = 1000;
    static constexpr u32 kBounceBytes = 0x20000;

    // Sets the port up and identifies its device; null when its memory cannot be had.
    static Ref<AHCIPort> create(Ref<MmioWindow> abar, u32 portNumber);

    // The device for index 0; null otherwise.
    Ref<ATADevice> device(u32 index) const { return index == 0 ? device_ : nullptr; }
    u32 deviceType() const noexcept { return deviceType_; }
    u32 portNumber() const noexcept { return number_; }
    bool isPresent();

    void startCommand(AtaCommandBlock& block);
    [[nodiscard]] bool waitCommand(AtaCommandBlock& block, u32 timeoutMs);
    void finishCommand(AtaCommandBlock& block);
    [[nodiscard]] bool execute(AtaCommandBlock& block) override;

    // From the controller's interrupt thread, when the port's IS bit is set.
    void onInterrupt();

    bool stop();
    bool start();
    void reset();
    void clearErrors();

private:
    AHCIPort(Ref<MmioWindow> abar, u32 portNumber);
    bool setUp();
    void identifyByHand();
    u32 reg(u32 offset) { return abar_->read32(base_ + offset); }
    void setReg(u32 offset, u32 value) { abar_->write32(base_ + offset, value); }
    // Waits in 10 ms steps, up to tries times, until (register & mask) == want.
    bool waitFor(u32 offset, u32 mask, u32 want, u32 tries);
    ahci::PortPage& page() { return *reinterpret_cast<ahci::PortPage*>(structures_->address()); }
    u32 pagePhysical() const { return static_cast<u32>(structures_->physical()); }

    Ref<MmioWindow> abar_;
    u32 number_, base_;
    Ref<PMem> structures_, bounce_;
    Ref<Sem> done_;
    u32 interruptEnable_ = 0;
    u32 deviceType_ = ATADevice::kNone;
    Ref<ATADevice> device_;
};
