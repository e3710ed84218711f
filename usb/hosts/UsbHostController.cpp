/*
 * Finds a controller on the PCI bus, brings it up and then acts as root hub: the port thread
 * attaches and unplugs devices while the callers' threads build transfers and wait for them. The
 * port and address tables are shared between these threads under tableMutex_. A device reset
 * reaches the waiting transfers through resetGeneration_: a transfer whose generation has changed
 * gives up, and new transfers from other threads are held back until the reset is over. The tables
 * must be cleared by prepare before an address is allocated.
 */
#include "usb/hosts/UsbHostController.h"

#include "runtime/blockdev/DeviceNames.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/hw/IRQ.h"
#include "runtime/io/StdIO.h"
#include "usb/hosts/UsbInterruptThread.h"

namespace {
constexpr u32 kFirstBar = 0x10, kLastBar = 0x24;
constexpr u32 kInfoIrqLines = 9, kInfoSuppress = 11;
constexpr u64 kSuppressInterrupts = 0x100000;
constexpr u32 kPortPollMs = 1000;
constexpr u32 kInitAttempts = 2;
// An init result with this value ends the attempts early; other non-zero results get a port reset
// and another try while attempts remain.
constexpr u32 kDontRetry = 1000;
constexpr u8 kControl = 0, kIsochronous = 1, kInterrupt = 3;
}  // namespace

// The index takes no part in the search and is only stored in the result. On false, out is left
// untouched, so the caller's previous content stays.
bool HostSearch::next(const HostKind& kind, u32 index, HostFound& out) {
    Ref<PCISpace> pci = PCISpace::create(kind.classCode, kind.subclass, kind.progIf);
    if (!pci) return false;
    u32 bar = 0;
    for (u32 off = kFirstBar; off <= kLastBar && bar == 0; off += 4) {
        const u32 v = pci->read32(off);
        // Bit 0 of a base-address register tells I/O space from memory space. The first non-zero
        // register of the wanted sort wins: with ioRegisters set, 0xE0A1 is taken and 0xFEB00000
        // is passed over.
        if (v != 0 && ((v & 1) != 0) == kind.ioRegisters) bar = v;
    }
    if (bar == 0) return false;
    (void)pci->write16(pci::kOffCommand, static_cast<u16>(pci->read16(pci::kOffCommand) | kind.commandBits));
    out.index = index;
    out.irqLine = (Sys::info(kInfoSuppress) & kSuppressInterrupts) ? 0 : pci->read8(0x3C);
    // The low four bits are flags, not address. An I/O register is also cut to 16 bits, the range
    // of port numbers: 0xE0A1 becomes port 0xE0A0.
    out.registerBase = kind.ioRegisters ? (bar & ~0xFu) & 0xFFFF : bar & ~0xFu;
    out.pci = std::move(pci);
    return true;
}

// Keeps a started controller alive after the program's start routine lets it go.
struct USBHostController::SelfHolder : public Object {
    // The controller owns this holder and the holder owns the controller. The cycle is deliberate
    // and lasts until selfHolder_ is reset.
    explicit SelfHolder(Ref<USBHostController> c) : controller(std::move(c)) {}
    Ref<USBHostController> controller;
};

USBHostController::USBHostController(HostFound found, const char* type)
    : found_(std::move(found)), type_(String::create(type)) {}

USBHostController::~USBHostController() = default;

// A free address is marked by kFreeAddress and not by 0, because 0 is a valid owner: root port 0.
// The array starts out zeroed, so before this has run each address looks as if port 0 owned it.
void USBHostController::clearTables() {
    std::lock_guard<std::mutex> g(tableMutex_);
    for (u32& owner : addressOwners_) owner = kFreeAddress;
    for (auto& d : portDevices_) d.reset();
    for (auto& d : addressDevices_) d.reset();
    highestAddress_ = 0;
    deviceCount_ = 0;
}

void USBHostController::holdSelf() {
    if (!selfHolder_) selfHolder_ = Ref<Object>(new SelfHolder(Ref<USBHostController>(this)));
}

void USBHostController::prepare(bool keepSelf) {
    clearTables();
    if (keepSelf) holdSelf();
    lock_ = Mon::create();
    service_ = DeviceService::create(DeviceNames::numbered("USB" + std::string(sv(type_)), found_.index));
}

bool USBHostController::bringUp(bool handOffOnly) {
    prepare(true);
    // The chain stops at the first step that fails. The comma expression runs takeOwnership in
    // both modes and then yields false for a hand-off-only run, so bringUp returns false there
    // although the hand-over was done.
    const bool running = setUpRegisters() && (takeOwnership(), !handOffOnly) && allocateMemory() && resetController();
    if (!running) {
        // If the caller holds no reference, this destroys the controller, so no member may be used
        // after it.
        selfHolder_.reset();  // an idle controller goes away with its last reference
        return false;
    }
    startController();
    startThreads();
    return true;
}

void USBHostController::startThreads() {
    // A kind that composes the bring-up itself may not have called prepare, which normally creates
    // the lock.
    if (!lock_) lock_ = Mon::create();
    {
        ObjectLock guard(*this);
        const u8 line = found_.irqLine;
        // A line that is 0 or outside the system's range leaves interruptThread_ empty. The
        // controller still runs, with waitLoop using its polling branch.
        if (line != 0 && line < Sys::info(kInfoIrqLines)) {
            if (Ref<IRQ> irq = IRQ::res(line, true))
                interruptThread_ = USBInterruptThread::create(Ref<USBHostController>(this), irq, kInterruptPriority);
        }
        portThread_ = Thd::create("usb.ports", kPortPriority, Thd::kDefaultStack, Ref<Exec>(this));
        if (portThread_) (void)portThread_->start();
    }
    const std::string line = std::string(sv(type_)) + " USB-CONTROLLER UP AND RUNNING: ";
    printLine(line.c_str(), found_.index);
}

// Threads end before the tables are emptied, so the port thread cannot attach a device to a slot
// that was just cleared.
void USBHostController::stop() {
    if (interruptThread_) interruptThread_->stop();
    if (portThread_) {
        portThread_->cancel();
        // stop may be called on the port thread itself, and a thread that joined itself would
        // never return.
        if (Thd::current().get() != portThread_.get()) portThread_->join();
    }
    interruptThread_.reset();
    portThread_.reset();
    // The devices hold their hub: let them go so the controller can go too.
    std::vector<Ref<USBDeviceInt>> devices;
    {
        // The references are moved out under the lock and dropped after it. Destroying a device
        // may run code that comes back to the hub, and tableMutex_ is not recursive.
        std::lock_guard<std::mutex> g(tableMutex_);
        for (auto& d : portDevices_) devices.push_back(std::move(d));
        for (auto& d : addressDevices_) devices.push_back(std::move(d));
    }
    devices.clear();
    // This comes last because it may release the final reference to the controller.
    selfHolder_.reset();
}

void USBHostController::printLine(const char* text) { StdIO::stdOutPrinter()->print(text).eol(); }

void USBHostController::printLine(const char* text, u64 number) {
    StdIO::stdOutPrinter()->print(text).print(number).eol();
}

// --- tables ------------------------------------------------------------------------

Ref<USBDeviceInt> USBHostController::portDevice(u8 port) {
    std::lock_guard<std::mutex> g(tableMutex_);
    return port < kMaxPorts ? portDevices_[port] : nullptr;
}

Ref<USBDeviceInt> USBHostController::addressDevice(u8 address) {
    std::lock_guard<std::mutex> g(tableMutex_);
    return address < kAddresses ? addressDevices_[address] : nullptr;
}

u32 USBHostController::addressOwner(u8 address) {
    std::lock_guard<std::mutex> g(tableMutex_);
    return address < kAddresses ? addressOwners_[address] : kFreeAddress;
}

// Hands out the lowest free address. Address 0 is the USB default address of a device not yet
// numbered, so it is never given out and can serve as the failure value. With 1 and 2 taken, the
// next owner gets 3; with 1 to 127 taken, the result is 0.
u8 USBHostController::allocateAddress(u32 owner) {
    std::lock_guard<std::mutex> g(tableMutex_);
    for (u32 a = 1; a < kAddresses; ++a) {
        if (addressOwners_[a] == kFreeAddress) {
            addressOwners_[a] = owner;
            return static_cast<u8>(a);
        }
    }
    return 0;
}

// Frees each address held by this owner, so an owner with several numbers loses them together. For
// a device on a root port the owner is the port number.
void USBHostController::freeAddress(u32 owner) {
    std::lock_guard<std::mutex> g(tableMutex_);
    for (u32 a = 1; a < kAddresses; ++a)
        if (addressOwners_[a] == owner) addressOwners_[a] = kFreeAddress;
}

void USBHostController::registerDevice(Ref<USBDeviceInt> device, u8 address) {
    if (address >= kAddresses) return;
    {
        std::lock_guard<std::mutex> g(tableMutex_);
        addressDevices_[address] = std::move(device);
    }
    ++deviceCount_;
    u32 high = highestAddress_.load();
    // Raises the highest address without ever lowering it. A failed exchange reloads high, so the
    // comparison is repeated with the current value: with 5 stored, address 7 makes it 7 and
    // address 3 changes nothing.
    while (address > high && !highestAddress_.compare_exchange_weak(high, address)) {
    }
}

void USBHostController::unregisterDevice(u8 address) {
    if (address >= kAddresses) return;
    // Declared outside the locked block so that the device's last reference, if this is it, is
    // dropped after tableMutex_ is released.
    Ref<USBDeviceInt> gone;
    {
        std::lock_guard<std::mutex> g(tableMutex_);
        gone = std::move(addressDevices_[address]);
        // The slot is already empty here, so the scan from the top finds the highest device that
        // remains. With devices at 2 and 6, removing 6 brings the mark down to 2.
        for (u32 a = kAddresses - 1; a >= 1; --a) {
            if (addressDevices_[a]) {
                highestAddress_ = a;
                break;
            }
        }
    }
    --deviceCount_;
}

// Returns references of its own, so callers can signal devices or sleep between them without
// holding tableMutex_. A device entered in both tables appears twice.
std::vector<Ref<USBDeviceInt>> USBHostController::allDevices() {
    std::vector<Ref<USBDeviceInt>> out;
    std::lock_guard<std::mutex> g(tableMutex_);
    for (u32 p = 0; p < portCount_; ++p)
        if (portDevices_[p]) out.push_back(portDevices_[p]);
    const u32 high = highestAddress_.load();
    for (u32 a = 0; a <= high && a < kAddresses; ++a)
        if (addressDevices_[a]) out.push_back(addressDevices_[a]);
    return out;
}

// Wakes just the endpoints that have a waiter. The waiters test their own transfer again, so a
// signal meant for another device does them no harm.
void USBHostController::signalAllDevices(u32) {
    for (const Ref<USBDeviceInt>& d : allDevices())
        for (u32 e = 0; e < kEndpoints; ++e)
            if (d->endpointWaiting(e)) d->signalEndpoint(e);
}

// --- schedules -----------------------------------------------------------------------

u32 USBHostController::activateChannel(Ref<USBChannelInt> channel) {
    if (!channel) return static_cast<u32>(usbresult::kScheduleFull);
    const u8 type = channel->transferType();
    if (type == kIsochronous) return 0;
    return static_cast<u32>(activateInSchedule(type, channel));
}

s32 USBHostController::deactivateChannel(u32 transferType, u32 handle) {
    if (transferType == kIsochronous) return kIsochronousDeactivation;
    if (transferType > kInterrupt) return 0;
    deactivateInSchedule(static_cast<u8>(transferType), handle);
    return 0;
}

// --- ports ---------------------------------------------------------------------------

void USBHostController::run() {
    {
        std::lock_guard<std::mutex> g(tableMutex_);
        for (u32 p = 0; p < portCount_; ++p) portDevices_[p].reset();
        for (auto& d : addressDevices_) d.reset();
    }
    while (!Thd::cancelled()) {
        Clock::sleepMs(kPortPollMs);
        // Cancellation may arrive during the sleep; without this second test a stop would still
        // have to wait for a whole attach.
        if (Thd::cancelled()) break;
        for (u8 p = 0; p < portCount_; ++p)
            if (portNeedsAttention(p)) onPortChange(p);
        if (service_) (void)service_->engage();
    }
}

void USBHostController::unplugPort(u8 port) {
    if (port >= kMaxPorts) return;
    // This reference keeps the device alive through the release of its services and the clearing
    // of its slot. The slot is cleared after releaseServices, so portDevice still finds the device
    // during that call.
    Ref<USBDeviceInt> device = portDevice(port);
    if (!device) return;
    printLine("DEVICE UNPLUGGED: ", port);
    device->releaseServices(1);
    freeAddress(port);
    {
        std::lock_guard<std::mutex> g(tableMutex_);
        portDevices_[port].reset();
    }
    --deviceCount_;
}

// The lock lets one attach run at a time, whether it comes from the port thread or from a device
// reset. A new attach first unplugs what is on the port; a re-attach keeps the device and only
// releases its services.
void USBHostController::attachDevice(u8 port, Ref<USBDeviceInt> old) {
    if (port >= kMaxPorts) return;
    if (!lock_) lock_ = Mon::create();
    MonGuard guard(*lock_);
    attaching_ = true;
    Ref<USBDeviceInt> present = portDevice(port);
    if (!old && present) unplugPort(port);
    if (old && present) present->releaseServices(0);
    u32 speedFlags = 0;
    if (resetPortForAttach(port, old, speedFlags)) {
        // The table is read again because the unplug above may have emptied the slot. A new device
        // needs an empty slot, while a re-attach expects its old device there.
        present = portDevice(port);
        if (deviceCount_.load() < kMaxDevices && (!present || old)) {
            // A device with address 0 has no number to be reused, so it is replaced by a new
            // device object.
            if (!old || old->address() == 0)
                attachNew(port, speedFlags);
            else
                attachOld(port, old);
        }
    }
    attaching_ = false;
}

void USBHostController::attachNew(u8 port, u32 speedFlags) {
    // Needed for the replaced device that had no address: it is still in the slot, with its
    // services and count.
    unplugPort(port);
    Ref<USBDeviceInt> device = USBDeviceClass::create(Ref<USBHubInt>(this), port, speedFlags);
    if (!device) return;
    printLine("DEVICE PLUGGED: ", port);
    {
        std::lock_guard<std::mutex> g(tableMutex_);
        portDevices_[port] = device;
    }
    ++deviceCount_;
    const u8 address = allocateAddress(port);
    printLine("DEVICE ID ", address);
    if (address == 0) {
        printLine("DEVICE INITIALIZATION FAILED, no number received.");
        // The device is already in the table and counted, so even without an address it must go
        // through the unplug.
        failureTail(port);
        return;
    }
    for (u32 attempt = 0; attempt < kInitAttempts; ++attempt) {
        const u32 r = device->init(address, port, 0, 0);
        if (r == 0) return;
        if (r == kDontRetry) break;
        device->resetState();
        if (!resetPortAgain(port)) return;
    }
    printLine("DEVICE INITIALIZATION FAILED");
    failureTail(port);
}

void USBHostController::attachOld(u8 port, const Ref<USBDeviceInt>& old) {
    printLine("REUSING OLD DEVICE: ", port);
    onReusingDevice(port);
    {
        std::lock_guard<std::mutex> g(tableMutex_);
        portDevices_[port] = old;
    }
    // resetState forgets the address: keep the number the device is reset under.
    const u8 address = old->address();
    // Read before resetState, like the address, and passed to init, where a new device passes 0.
    const u32 hash = old->configHash();
    printLine("with number ", address);
    old->resetState();
    for (u32 attempt = 0; attempt < kInitAttempts; ++attempt) {
        const u32 r = old->init(address, port, 0, hash);
        if (r == 0) {
            printLine("REACTIVATING CHANNELS");
            if (Ref<USBDeviceInt> d = portDevice(port)) d->activateChannels();
            Clock::sleepMs(500);
            return;
        }
        if (r == kDontRetry) break;
        old->resetState();
        if (!resetPortAgain(port)) return;
    }
    printLine("DEVICE REINITIALIZATION FAILED");
    failureTail(port);
}

// Unplugging gives back what the failed attempt took: the slot, the address and the device count.
void USBHostController::failureTail(u8 port) {
    clearPortChange(port);
    unplugPort(port);
}

void USBHostController::waitForIdleEndpoints() {
    // There is no time limit: this returns only when each waiter has cleared its waiting flag,
    // which waitForTransfer does on leaving waitLoop.
    for (const Ref<USBDeviceInt>& d : allDevices())
        for (u32 e = 0; e < kEndpoints; ++e)
            while (d->endpointWaiting(e)) Clock::sleepMs(1);
}

// Ends the running transfers first, then attaches the device again on its port. The pauses give
// the waiters time to notice the new generation and leave.
void USBHostController::resetDevice(Ref<USBDeviceInt> device) {
    if (!device) return;
    ++resetGeneration_;
    resetting_ = true;
    Clock::sleepMs(250);
    signalAllDevices(0);
    Clock::sleepMs(500);
    // Transfers that read the counter after the first increment are caught by this second one and
    // also end with kResetDuringTransfer.
    ++resetGeneration_;
    waitForIdleEndpoints();
    // The re-attach makes transfers on this thread. Without its number here they would wait in
    // waitForTransfer for resetting_ to clear, which happens only after they finish.
    resettingThread_ = Thd::currentNumber();
    attachDevice(device->port(), device);
    resetting_ = false;
    resettingThread_ = 0;
}

// --- transfers -----------------------------------------------------------------------

s32 USBHostController::transferOut(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) {
    return dataTransfer(device, channel, buffer, length);
}

s32 USBHostController::transferIn(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer, u32 length) {
    return dataTransfer(device, channel, buffer, length);
}

s32 USBHostController::transferOutPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1,
                                       u32 length1, u32 buffer2, u32 length2) {
    const s32 r = pairTransfer(device, channel, buffer1, length1, buffer2, length2);
    return r >= 0 ? static_cast<s32>(length2) : r;
}

s32 USBHostController::transferInPair(Ref<USBDeviceInt> device, Ref<USBChannelInt> channel, u32 buffer1,
                                      u32 length1, u32 buffer2, u32 length2) {
    const s32 r = pairTransfer(device, channel, buffer1, length1, buffer2, length2);
    return r >= 0 ? static_cast<s32>(length1) : r;
}

s32 USBHostController::dataTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                    u32 length) {
    // Buffer and length must be both zero or both set. Both zero is valid and asks for a transfer
    // without data.
    if (!device || !channel || ((buffer == 0) != (length == 0))) return kBadArguments;
    const u32 built = buildDataTransfer(device, channel, buffer, length);
    if (built == 0) return kBadArguments;
    device->setTdOffset(built);
    const s32 r = waitForTransfer(device, channel);
    // Success is reported as the requested length; the result of the wait only decides between
    // success and failure.
    return r >= 0 ? static_cast<s32>(length) : r;
}

s32 USBHostController::pairTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer1,
                                    u32 length1, u32 buffer2, u32 length2) {
    if (!device || !channel || ((buffer1 == 0) != (length1 == 0)) || ((buffer2 == 0) != (length2 == 0)))
        return kBadArguments;
    // An empty first buffer builds no stage of its own: a zero-length packet expected
    // there would meet the second buffer's data.
    if (length1 == 0 && length2 != 0) {
        const u32 only = buildPairStage(device, channel, buffer2, length2, 0, true, true);
        if (only == 0) return kBadArguments;
        device->setTdOffset(only);
        return waitForTransfer(device, channel);
    }
    // The first stage is also marked as the last when no second buffer follows, so the chain is
    // closed in either case.
    const u32 first = buildPairStage(device, channel, buffer1, length1, 0, true, length2 == 0);
    if (first == 0) return kBadArguments;
    device->setTdOffset(first);
    if (length2 != 0) {
        const u32 offset = device->tdOffset();
        const u32 second = buildPairStage(device, channel, buffer2, length2, offset, false, true);
        if (second == 0) return kBadArguments;
        // The second stage is built behind the first and the offset covers both: 1 descriptor
        // followed by 3 gives 4.
        device->setTdOffset(offset + second);
    }
    return waitForTransfer(device, channel);
}

s32 USBHostController::checkBeforeWait(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>&) { return 0; }

bool USBHostController::recoversAfterFailure(const Ref<USBChannelInt>& channel) const {
    // Recovery itself sends a request over the control channel, so a failed control transfer must
    // not start another recovery.
    return channel->transferType() != kControl;
}

// Returns false when a reset has changed the generation, and true when the transfer finished,
// stopped or ran out of time, with timedOut telling the last case apart.
bool USBHostController::waitLoop(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 generation,
                                 bool& timedOut) {
    const u8 endpoint = channel->endpointNumber();
    // An interrupt transfer may wait for as long as the device has nothing to report, so it gets
    // no time limit. Others share one budget across wake-ups: after 1200 ms, 3800 ms are left.
    const bool limited = channel->transferType() != kInterrupt;
    const u64 start = Clock::nowMs();
    auto left = [&]() -> u32 {
        if (!limited) return 0xFFFFFFFF;
        const u64 spent = Clock::nowMs() - start;
        return spent >= kTransferTimeoutMs ? 0 : static_cast<u32>(kTransferTimeoutMs - spent);
    };
    for (;;) {
        if (resetGeneration_.load() != generation) return false;
        if (transferDone(device, channel) || transferStopped(device, channel)) return true;
        if (limited && left() == 0) {
            timedOut = true;
            return true;
        }
        if (interruptThread_) {
            if (!device->waitEndpoint(endpoint, left())) {
                // The transfer may have completed without its signal being seen, so the state is
                // tested once more before this counts as a timeout.
                timedOut = !(transferDone(device, channel) || transferStopped(device, channel));
                return resetGeneration_.load() == generation;
            }
            if (!device->endpointWaiting(endpoint)) return resetGeneration_.load() == generation;
        } else {
            (void)Sys::command(kPollCommand);
        }
    }
}

s32 USBHostController::waitForTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    // Read before the pause for a running reset, so that a reset which moves on in the meantime is
    // noticed later.
    const u32 generation = resetGeneration_.load();
    while (resetting_.load() && resettingThread_.load() != Thd::currentNumber()) Clock::sleepMs(1);
    if (const s32 early = checkBeforeWait(device, channel); early != 0) return early;
    const u8 endpoint = channel->endpointNumber();
    // The flag must be set before the queue is armed: signals go only to waiting endpoints, and a
    // quick completion would otherwise be missed.
    device->setEndpointWaiting(endpoint, 1);
    armQueue(device, channel);
    bool timedOut = false;
    const bool sameGeneration = waitLoop(device, channel, generation, timedOut);
    device->setEndpointWaiting(endpoint, 0);
    // Uses up signals that arrived late, so the next transfer on this endpoint does not wake at
    // once for an old one.
    while (device->waitEndpoint(endpoint, 0)) {
    }
    if (!sameGeneration || resetGeneration_.load() != generation) {
        // The re-attach frees and rebuilds the descriptor memory: the controller must not
        // go on working on this transfer's descriptors.
        resetQueue(device, channel);
        if (sleepsAfterReset()) Clock::sleepMs(500);
        return kResetDuringTransfer;
    }
    // The outcome must be decoded before resetQueue changes the queue it is read from.
    const s32 result = decodeTransfer(device, channel, timedOut);
    resetQueue(device, channel);
    if (result < 0 && recoversAfterFailure(channel)) recover(device, channel);
    return result;
}

void USBHostController::recover(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    Ref<USBChannelInt> control = device->channel(0);
    Ref<USBControlInt> asControl = control ? control->asControl() : nullptr;
    if (!asControl) return;
    // The request names the endpoint by its address, with bit 7 set for IN: endpoint 2 gives 0x82
    // for IN and 0x02 for OUT.
    const u16 index = static_cast<u16>(channel->endpointNumber() | (channel->direction() == 1 ? 0x80 : 0));
    asControl->request(0x02, 1, 0, index, 0);
    (void)control->transferIn(0, 0);
    // Clearing the halt puts the device's data toggle back to DATA0, so the host side has to start
    // over as well or the next packets would not match.
    channel->resetToggle();
}
