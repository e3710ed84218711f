#pragma once
// The built-in driver of an external hub: it powers the downstream ports, polls their
// status from a thread of its own, resets a port when a device arrives, enumerates the
// device behind it and removes devices that leave. To those devices it is their hub: it
// forwards nearly every operation to the hub above, so the root hub's tables serve every
// level of one controller.
#include <mutex>

#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/core/UsbInterfaces.h"

class HUB : public USBHubInt, public USBService, public Exec {
public:
    static constexpr u32 kPorts = 32;
    static constexpr u32 kResetRequest = 0x10000;
    static constexpr u32 kStepMs = 100;  // each step of the port reset sequence
    static constexpr u32 kWakeWaitMs = 250;
    static constexpr u32 kReactivateMs = 500;

    // Feature selectors of the hub class requests.
    static constexpr u16 kPortConnection = 0, kPortReset = 4, kPortPower = 8;
    static constexpr u16 kCPortConnection = 16, kCPortEnable = 17, kCPortSuspend = 18, kCPortOverCurrent = 19,
                         kCPortReset = 20;
    static constexpr u16 kCHubLocalPower = 0, kCHubOverCurrent = 1;

    // The hub's service, or null when its descriptor is not a hub's or it has no ports.
    static Ref<USBService> start(Ref<USBDeviceInt> hubDevice);
    static Ref<HUB> create(Ref<USBDeviceInt> hubDevice);
    ~HUB() override;

    // USBHubInt, as the hub of the devices behind it.
    s32 transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1, u32 buffer2,
                        u32 length2) override;
    s32 transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) override;
    s32 transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1, u32 buffer2,
                       u32 length2) override;
    s32 transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) override;
    u32 controllerNumber() override;
    Ref<String> controllerType() override;
    void configureDefaultPipe(u32 flags, u8 hubAddress, u8 hubPort) override;
    void resetDevice(Ref<USBDeviceInt> device) override;
    void preparePort(u8) override {}
    void signalAllDevices(u32 ignored) override;
    u32 activateChannel(Ref<USBChannelInt> channel) override;
    s32 deactivateChannel(u32 transferType, u32 handle) override;
    u32 hubLevel() override;
    u32 portCount() override { return portCount_; }
    void registerDevice(Ref<USBDeviceInt> device, u8 address) override;
    void unregisterDevice(u8 address) override;
    u8 allocateAddress(u32 tag) override;
    void freeAddress(u32 tag) override;
    u8 hubByte18() override { return byte18_; }
    u8 hubByte19() override { return byte19_; }
    void lock() override { monitor_->enter(); }
    void unlock() override { monitor_->exit(); }

    // USBService.
    void shutdown() override;
    bool ready() override { return true; }

    // The port thread.
    void run() override;

    // Hub class requests (the answers of the status reads read 0 when none came).
    bool readHubDescriptor();
    u32 portStatus(u32 port);
    u32 hubStatus();
    bool setPortFeature(u16 feature, u32 port);
    bool clearPortFeature(u16 feature, u32 port);
    bool clearHubFeature(u16 feature);
    // Bit 0: hub change; bit p + 1: a change (or a pending reset) on port p.
    u32 changeBitmap();

    u32 powerOnDelay() const noexcept { return powerOnDelay_; }
    // Whether the port thread ended within the time (on the runtime's clock).
    bool threadEnded(u64 timeoutMs) {
        Ref<Thd> t = thread_.lock();
        return !t || t->join(timeoutMs);
    }
    Ref<USBDeviceInt> portDevice(u32 port);

private:
    explicit HUB(Ref<USBDeviceInt> hubDevice);
    bool startThread();
    Ref<USBHubInt> parent();
    u32 tag(u32 port);
    u32 readStatus(u8 type, u16 index);
    // Handles one port; false when the hub must end (an over-current change after the reset).
    bool handlePort(u32 port);
    void reinitDevice(u32 port, const Ref<USBDeviceInt>& device);
    void setUpDevice(u32 port, u32 speed);
    Ref<USBDeviceInt> takeSlot(u32 port);
    // Unregisters a device taken out of its slot, releases its services and its address.
    void dropDevice(u32 port, const Ref<USBDeviceInt>& device);
    void disconnectAll();

    Ref<USBDeviceInt> hubDevice_;
    Ref<USBDeviceInt> portDevices_[kPorts];
    u32 resetRequests_[kPorts] = {};
    std::mutex tables_;  // guards the two tables above
    Ref<Mon> monitor_;
    Ref<Sem> wakeUp_;
    Ref<USBControlInt> control_;
    Ref<USBChannelInt> controlChannel_;
    Ref<USBInterruptInt> statusEndpoint_;
    WeakRef<Thd> thread_;  // the running thread keeps itself and this hub alive
    u8 byte18_ = 0, byte19_ = 0;
    u16 portCount_ = 0;
    u32 powerOnDelay_ = 0;
    Ref<PMem> buffer_;
    u32 pollInterval_ = 0;
};
