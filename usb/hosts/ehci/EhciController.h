#pragma once
// An EHCI host controller: hand-over from the firmware, the asynchronous schedule for
// control and bulk channels, the periodic tree for interrupt channels, high-speed
// devices on its own ports and low- and full-speed devices handed to the companion
// controllers.
#include "runtime/hw/VMem.h"
#include "usb/hosts/UsbHostController.h"
#include "usb/hosts/ehci/EhciAsyncSchedule.h"
#include "usb/hosts/ehci/EhciDefs.h"
#include "usb/hosts/ehci/EhciPeriodicSchedule.h"

class EHCIController : public USBHostController {
public:
    // The descriptor memory of a channel (lib.usbstack's size for EHCI) and the qTDs it holds.
    static constexpr u32 kTdMemoryBytes = 0x1000;
    static constexpr u32 kQtdsPerChannel = kTdMemoryBytes / sizeof(ehci::Qtd);
    static constexpr u32 kWaitMs = 5000;
    static constexpr u32 kScheduleWaitMs = 1000;
    static constexpr u32 kHandoffTries = 1000;
    static constexpr u32 kAdvanceWaitMs = 100;
    static constexpr u32 kHaltTries = 3;  // halts of a timed-out queue before its reset

    static HostKind kind() { return HostKind{ehci::kClass, ehci::kSubclass, ehci::kProgIf, false, 0x6}; }

    // Pass 1 takes the controller from the firmware and, with fullSpeed, runs it with
    // every port routed to the companions; pass 2 (firstPass false) brings it up for
    // good. Null when the search found none. started() tells whether it runs.
    static Ref<EHCIController> create(HostFound found, bool fullSpeed, bool firstPass);
    bool started() const noexcept { return started_; }

    u32 op(u32 offset) { return regs_ ? regs_->read32(opBase_ + offset) : 0xFFFFFFFF; }
    void setOp(u32 offset, u32 value) {
        if (regs_) regs_->write32(opBase_ + offset, value);
    }
    u32 portsc(u8 port) { return op(portOffset(port)); }
    void setPortsc(u8 port, u32 value) { setOp(portOffset(port), value); }
    const Ref<EHCIAsyncSchedule>& asyncSchedule() const noexcept { return async_; }
    const Ref<EHCIPeriodicSchedule>& periodicSchedule() const noexcept { return periodic_; }
    u32 frameListPhysical() const { return frameList_ ? static_cast<u32>(frameList_->physical()) : 0; }

    // USBHubInt slots of the kind.
    void configureDefaultPipe(u32 flags, u8 hubAddress, u8 hubPort) override;
    void preparePort(u8) override {}

    u32 serviceInterrupt() override;
    void enableInterrupts() override;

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
    EHCIController(HostFound found, bool fullSpeed, bool firstPass)
        : USBHostController(std::move(found), "EHCI"), fullSpeed_(fullSpeed), firstPass_(firstPass) {}
    bool construct();
    static u32 portOffset(u8 port) { return offsetof(ehci::OperationalRegisters, portSc) + 4u * port; }
    void quietInterrupts();
    void handOffLegacy(u32 eecp, u32 cap);
    bool waitOp(u32 offset, u32 mask, bool set, u32 ms);
    void enableSchedules();
    void waitAsyncAdvance();
    bool resetPort(u8 port, u32 settleMs);
    void changePort(u8 port, u32 clear, u32 set);
    void handToCompanion(u8 port, const char* line);
    volatile ehci::QueueHead* queueOf(const Ref<USBChannelInt>& channel);
    // Data qTDs from index on; the number built, 0 when they do not fit. alternate: the
    // qTD that a short packet goes on with (0: the following one).
    u32 buildData(volatile ehci::Qtd* tds, u32 physical, u32 index, const Ref<USBChannelInt>& channel, u32 buffer,
                  u32 length, u32 pid, u32 alternate, bool last);
    void linkQueue(volatile ehci::QueueHead* qh, u32 firstPhysical);

    const bool fullSpeed_, firstPass_;
    bool started_ = false;
    Ref<VMem> regs_;
    u32 opBase_ = 0;
    Ref<PMem> asyncMemory_, frameList_, periodicMemory_;
    Ref<EHCIAsyncSchedule> async_;
    Ref<EHCIPeriodicSchedule> periodic_;
};
