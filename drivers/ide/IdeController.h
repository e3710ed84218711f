#pragma once
// A PCI IDE function (or, without one, the two legacy channels) as up to two channels:
// per channel the choice between native and compatibility addressing and between
// interrupts and polling, and the bus-master DMA engine when the function has one.
#include "drivers/ide/IdeChannel.h"
#include "runtime/hw/PCISpace.h"

class IDEController : public virtual Object {
public:
    // function null: the legacy channels at their fixed ports and lines.
    explicit IDEController(Ref<PCISpace> function);
    ~IDEController() override;
    Ref<IDEChannel> channel(bool primary) const { return channels_[primary ? 0 : 1]; }
    // Ends both channels' interrupt threads.
    void stop();

private:
    struct ChannelSetup {
        u16 data = 0, controlBase = 0;
        u32 irq = 0;
        bool enabled = true, native = false;
    };
    void setUpPci();
    void setUpLegacy();
    // Decides channel i's mode from the programming interface; may change PI.
    void decide(u32 i, ChannelSetup& c, u8& pi, bool standard, u32 line, const PciBar* bars) const;
    void create(u32 i, const ChannelSetup& c, bool pci);

    Ref<PCISpace> function_;
    Ref<DMAController> dma_;
    Ref<IDEChannel> channels_[2];
};
