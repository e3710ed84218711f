/*
 * Carries transfers from a device's endpoints to the hub that drives the bus. A data transfer
 * first pins the weakly held device, then checks the active flag and the hub, and passes the hub's
 * result through afterTransfer. Control transfers run in two steps instead: request() takes the
 * hub lock and the monitor and fills the setup packet, and the following transfer releases both.
 * Bulk and interrupt channels hold a schedule slot from creation to destruction, a control channel
 * from activateInSchedule(), and isochronous ones take none here.
 */
#include "usb/core/UsbChannel.h"

#include <cstring>

#include "usb/core/UsbDescriptors.h"
#include "usb/core/UsbLog.h"

using namespace usbresult;

USBChannel::USBChannel(const Ref<USBDeviceInt>& device, u8 type, u8 interfaceIndex, u8 endpoint, u8 direction,
                       u16 maxPacket)
    : direction_(direction),
      transferType_(type),
      endpointNumber_(endpoint),
      interfaceIndex_(interfaceIndex),
      maxPacketSize_(maxPacket),
      hub_(device ? device->hub() : nullptr),
      device_(device) {}

USBChannel::~USBChannel() = default;

// The hub's answer is either a handle or kScheduleFull, so it is compared as signed before being
// kept. scheduled_ is set only on success; the destructors test it and so never give back a slot
// that was not granted.
bool USBChannel::schedule() {
    if (!hub_) return false;
    const u32 handle = hub_->activateChannel(Ref<USBChannelInt>(this));
    if (static_cast<s32>(handle) == kScheduleFull) {
        scheduleHandle_ = 0;
        return false;
    }
    scheduleHandle_ = handle;
    scheduled_ = true;
    return true;
}

// Flips the bit and returns the new value: fetch_xor yields the old one, hence the second xor.
// From the initial 1 the calls return 0, 1, 0 and so on.
u8 USBChannel::nextToggle() {
    return static_cast<u8>(toggle_.fetch_xor(1) ^ 1);
}

s32 USBChannel::transferOut(u32 buffer, u32 length) {
    Ref<USBDeviceInt> dev = device_.lock();
    if (!dev || !usable() || !hub_) return kGone;
    if (direction_.load() != 0) return kWrongDirection;
    return afterTransfer(dev, hub_->transferOut(dev, Ref<USBChannelInt>(this), buffer, length));
}

s32 USBChannel::transferIn(u32 buffer, u32 length) {
    direction_.store(1);
    Ref<USBDeviceInt> dev = device_.lock();
    if (!dev || !usable() || !hub_) return kGone;
    return afterTransfer(dev, hub_->transferIn(dev, Ref<USBChannelInt>(this), buffer, length));
}

// --- control -------------------------------------------------------------------------

USBControlChannel::USBControlChannel(const Ref<USBDeviceInt>& device)
    : USBChannel(device, 0, 0, 0, 2, 8), monitor_(Mon::create()), setup_(PMem::create(8, false, 4096)) {}

Ref<USBChannelInt> USBControlChannel::create(const Ref<USBDeviceInt>& device) {
    return Ref<USBChannelInt>(new USBControlChannel(device));
}

USBControlChannel::~USBControlChannel() {
    if (hub_ && scheduled_) (void)hub_->deactivateChannel(0, scheduleHandle_);
}

// Leaves the hub lock and the monitor held, even when it returns early for lack of setup memory.
// Each call must be followed by one transferOut or transferIn on the same thread, because stage()
// does the unlocking.
void USBControlChannel::request(u8 bmRequestType, u8 bRequest, u16 wValue, u16 wIndex, u16 wLength) {
    if (hub_) hub_->lock();
    monitor_->enter();
    if (!setup_ || setup_->size() < sizeof(usb::SetupPacket)) return;
    const usb::SetupPacket packet{bmRequestType, bRequest, wValue, wIndex, wLength};
    std::memcpy(setup_->address(), &packet, sizeof packet);
}

// Second half of a control transfer. Failures fall through to the end rather than return, since
// the monitor and hub lock taken by request() must be released on every path, in reverse order.
s32 USBControlChannel::stage(u8 direction, u32 buffer, u32 length) {
    direction_.store(direction);
    s32 result = kGone;
    if (Ref<USBDeviceInt> dev = device_.lock(); dev && usable() && hub_) {
        const Ref<USBChannelInt> self(this);
        result = direction == 0 ? hub_->transferOut(dev, self, buffer, length)
                                : hub_->transferIn(dev, self, buffer, length);
        // A successful result counts only if direction_ still holds this stage's value after the
        // hub call.
        if (result >= 0 && direction_.load() != direction) result = kWrongDirection;
    }
    monitor_->exit();
    if (hub_) hub_->unlock();
    return result;
}

bool USBControlChannel::activateInSchedule() { return schedule(); }

bool USBControlChannel::probeDevice() {
    Ref<PMem> buffer = PMem::create(8, false, 4096);
    if (!buffer || !setup_ || !hub_) return false;
    Ref<USBDeviceInt> dev = device_.lock();
    if (!dev) {
        usb::logLine("USB DEVICE HAS BECOME ZERO!!!");
        return false;
    }
    hub_->preparePort(dev->port());
    hub_->configureDefaultPipe(dev->flags(), dev->hubAddress(), dev->hubPort());
    // The strong reference is dropped before the retries, so the sleeps between them do not keep
    // the device alive; each transfer locks it anew.
    dev.reset();
    // Up to four tries, with a pause before the last three. Eight bytes are just enough to reach
    // bMaxPacketSize0 at offset 7, and clearing the buffer keeps an earlier try's value from
    // passing as a new answer.
    for (int attempt = 0; attempt < 4; ++attempt) {
        if (attempt > 0) Thd::sleep(10);
        std::memset(buffer->address(), 0, 8);
        request(0x80, 6, 0x0100, 0, 8);
        const s32 got = transferIn(static_cast<u32>(buffer->physical()), 8);
        const u8 maxPacket = buffer->address()[offsetof(usb::DeviceDescriptor, bMaxPacketSize0)];
        if (got == 8 && maxPacket != 0) {
            maxPacketSize_ = maxPacket;
            return true;
        }
    }
    usb::logLine("INVALID USB DEVICE DESCRIPTOR RECEIVED");
    return false;
}

// --- data channels -------------------------------------------------------------------


Ref<USBChannelInt> USBBulkChannel::create(const Ref<USBDeviceInt>& device, u8 interfaceIndex, u8 endpoint,
                                          u8 direction, u16 maxPacket) {
    Ref<USBBulkChannel> c(new USBBulkChannel(device, 2, interfaceIndex, endpoint, direction, maxPacket));
    // If no slot is free, c is the last owner and the channel is destroyed here, with scheduled_
    // still false.
    return c->schedule() ? Ref<USBChannelInt>(c) : nullptr;
}

USBBulkChannel::~USBBulkChannel() {
    if (hub_ && scheduled_) (void)hub_->deactivateChannel(2, scheduleHandle_);
}

s32 USBBulkChannel::afterTransfer(const Ref<USBDeviceInt>& device, s32 result) {
    // Other errors pass through unchanged. hub_ needs no check because the transfer methods test
    // it before calling this.
    if (result == kTimeout || result == kBabble || result == kStall) {
        hub_->resetDevice(device);
        return 0;
    }
    return result;
}

s32 USBBulkChannel::transferOutPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) {
    Ref<USBDeviceInt> dev = device_.lock();
    if (!dev || !usable() || !hub_) return kGone;
    if (direction_.load() != 0) return kWrongDirection;
    // Both buffers go to the hub in one call and share one result.
    return afterTransfer(dev, hub_->transferOutPair(dev, Ref<USBChannelInt>(this), buffer1, length1, buffer2, length2));
}

s32 USBBulkChannel::transferInPair(u32 buffer1, u32 length1, u32 buffer2, u32 length2) {
    Ref<USBDeviceInt> dev = device_.lock();
    if (!dev || !usable() || !hub_) return kGone;
    if (direction_.load() != 1) return kWrongDirection;
    return afterTransfer(dev, hub_->transferInPair(dev, Ref<USBChannelInt>(this), buffer1, length1, buffer2, length2));
}

Ref<USBChannelInt> USBInterruptChannel::create(const Ref<USBDeviceInt>& device, u8 interfaceIndex, u8 endpoint,
                                               u8 direction, u16 maxPacket, u8 interval) {
    Ref<USBInterruptChannel> c(new USBInterruptChannel(device, interfaceIndex, endpoint, direction, maxPacket, interval));
    return c->schedule() ? Ref<USBChannelInt>(c) : nullptr;
}

USBInterruptChannel::~USBInterruptChannel() {
    if (hub_ && scheduled_) (void)hub_->deactivateChannel(3, scheduleHandle_);
}

Ref<USBChannelInt> USBIsochronousChannel::create(const Ref<USBDeviceInt>& device, u8 interfaceIndex, u8 endpoint,
                                                 u8 direction, u16 maxPacket) {
    // No slot is requested, so this does not fail for a full schedule, and the class needs no
    // destructor to return one.
    return Ref<USBChannelInt>(new USBIsochronousChannel(device, 1, interfaceIndex, endpoint, direction, maxPacket));
}
