#pragma once
// An open host controller as the root hub of full- and low-speed devices: hand-over
// from the firmware, reset and start, the control and bulk ED lists and the interrupt
// tree, general TDs built in each channel's descriptor memory, the root-hub ports and
// the decoding of condition codes into transfer results.
#include "runtime/core/PMem.h"
#include "runtime/hw/VMem.h"
#include "usb/hosts/UsbHostController.h"
#include "usb/hosts/ohci/OhciAsyncSchedule.h"
#include "usb/hosts/ohci/OhciPeriodicSchedule.h"

class OHCIController : public USBHostController {
public:
    static constexpr u32 kOwnershipTries = 500;
    static constexpr u32 kResetTimeoutMs = 5000;
    static constexpr u32 kPortResetTimeoutMs = 500;
    static constexpr u32 kFrameWaitMs = 100;
    static constexpr u32 kTdMemoryBytes = 0x1000;
    static constexpr u32 kRegisterWindow = 0x100;

    // The next controller after those already held (index = its number); null when
    // the search finds none. handOffOnly: take it from the firmware and stop there.
    static Ref<OHCIController> find(u32 index, bool handOffOnly);
    explicit OHCIController(HostFound found) : USBHostController(std::move(found), "OHCI") {}

    // USBHubInt slots with OHCI work.
    void configureDefaultPipe(u32 flags, u8 hubAddress, u8 hubPort) override;
    void preparePort(u8 port) override;

    u32 serviceInterrupt() override;
    void enableInterrupts() override;

    // The schedules, for tests.
    const Ref<OHCIAsyncSchedule>& controlList() const { return controlList_; }
    const Ref<OHCIAsyncSchedule>& bulkList() const { return bulkList_; }
    const Ref<OHCIPeriodicSchedule>& periodicTree() const { return tree_; }
    const Ref<PMem>& hcca() const { return hccaMemory_; }

protected:
    bool setUpRegisters() override;
    void takeOwnership() override;
    bool allocateMemory() override;
    bool resetController() override;
    void startController() override;
    bool portNeedsAttention(u8 port) override;
    void onPortChange(u8 port) override;
    bool resetPortForAttach(u8 port, const Ref<USBDeviceInt>& old, u32& speedFlags) override;
    bool resetPortAgain(u8 port) override;
    void onReusingDevice(u8 port) override;
    void clearPortChange(u8 port) override;
    u32 buildDataTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                          u32 length) override;
    u32 buildPairStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer, u32 length,
                       u32 firstIndex, bool first, bool last) override;
    void armQueue(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) override;
    bool transferDone(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) override;
    bool transferStopped(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) override;
    s32 decodeTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, bool timedOut) override;
    void resetQueue(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) override;
    s32 activateInSchedule(u8 transferType, const Ref<USBChannelInt>& channel) override;
    void deactivateInSchedule(u8 transferType, u32 handle) override;

private:
    u32 reg(u32 offset) { return regs_->read32(offset); }
    void setReg(u32 offset, u32 value) { regs_->write32(offset, value); }
    u32 portStatus(u8 port) { return reg(ohci::portOffset(port)); }
    // SetPortReset and the wait for its end; false when the port never finishes.
    bool resetPort(u8 port);
    // Lets the controller reach the next start of frame (it may still hold an ED).
    void waitForFrame();
    // The ED that serves the channel: its list or the tree, by transfer type.
    ohci::EndpointDescriptor* channelEd(const Ref<USBChannelInt>& channel);
    // Appends TDs for one buffer in the channel's direction from TD index first; the
    // number built. lastDelay: the final TD interrupts at once.
    u32 buildDataTds(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer, u32 length,
                     u32 first, u32 pid);
    ohci::TransferDescriptor* td(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index);
    void setListEnabled(u8 transferType, bool on);

    Ref<VMem> regs_;
    Ref<PMem> controlMemory_, bulkMemory_, periodicMemory_, hccaMemory_;
    Ref<OHCIAsyncSchedule> controlList_, bulkList_;
    Ref<OHCIPeriodicSchedule> tree_;
    u32 frameInterval_ = 0;
};
