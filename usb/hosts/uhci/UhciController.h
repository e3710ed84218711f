#pragma once
// A universal host controller as the root hub of full- and low-speed devices, reached
// through I/O ports: hand-over from the firmware and its legacy support, reset and
// start, the frame list over three skeleton queue heads (interrupt every eighth frame,
// then bulk, then control), one TD per packet in each channel's descriptor memory, the
// root ports and the decoding of TD status bits into transfer results.
#include <atomic>
#include <map>
#include <mutex>

#include "runtime/core/PMem.h"
#include "runtime/hw/IOPort.h"
#include "usb/hosts/UsbHostController.h"
#include "usb/hosts/uhci/UhciSchedule.h"

class UHCIController : public USBHostController {
public:
    static constexpr u32 kHaltWaitMs = 10;
    static constexpr u32 kResetTimeoutMs = 5000;
    static constexpr u32 kEnableTries = 10;
    static constexpr u32 kTdMemoryBytes = 0x5000;
    static constexpr u32 kLegacySupport = 0xC0;
    static constexpr u16 kLegacyPirqOnly = 0x2000;

    static Ref<UHCIController> find(u32 index, bool handOffOnly);
    explicit UHCIController(HostFound found) : USBHostController(std::move(found), "UHCI") {}
    ~UHCIController() override;

    void configureDefaultPipe(u32, u8, u8) override {}
    void preparePort(u8 port) override;

    u32 serviceInterrupt() override;
    void enableInterrupts() override;

    const Ref<UHCISchedule>& controlSchedule() const { return control_; }
    const Ref<UHCISchedule>& bulkSchedule() const { return bulk_; }
    const Ref<UHCISchedule>& interruptSchedule() const { return interrupt_; }
    const Ref<PMem>& frameList() const { return frameList_; }
    u8 portAttention(u8 port) const { return port < kMaxPorts ? attention_[port].load() : 0; }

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
    s32 checkBeforeWait(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) override;
    bool sleepsAfterReset() const override { return false; }
    bool recoversAfterFailure(const Ref<USBChannelInt>& channel) const override;

private:
    u16 in16(u32 offset) { return io_ ? io_->in16(static_cast<u16>(registerBase() + offset)) : 0xFFFF; }
    void out16(u32 offset, u16 v) {
        if (io_) io_->out16(static_cast<u16>(registerBase() + offset), v);
    }
    u16 portSc(u8 port) { return in16(uhci::portOffset(port)); }
    void setPortSc(u8 port, u16 v) { out16(uhci::portOffset(port), v); }
    UHCISchedule* scheduleFor(u8 transferType) const;
    uhci::TransferDescriptor* td(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index);
    // TDs for one buffer from TD index first, one per packet; the number built.
    u32 buildPackets(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer, u32 length,
                     u32 first, u32 pid, bool controlToggles);
    void terminate(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index);
    // Where the stage after the data lies in a channel's chain (0: nothing follows).
    void setFollowingStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index);
    u32 followingStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel);

    Ref<IOPort> io_;
    Ref<PMem> frameList_, interruptMemory_, bulkMemory_, controlMemory_;
    Ref<UHCISchedule> interrupt_, bulk_, control_;
    std::atomic<u8> attention_[kMaxPorts] = {};
    std::mutex stageMutex_;
    std::map<u32, u32> followingStage_;  // by the chain's physical address
};
