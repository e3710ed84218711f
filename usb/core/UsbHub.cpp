/*
 * Drives an external hub through class requests on its control channel and serves as the hub of
 * the devices plugged into it. create reads the descriptor, powers the ports and starts the thread
 * whose run loop collects changes with changeBitmap and passes changed ports to handlePort, which
 * removes, sets up or reinitialises a device. Calls from those devices go up to the parent hub.
 * The monitor keeps port handling and non-interrupt transfers apart, while tables_ covers just the
 * device slots and reset requests, which shutdown and resetDevice also touch from other threads.
 */
#include "usb/core/UsbHub.h"

#include <cstring>
#include <string>

#include "usb/core/UsbLog.h"

using usb::logLine;

namespace {
constexpr u8 kDescHub = 0x29;
// The upper half of a status word holds the change bits. The kCPort selectors double as their bit
// positions, which is why handlePort can test 1u << feature.
constexpr u32 kChangeBits = 0xFFFF0000u;
constexpr u32 kConnected = 1u << 0, kLowSpeed = 1u << 9, kHighSpeed = 1u << 10;
constexpr u32 kInitAttempts = 2;
// Has to equal USBDriverDatabase::kNoDriver; init returning it ends the attempts early, since a
// second try would search the same tables.
constexpr u32 kNoDriver = 1000;
}  // namespace

Ref<USBService> HUB::start(Ref<USBDeviceInt> hubDevice) {
    Ref<HUB> hub = create(std::move(hubDevice));
    return hub ? Ref<USBService>(hub) : nullptr;
}

Ref<HUB> HUB::create(Ref<USBDeviceInt> hubDevice) {
    if (!hubDevice) return nullptr;
    Ref<HUB> hub(new HUB(std::move(hubDevice)));
    // Started here and not in the constructor: startThread hands out a reference to this object,
    // so one must already be held.
    if (!hub->startThread()) return nullptr;
    return hub;
}

HUB::HUB(Ref<USBDeviceInt> hubDevice)
    : hubDevice_(std::move(hubDevice)),
      monitor_(Mon::create()),
      wakeUp_(Sem::create(0)),
      buffer_(PMem::create(4096, false, 4096)) {
    controlChannel_ = hubDevice_->channel(0);
    if (controlChannel_) control_ = controlChannel_->asControl();
    // Channel 1 is taken as the status endpoint, but only its interval is used. Without it the
    // interval is 0 and the loop in run is paced by the semaphore wait alone.
    if (Ref<USBChannelInt> status = hubDevice_->channel(1)) statusEndpoint_ = status->asInterrupt();
    pollInterval_ = statusEndpoint_ ? statusEndpoint_->interval() : 0;
}

HUB::~HUB() = default;

Ref<USBHubInt> HUB::parent() { return hubDevice_->hub(); }
// Port 2 of the hub with address 3 gives 0x30002. An address must be freed with the same tag it
// was allocated with, so both go through this method.
u32 HUB::tag(u32 port) { return static_cast<u32>(hubDevice_->address()) << 16 | port; }

bool HUB::startThread() {
    // The descriptor comes first because it supplies the port count and the power-on delay that
    // the loop below needs.
    if (!control_ || !buffer_ || !readHubDescriptor() || portCount_ == 0) return false;
    for (u32 p = 0; p < portCount_; ++p) (void)setPortFeature(kPortPower, p);
    // The local reference keeps the thread object alive until it has started, as thread_ is only a
    // weak one.
    Ref<Thd> thread = Thd::create("hub", 10, Thd::kDefaultStack, Ref<Exec>(this));
    thread_ = thread;
    return thread && thread->start();
}

// --- class requests ------------------------------------------------------------------

bool HUB::readHubDescriptor() {
    // The transfer result is ignored, so the buffer is cleared first: if nothing arrives, the type
    // byte reads 0 and the descriptor check fails.
    std::memset(buffer_->address(), 0, 9);
    control_->request(0xA0, 6, static_cast<u16>(kDescHub << 8), 0, 9);
    (void)controlChannel_->transferIn(static_cast<u32>(buffer_->physical()), 9);
    const u8* d = buffer_->address();
    if (d[1] != kDescHub) return false;
    // Ports past the tables and the change bitmap are left unused.
    portCount_ = std::min<u16>(d[2], kPorts - 1);
    // The descriptor gives the delay in units of 2 ms, so a byte of 50 means 100 ms.
    powerOnDelay_ = u32(d[5]) * 2;
    return true;
}

u32 HUB::readStatus(u8 type, u16 index) {
    // Cleared so that a transfer without an answer reads as 0, meaning nothing connected and
    // nothing changed, instead of repeating the previous status.
    std::memset(buffer_->address(), 0, 4);
    control_->request(type, 0, 0, index, 4);
    (void)controlChannel_->transferIn(static_cast<u32>(buffer_->physical()), 4);
    u32 v;
    std::memcpy(&v, buffer_->address(), 4);
    return v;
}

// Ports count from 0 in this class but from 1 in the requests, hence port + 1 here and in the
// feature methods. A port out of range reads as all ones.
u32 HUB::portStatus(u32 port) {
    if (port >= portCount_) return 0xFFFFFFFFu;
    return readStatus(0xA3, static_cast<u16>(port + 1));
}

u32 HUB::hubStatus() { return readStatus(0xA0, 0); }

bool HUB::setPortFeature(u16 feature, u32 port) {
    if (port >= portCount_) return false;
    control_->request(0x23, 3, feature, static_cast<u16>(port + 1), 0);
    (void)controlChannel_->transferIn(0, 0);
    // Applied per port, so powering four ports with a delay of 100 ms holds up startThread for 400
    // ms.
    if (feature == kPortPower) Thd::sleep(powerOnDelay_);
    return true;
}

bool HUB::clearPortFeature(u16 feature, u32 port) {
    if (port >= portCount_) return false;
    control_->request(0x23, 1, feature, static_cast<u16>(port + 1), 0);
    (void)controlChannel_->transferOut(0, 0);
    return true;
}

bool HUB::clearHubFeature(u16 feature) {
    control_->request(0x20, 1, feature, 0, 0);
    (void)controlChannel_->transferOut(0, 0);
    return true;
}

// --- the hub of the devices behind it --------------------------------------------------

namespace {
// Interrupt transfers skip the monitor: they may wait long and never enumerate.
struct TransferGuard {
    // A null channel takes the monitor too. The choice is stored so that the destructor leaves
    // exactly what was entered. Transfers made through this hub during init come from the thread
    // that already holds the monitor in handlePort, so the monitor must be re-entrant.
    TransferGuard(Mon& m, const Ref<USBChannelInt>& channel) : m_(m), held_(!channel || channel->transferType() != 3) {
        if (held_) m_.enter();
    }
    ~TransferGuard() {
        if (held_) m_.exit();
    }
    Mon& m_;
    bool held_;
};
}  // namespace

// This and the three transfers below pass device and channel on unchanged, so a chain of hubs
// takes its monitors from the deepest hub upwards. Without a parent the result is kGone.
s32 HUB::transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1, u32 buffer2,
                         u32 length2) {
    TransferGuard g(*monitor_, channel);
    Ref<USBHubInt> p = parent();
    return p ? p->transferOutPair(device, channel, buffer1, length1, buffer2, length2) : usbresult::kGone;
}
s32 HUB::transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) {
    TransferGuard g(*monitor_, channel);
    Ref<USBHubInt> p = parent();
    return p ? p->transferOut(device, channel, buffer, length) : usbresult::kGone;
}
s32 HUB::transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1, u32 length1, u32 buffer2,
                        u32 length2) {
    TransferGuard g(*monitor_, channel);
    Ref<USBHubInt> p = parent();
    return p ? p->transferInPair(device, channel, buffer1, length1, buffer2, length2) : usbresult::kGone;
}
s32 HUB::transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) {
    TransferGuard g(*monitor_, channel);
    Ref<USBHubInt> p = parent();
    return p ? p->transferIn(device, channel, buffer, length) : usbresult::kGone;
}

u32 HUB::controllerNumber() {
    Ref<USBHubInt> p = parent();
    return p ? p->controllerNumber() : 0;
}
Ref<String> HUB::controllerType() {
    Ref<USBHubInt> p = parent();
    return p ? p->controllerType() : nullptr;
}
void HUB::configureDefaultPipe(u32 flags, u8 hubAddress, u8 hubPort) {
    if (Ref<USBHubInt> p = parent()) p->configureDefaultPipe(flags, hubAddress, hubPort);
}
void HUB::signalAllDevices(u32 ignored) {
    logLine("* * * * * * SHOULD * NEVER * BE * CALLED * * * * * * ");
    if (Ref<USBHubInt> p = parent()) p->signalAllDevices(ignored);
}
u32 HUB::activateChannel(Ref<USBChannelInt> channel) {
    Ref<USBHubInt> p = parent();
    return p ? p->activateChannel(channel) : static_cast<u32>(usbresult::kScheduleFull);
}
s32 HUB::deactivateChannel(u32 transferType, u32 handle) {
    Ref<USBHubInt> p = parent();
    return p ? p->deactivateChannel(transferType, handle) : 0;
}
// Adds one per hub on the way up: if the topmost hub answers 0, a hub plugged into it is level 1
// and the next one level 2.
u32 HUB::hubLevel() {
    Ref<USBHubInt> p = parent();
    return (p ? p->hubLevel() : 0) + 1;
}
void HUB::registerDevice(Ref<USBDeviceInt> device, u8 address) {
    if (Ref<USBHubInt> p = parent()) p->registerDevice(device, address);
}
void HUB::unregisterDevice(u8 address) {
    if (Ref<USBHubInt> p = parent()) p->unregisterDevice(address);
}
// 0 means that no address was given; setUpDevice gives up on it.
u8 HUB::allocateAddress(u32 t) {
    Ref<USBHubInt> p = parent();
    return p ? p->allocateAddress(t) : 0;
}
void HUB::freeAddress(u32 t) {
    if (Ref<USBHubInt> p = parent()) p->freeAddress(t);
}

// Only files a request; the port thread does the reset later. The post cuts its wait short, and
// the entry stays until handlePort clears it, so a pass that ran just too early is followed by one
// that sees it.
void HUB::resetDevice(Ref<USBDeviceInt> device) {
    if (!device) return;
    const u8 port = device->hubPort();
    logLine("HUB::resetDevice " + std::to_string(port));
    wakeUp_->post();
    if (port >= kPorts) return;
    std::lock_guard<std::mutex> g(tables_);
    resetRequests_[port] = kResetRequest;
}

Ref<USBDeviceInt> HUB::portDevice(u32 port) {
    std::lock_guard<std::mutex> g(tables_);
    return port < kPorts ? portDevices_[port] : nullptr;
}

// --- the port thread -----------------------------------------------------------------

u32 HUB::changeBitmap() {
    MonGuard g(*monitor_);
    u32 bitmap = (hubStatus() & kChangeBits) ? 1u : 0u;
    for (u32 p = 0; p < portCount_; ++p) {
        u32 pending;
        {
            std::lock_guard<std::mutex> t(tables_);
            pending = resetRequests_[p];
        }
        // kResetRequest lies within the change bits, so a pending request counts like a change
        // reported by the hub. A change on port 2 sets bit 3, value 8; with at most 31 ports the
        // shift never exceeds 31.
        if ((portStatus(p) | pending) & kChangeBits) bitmap |= 1u << (p + 1);
    }
    return bitmap;
}

void HUB::run() {
    for (;;) {
        (void)wakeUp_->wait(kWakeWaitMs);
        // Once cancelled, the thread sends no more status requests: an empty bitmap skips the port
        // loop and leads to the exit below.
        const u32 bitmap = Thd::cancelled() ? 0 : changeBitmap();
        if (bitmap & 1u) {
            const u32 status = hubStatus();
            logLine("HUB STATUS CHANGE");
            // Bits 16 and 17 are the hub's own power and over-current changes. Either way all
            // devices are dropped and the thread ends.
            if (status & (1u << 16)) (void)clearHubFeature(kCHubLocalPower);
            if (status & (1u << 17)) (void)clearHubFeature(kCHubOverCurrent);
            disconnectAll();
            return;
        }
        for (u32 p = 0; p < kPorts - 1 && bitmap; ++p) {
            if (!(bitmap & (1u << (p + 1)))) continue;
            if (!handlePort(p)) {
                disconnectAll();
                return;
            }
        }
        Thd::sleep(pollInterval_);
        if (Thd::cancelled()) {
            logLine("THREAD CANCELLED, EXITING THIS HUB");
            disconnectAll();
            return;
        }
    }
}

bool HUB::handlePort(u32 port) {
    logLine("HUB PORT: " + std::to_string(port));
    u32 status = portStatus(port);
    (void)clearPortFeature(kCPortConnection, port);
    MonGuard g(*monitor_);
    Ref<USBDeviceInt> old;
    {
        std::lock_guard<std::mutex> t(tables_);
        // A reset request is consumed under the lock and marks the port as connected, so it takes
        // the reset path below instead of the removal path. Only then is old set, which later
        // selects reinitDevice.
        if (resetRequests_[port] != 0) {
            old = portDevices_[port];
            resetRequests_[port] = 0;
            status |= kConnected;
        }
    }
    if (!(status & kConnected)) {
        if (Ref<USBDeviceInt> d = takeSlot(port)) {
            logLine("REMOVING DEVICE " + std::to_string(d->address()));
            dropDevice(port, d);
        }
        return true;
    }
    // The first number picks set (1) or clear (0). With a pause before each step and one after the
    // last, the sequence takes at least 500 ms, during which the monitor holds back non-interrupt
    // transfers of the other devices behind this hub.
    const u16 steps[4][2] = {{1, kPortConnection}, {1, kPortReset}, {0, kCPortReset}, {0, kCPortConnection}};
    for (const auto& s : steps) {
        Thd::sleep(kStepMs);
        (void)(s[0] ? setPortFeature(s[1], port) : clearPortFeature(s[1], port));
    }
    Thd::sleep(kStepMs);
    // Read again because the speed bits used below are those found after the reset.
    status = portStatus(port);
    if (status & (1u << kCPortOverCurrent)) {
        logLine("OVERCURRENT INDICATOR CHANGE ON THIS PORT");
        return false;
    }
    // Many hubs report the port's enabling by the reset as an enable change; a change
    // left set would bring the port back to the next pass.
    for (const u16 feature : {kCPortEnable, kCPortSuspend})
        if (status & (1u << feature)) (void)clearPortFeature(feature, port);
    Ref<USBDeviceInt> current = portDevice(port);
    // The argument is 0 for a device about to be initialised again; dropDevice passes 1 for one
    // that leaves.
    if (old && current) current->releaseServices(0);
    // With neither bit set the device is full speed: 0x0503 has bit 10 and gives high speed,
    // 0x0303 has bit 9 and gives low speed, 0x0103 leaves 0.
    u32 speed = 0;
    if (status & kHighSpeed) speed = USBDeviceFlags::kHighSpeed;
    if (status & kLowSpeed) speed = USBDeviceFlags::kLowSpeed;
    // A device that never got an address has nothing to restore and is set up as a new one.
    if (old && old->address() != 0) reinitDevice(port, old);
    else setUpDevice(port, speed);
    return true;
}

void HUB::reinitDevice(u32 port, const Ref<USBDeviceInt>& device) {
    logLine("REUSING OLD DEVICE: " + std::to_string(port));
    {
        std::lock_guard<std::mutex> t(tables_);
        portDevices_[port] = device;
    }
    logLine("with number " + std::to_string(device->address()));
    // Taken before resetState, so that init gets the earlier values whatever the reset clears.
    const u8 address = device->address(), hubPort = device->hubPort(), hubAddress = device->hubAddress();
    // configHash never returns 0, which leaves 0 free for setUpDevice to say that no particular
    // configuration is expected.
    const u32 hash = device->configHash();
    device->resetState();
    logLine("reiniting with " + std::to_string(port) + " and " + std::to_string(hubAddress));
    bool ok = false;
    for (u32 attempt = 0; attempt < kInitAttempts; ++attempt) {
        const u32 r = device->init(address, hubPort, hubAddress, hash);
        if (r == 0) {
            ok = true;
            break;
        }
        if (r == kNoDriver) break;
        device->resetState();
    }
    if (ok) {
        logLine("REACTIVATING CHANNELS");
        device->activateChannels();
        Thd::sleep(kReactivateMs);
        return;
    }
    logLine("DEVICE REINITIALIZATION FAILED");
    (void)takeSlot(port);
    dropDevice(port, device);
}

void HUB::setUpDevice(u32 port, u32 speed) {
    Ref<USBDeviceInt> device = USBDeviceClass::create(Ref<USBHubInt>(this), hubDevice_->port(), speed);
    if (!device) {
        logLine("DEVICE INITIALIZATION FAILED, create returned 0.");
        return;
    }
    logLine("DEVICE PLUGGED: " + std::to_string(port));
    {
        // Entered before the address and init, so that a shutdown during the slow enumeration
        // finds the device and can remove it.
        std::lock_guard<std::mutex> t(tables_);
        portDevices_[port] = device;
    }
    const u8 address = allocateAddress(tag(port));
    logLine("DEVICE ID: " + std::to_string(address));
    if (address == 0) {
        logLine("DEVICE INITIALIZATION FAILED, no number received.");
        return;
    }
    registerDevice(device, address);
    const u8 hubAddress = hubDevice_->address();
    for (u32 attempt = 0; attempt < kInitAttempts; ++attempt) {
        logLine("initing with " + std::to_string(port) + " and " + std::to_string(hubAddress));
        const u32 r = device->init(address, static_cast<u8>(port), hubAddress, 0);
        if (r == 0) {
            // A shutdown that emptied the slot meanwhile has unregistered the device and
            // freed its address; the drivers it started now are let go here.
            if (portDevice(port) != device) device->releaseServices(1);
            return;
        }
        if (r == kNoDriver) break;
        device->resetState();
    }
    logLine("DEVICE INITIALIZATION FAILED");
    // Unregistered before its address is freed, so that the number is not handed out again while
    // the old entry still stands.
    unregisterDevice(address);
    (void)takeSlot(port);
    freeAddress(tag(port));
}

// Whoever empties the slot owns the removal: port thread and shutdown may both try, but only one
// gets the device and the other gets null. The caller must keep port below kPorts.
Ref<USBDeviceInt> HUB::takeSlot(u32 port) {
    std::lock_guard<std::mutex> t(tables_);
    Ref<USBDeviceInt> d = std::move(portDevices_[port]);
    portDevices_[port].reset();
    return d;
}

// The address is freed last, after the services have been released, so no new device can receive
// it while the old one is still being taken down.
void HUB::dropDevice(u32 port, const Ref<USBDeviceInt>& device) {
    unregisterDevice(device->address());
    device->releaseServices(1);
    logLine("DEVICE DEACTIVATED");
    freeAddress(tag(port));
}

// Covers the whole table, not just portCount_; empty slots are skipped, so running it after
// shutdown has cleared them does no harm.
void HUB::disconnectAll() {
    for (u32 p = 0; p < kPorts; ++p)
        if (Ref<USBDeviceInt> d = takeSlot(p)) dropDevice(p, d);
}

// Runs on the thread of the hub above while this hub's port thread may be in the middle
// of a port: each slot is taken out under the table lock, and what the port thread
// still puts in is removed by its own exit once the cancel reaches it.
void HUB::shutdown() {
    logLine("SIGNAL DISCONNECT");
    if (Thd::cancelled()) return;
    for (u32 p = 0; p < portCount_; ++p) {
        logLine("PORT " + std::to_string(p));
        if (Ref<USBDeviceInt> d = takeSlot(p)) dropDevice(p, d);
    }
    // The weak reference yields null if the thread has already gone. Cancelling does not wait for
    // the end of run; threadEnded does that.
    if (Ref<Thd> thread = thread_.lock()) thread->cancel();
}
