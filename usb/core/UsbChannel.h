/*
 * Defines the state and behaviour shared by all pipes of a device, and the four transfer kinds
 * built on them. Callers hold a USBChannelInt and use the as...() methods to reach what one kind
 * adds; the base answers null and each kind overrides its own. Constructors are not public, so
 * channels come from the static create() methods, which also ask for a schedule slot where the
 * kind needs one at once. The direction, toggle and active flag are atomic, while the other fields
 * have no locking of their own.
 */
#pragma once
// Endpoint pipes of a device: the common base and the four kinds.
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "usb/core/UsbInterfaces.h"

class USBChannel : public USBChannelInt {
public:
    ~USBChannel() override;
    u8 direction() override { return direction_; }
    u8 transferType() override { return transferType_; }
    u8 endpointNumber() override { return endpointNumber_; }
    u8 nextToggle() override;
    u8 interfaceIndex() override { return interfaceIndex_; }
    u16 maxPacketSize() override { return maxPacketSize_; }
    u32 scheduleHandle() override { return scheduleHandle_; }
    // Later transfers return kGone until activate(). The flag is read when a transfer starts, so
    // one already handed to the hub is not stopped, and the schedule slot is kept.
    void deactivate() override { active_.store(false); }
    void activate() override { active_.store(true); }
    // Stores 1 so that the next nextToggle() returns 0, the value a fresh endpoint starts with.
    void resetToggle() override { toggle_.store(1); }
    Ref<USBDeviceInt> device() override { return device_.lock(); }
    s32 transferOut(u32 buffer, u32 length) override;
    s32 transferIn(u32 buffer, u32 length) override;
    Ref<USBControlInt> asControl() override { return nullptr; }
    Ref<USBBulkInt> asBulk() override { return nullptr; }
    Ref<USBInterruptInt> asInterrupt() override { return nullptr; }
    Ref<USBIsochronousInt> asIsochronous() override { return nullptr; }

protected:
    USBChannel(const Ref<USBDeviceInt>& device, u8 type, u8 interfaceIndex, u8 endpoint, u8 direction, u16 maxPacket);
    // Bulk channels turn a time-out, babble or stall into a port reset and 0 bytes.
    virtual s32 afterTransfer(const Ref<USBDeviceInt>&, s32 result) { return result; }
    bool usable() const { return active_.load(); }
    // Asks the hub for a schedule slot; false when the schedule is full.
    bool schedule();

    // 0 OUT, 1 IN; a control channel starts with 2 and takes the direction of each stage.
    std::atomic<u8> direction_;
    u8 transferType_;
    u8 endpointNumber_;
    std::atomic<u8> toggle_{1};
    u8 interfaceIndex_;
    // A control channel starts with 8, the smallest default-pipe size, until probeDevice() stores
    // what the device reports.
    u16 maxPacketSize_;
    // Meaningful only while scheduled_ is true; 0 otherwise.
    u32 scheduleHandle_ = 0;
    bool scheduled_ = false;  // the hub took it into a schedule
    std::atomic<bool> active_{true};
    // Strong, so the derived destructors can still return their slot after the device has gone.
    Ref<USBHubInt> hub_;
    // Weak because the device owns its channels; a strong reference would form a cycle that keeps
    // both alive.
    WeakRef<USBDeviceInt> device_;
};

class USBControlChannel final : public USBChannel, public USBControlInt {
public:
    static Ref<USBChannelInt> create(const Ref<USBDeviceInt>& device);
    ~USBControlChannel() override;
    // Both directions go to stage(), which expects request() to have been called just before;
    // without it, stage() would release locks that were not taken.
    s32 transferOut(u32 buffer, u32 length) override { return stage(0, buffer, length); }
    s32 transferIn(u32 buffer, u32 length) override { return stage(1, buffer, length); }
    Ref<USBControlInt> asControl() override { return Ref<USBControlInt>(this); }
    bool probeDevice() override;
    bool activateInSchedule() override;
    void request(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) override;
    // Physical address of the setup packet, or 0 if its memory could not be had.
    u32 setupAddress() override { return setup_ ? static_cast<u32>(setup_->physical()) : 0; }

private:
    explicit USBControlChannel(const Ref<USBDeviceInt>& device);
    s32 stage(u8 direction, u32 buffer, u32 length);
    // Held from request() to the end of stage(), so another thread cannot overwrite setup_ between
    // the two.
    Ref<Mon> monitor_;
    Ref<PMem> setup_;
};

class USBBulkChannel final : public USBChannel, public USBBulkInt {
public:
    static Ref<USBChannelInt> create(const Ref<USBDeviceInt>& device, u8 interfaceIndex, u8 endpoint, u8 direction,
                                     u16 maxPacket);
    ~USBBulkChannel() override;
    Ref<USBBulkInt> asBulk() override { return Ref<USBBulkInt>(this); }
    s32 transferOutPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) override;
    s32 transferInPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) override;

private:
    using USBChannel::USBChannel;
    s32 afterTransfer(const Ref<USBDeviceInt>& device, s32 result) override;
};

class USBInterruptChannel final : public USBChannel, public USBInterruptInt {
public:
    static Ref<USBChannelInt> create(const Ref<USBDeviceInt>& device, u8 interfaceIndex, u8 endpoint, u8 direction,
                                     u16 maxPacket, u8 interval);
    ~USBInterruptChannel() override;
    Ref<USBInterruptInt> asInterrupt() override { return Ref<USBInterruptInt>(this); }
    u8 interval() override { return interval_; }

private:
    USBInterruptChannel(const Ref<USBDeviceInt>& device, u8 interfaceIndex, u8 endpoint, u8 direction, u16 maxPacket,
                        u8 interval)
        : USBChannel(device, 3, interfaceIndex, endpoint, direction, maxPacket), interval_(interval) {}
    // Kept as the endpoint descriptor gave it; no unit conversion is done here.
    u8 interval_;
};

class USBIsochronousChannel final : public USBChannel, public USBIsochronousInt {
public:
    static Ref<USBChannelInt> create(const Ref<USBDeviceInt>& device, u8 interfaceIndex, u8 endpoint, u8 direction,
                                     u16 maxPacket);
    Ref<USBIsochronousInt> asIsochronous() override { return Ref<USBIsochronousInt>(this); }

private:
    using USBChannel::USBChannel;
};
