/*
 * Drives a UHCI host controller through I/O ports and turns channel transfers into chains of
 * transfer descriptors (TDs). Start-up needs the ports reserved and the four memory blocks
 * allocated before the controller is set running on the frame list. For a transfer,
 * buildDataTransfer or buildPairStage fills TDs in the channel's descriptor memory, armQueue hangs
 * them on the channel's queue head, transferDone and transferStopped poll them, and decodeTransfer
 * disarms the queue and yields the result. The builders leave the index of a later stage in
 * followingStage_, which transferDone needs after a short packet. The attention_ counters carry
 * connect changes seen before a wait over to the port handling.
 */
#include "usb/hosts/uhci/UhciController.h"

#include <algorithm>

#include "runtime/core/Clock.h"

using namespace uhci;

namespace {
constexpr u8 kControl = 0, kBulk = 2, kInterrupt = 3;
// The length field holds the byte count minus one from bit 21 up: 8 bytes give 7 << 21 = 0xE00000,
// and 0x2D is the SETUP packet ID.
constexpr u32 kSetupToken = 0xE0002D;      // 8 bytes, DATA0, SETUP
constexpr u32 kStatusToken = 0xFFE80000;   // no data, DATA1
// The change bits are cleared by writing 1. Connect change is written as 0 here and so stays
// pending for onPortChange, while kPortEnableClean clears it as well.
constexpr u16 kPortPrepare = 0x000C;       // enabled, enable change cleared, reset ended
constexpr u16 kPortEnableClean = 0x000E;   // enabled, both change bits cleared
// A TD that completed has failed when one of these is set; NAK Received only matters on
// a TD still waiting for its packet.
constexpr u32 kTdFailureBits = kTdErrorBits & ~kTdNak;

// Lengths are stored minus one in a field that wraps, so 63 means 64 bytes and the all-ones value
// means 0. The second mask turns that last case into 0; actualOf does the same for the received
// count.
u32 maxLenOf(const TransferDescriptor& t) {
    return (((t.token >> kTokenMaxLenShift) & kTokenMaxLenMask) + 1) & kTokenMaxLenMask;
}
u32 actualOf(const TransferDescriptor& t) { return ((t.status & kTdActualMask) + 1) & kTdActualMask; }
bool active(const TransferDescriptor& t) { return t.status & kTdActive; }
}  // namespace

// Null means that the search found no match for this index. The result of bring-up is dropped, so
// a controller whose bring-up failed is still returned.
Ref<UHCIController> UHCIController::find(u32 index, bool handOffOnly) {
    HostFound found;
    if (!HostSearch::next(HostKind{kClass, kSubclass, kProgIf, true, 0x7}, index, found)) return nullptr;
    Ref<UHCIController> c(new UHCIController(std::move(found)));
    (void)c->bringUp(handOffOnly);
    return c;
}

UHCIController::~UHCIController() {
    if (io_) io_->unres();
}

// --- bring-up ------------------------------------------------------------------------

bool UHCIController::setUpRegisters() {
    io_ = IOPort::res(static_cast<u16>(registerBase()), true, kPortSpan);
    if (!io_) {
        printLine("RESERVATION OF I/O PORTS FAILED: ", index());
        return false;
    }
    // Ports are counted by probing successive 16-bit registers until one reads as absent or lacks
    // the bit that is fixed at one. The reserved port span bounds the search.
    u8 count = 0;
    for (u32 off = portOffset(0); off < kPortSpan; off += 2, ++count) {
        const u16 v = in16(off);
        if (v == kPortAbsent || !(v & kPortAlwaysOne)) break;
    }
    setPortCount(count);
    return true;
}

void UHCIController::takeOwnership() {
    // The mask 0xFFBE clears bit 0 (run) and bit 6 (configured) and keeps the rest. The halt is
    // then awaited for at most kHaltWaitMs, after which the hand-over goes on regardless.
    out16(offsetof(Registers, usbCmd), in16(offsetof(Registers, usbCmd)) & 0xFFBE);
    for (u32 i = 0; i < kHaltWaitMs && !(in16(offsetof(Registers, usbSts)) & kStsHalted); ++i) Clock::sleepMs(1);
    out16(offsetof(Registers, usbIntr), 0);
    out16(offsetof(Registers, usbSts), kStsUsbInt | kStsError);
    const Ref<PCISpace>& pci = pciSpace();
    // Bit 4 of this register lets USB interrupts raise a firmware SMI, so it is cleared first. The
    // final write then drops the legacy traps and leaves just bit 13, which routes the interrupt
    // to PCI.
    const u32 legacy = pci->read32(kLegacySupport);
    (void)pci->write16(kLegacySupport, static_cast<u16>(legacy & 0xFFEF));
    (void)pci->read32(kLegacySupport);
    (void)pci->write16(kLegacySupport, kLegacyPirqOnly);
}

bool UHCIController::allocateMemory() {
    // The frame list fills exactly one page, 1024 entries of 4 bytes, and the hardware requires it
    // to start on a 4 KiB boundary.
    frameList_ = PMem::create(4096, false, 4096);
    if (frameList_) {
        interruptMemory_ = PMem::create(4096, false, 4096);
        bulkMemory_ = PMem::create(4096, false, 4096);
        controlMemory_ = PMem::create(4096, false, 4096);
    }
    if (!frameList_ || !interruptMemory_ || !bulkMemory_ || !controlMemory_) {
        printLine("NOT ENOUGH MEMORY TO CREATE UHCI USB-CONTROLLER: ", index());
        return false;
    }
    return true;
}

bool UHCIController::resetController() {
    out16(offsetof(Registers, usbIntr), 0);
    // Global reset stays asserted until software writes 0, hence the 100 ms hold. The host
    // controller reset that follows clears its own bit when finished, which is what the loop polls
    // for.
    out16(offsetof(Registers, usbCmd), kCmdGlobalReset);
    Clock::sleepMs(100);
    out16(offsetof(Registers, usbCmd), 0);
    out16(offsetof(Registers, usbCmd), kCmdHcReset);
    for (u32 waited = 0; in16(offsetof(Registers, usbCmd)) & kCmdHcReset; ++waited) {
        if (waited >= kResetTimeoutMs) {
            printLine("UHCI USB-CONTROLLER NOT READY: ", index());
            return false;
        }
        Clock::sleepMs(1);
    }
    return true;
}

void UHCIController::startController() {
    interrupt_ = UHCISchedule::create(interruptMemory_);
    control_ = UHCISchedule::create(controlMemory_);
    bulk_ = UHCISchedule::create(bulkMemory_);
    // The three skeletons form one chain: interrupt, bulk, control, end. Their own element
    // pointers are terminated, so they carry no transfers and merely lead on to the next queue.
    interrupt_->skeleton()->link = bulk_->headPhysical(0) | kLinkQueueHead;
    interrupt_->skeleton()->element = kLinkTerminate;
    bulk_->skeleton()->link = control_->headPhysical(0) | kLinkQueueHead;
    bulk_->skeleton()->element = kLinkTerminate;
    control_->skeleton()->link = kLinkTerminate;
    control_->skeleton()->element = kLinkTerminate;
    auto* frames = reinterpret_cast<u32*>(frameList_->address());
    // Frames 0, 8, 16 and so on enter at the interrupt skeleton, the others at bulk. As the
    // interrupt chain runs on into bulk, bulk and control are reachable in every frame, interrupt
    // queues once in 8 ms.
    for (u32 i = 0; i < kFrameListEntries; ++i)
        frames[i] = (i % 8 == 0 ? interrupt_->headPhysical(0) : bulk_->headPhysical(0)) | kLinkQueueHead;
    out16(offsetof(Registers, frNum), 0);
    if (io_) io_->out32(static_cast<u16>(registerBase() + offsetof(Registers, frBaseAdd)),
                        static_cast<u32>(frameList_->physical()));
    // The value 0x40 gives a frame of 11936 + 64 = 12000 bit times, which is 1 ms at full speed.
    if (io_) io_->out8(static_cast<u16>(registerBase() + offsetof(Registers, sofMod)), 0x40);
    out16(offsetof(Registers, usbIntr), 0);
    out16(offsetof(Registers, usbCmd), kCmdMaxPacket64);
    Clock::sleepMs(10);
    // Run comes last because the controller starts fetching the frame list from memory at once, so
    // its base address and the skeleton links must already be in place.
    out16(offsetof(Registers, usbCmd), kCmdRun | kCmdConfigure | kCmdMaxPacket64);
}

// --- interrupts ----------------------------------------------------------------------

void UHCIController::enableInterrupts() {
    // Status bits are cleared by writing 1. Clearing them before the enable keeps old events from
    // raising an interrupt straight away.
    out16(offsetof(Registers, usbSts), 0xFFFF);
    out16(offsetof(Registers, usbIntr), kIntrTimeoutCrc | kIntrResume | kIntrComplete | kIntrShortPacket);
}

// One cause is acknowledged per call. If completion and error are both set, the first call returns
// kStsUsbInt and leaves the error bit standing for the next call.
u32 UHCIController::serviceInterrupt() {
    const u16 status = in16(offsetof(Registers, usbSts));
    if (status & kStsUsbInt) {
        out16(offsetof(Registers, usbSts), kStsUsbInt);
        return kStsUsbInt;
    }
    if (status & kStsError) {
        out16(offsetof(Registers, usbSts), kStsError);
        return kStsError;
    }
    out16(offsetof(Registers, usbSts), kStsOtherBits);
    return 0;
}

// --- ports ---------------------------------------------------------------------------

void UHCIController::preparePort(u8 port) {
    (void)portSc(port);
    setPortSc(port, kPortPrepare);
    Clock::sleepMs(1);
}

bool UHCIController::portNeedsAttention(u8 port) {
    return port < portCountValue() && ((portSc(port) & kPortConnectChange) || attention_[port].load() != 0);
}

void UHCIController::onPortChange(u8 port) {
    if (!portNeedsAttention(port)) return;
    const u16 status = portSc(port);
    // The status was read beforehand, since this write acknowledges the change. If an attach is
    // running, the attention counter is left as it is, so a nonzero count still brings a later
    // call back to this port.
    setPortSc(port, kPortConnectChange);
    if (attaching()) return;
    attention_[port] = 0;  // handled here, whether a device is still there or not
    if (status & kPortConnect) attachDevice(port, nullptr);
    else unplugPort(port);
}

bool UHCIController::resetPortForAttach(u8 port, const Ref<USBDeviceInt>&, u32& speedFlags) {
    setPortSc(port, portSc(port) | kPortReset);
    Clock::sleepMs(250);
    setPortSc(port, portSc(port) & ~kPortReset);
    Clock::sleepMs(100);
    setPortSc(port, portSc(port) | kPortEnabled);
    u16 status = portSc(port);
    // The enable bit may not hold at once, so it is written again every 50 ms, up to kEnableTries
    // times or about 500 ms. The speed is taken from the last status read.
    for (u32 i = 0; i < kEnableTries; ++i) {
        Clock::sleepMs(50);
        status = portSc(port);
        if (status & kPortEnabled) break;
        setPortSc(port, status | kPortEnabled);
    }
    speedFlags = (status & kPortLowSpeed) ? USBDeviceFlags::kLowSpeed : USBDeviceFlags::kFullSpeed;
    attention_[port] = 0;
    return true;
}

bool UHCIController::resetPortAgain(u8 port) {
    attention_[port] = 0;
    // The reset bit is still set on return. A preparePort call ends the reset, because its value
    // has that bit clear.
    setPortSc(port, kPortReset);
    Clock::sleepMs(100);
    return true;
}

void UHCIController::clearPortChange(u8 port) { setPortSc(port, kPortConnectChange); }

// --- schedules -----------------------------------------------------------------------

UHCISchedule* UHCIController::scheduleFor(u8 transferType) const {
    switch (transferType) {
    case kControl: return control_.get();
    case kBulk: return bulk_.get();
    case kInterrupt: return interrupt_.get();
    // Types without a schedule, such as isochronous, get null. Activation then reports
    // kScheduleFull, and the other callers skip the queue work.
    default: return nullptr;
    }
}

s32 UHCIController::activateInSchedule(u8 transferType, const Ref<USBChannelInt>&) {
    UHCISchedule* s = scheduleFor(transferType);
    return s ? s->activate() : usbresult::kScheduleFull;
}

void UHCIController::deactivateInSchedule(u8 transferType, u32 handle) {
    if (UHCISchedule* s = scheduleFor(transferType)) s->deactivate(handle);
}

// --- descriptors ---------------------------------------------------------------------

TransferDescriptor* UHCIController::td(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index) {
    // The index is not checked here; the capacity tests in the two build methods keep it within
    // the descriptor memory.
    return static_cast<TransferDescriptor*>(device->tdVirtual(channel)) + index;
}

u32 UHCIController::buildPackets(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                 u32 length, u32 first, u32 pid, bool controlToggles) {
    const u32 base = device->tdPhysical(channel);
    // The lower bound avoids a division by zero. The upper bound keeps bytes - 1 below
    // kMaxLenNone, the code for a packet without data.
    const u32 maxPacket = std::clamp<u32>(channel->maxPacketSize(), 1, kMaxLenNone);
    const u32 status = kTdStatusStart | (device->flags() == USBDeviceFlags::kLowSpeed ? kTdLowSpeed : 0) |
                       (pid == kPidIn ? kTdShortPacketDetect : 0);
    // The address lands in bits 8 to 14 and the endpoint in bits 15 to 18: endpoint 2 at address 5
    // gives 0x10500.
    const u32 tokenBase = (static_cast<u32>(channel->endpointNumber()) << 7 | (device->address() & 0x7F)) << 8;
    // A zero-length packet still takes one TD.
    const u32 count = length == 0 ? 1 : (length + maxPacket - 1) / maxPacket;
    // With 150 bytes and 64-byte packets, count is 3 and the TDs carry 64, 64 and 22 bytes, stored
    // as 63, 63 and 21.
    for (u32 n = 0; n < count; ++n) {
        const u32 bytes = std::min(length - n * maxPacket, maxPacket);
        // A control data stage starts with DATA1 and alternates from there. Other channels draw
        // one toggle per packet from the channel, so the sequence continues across transfers.
        const u8 toggle = controlToggles ? static_cast<u8>((n + 1) & 1) : channel->nextToggle();
        TransferDescriptor* t = td(device, channel, first + n);
        // The last TD built also links to the slot after it. The caller must either build the next
        // stage there or call terminate.
        t->link = (base + (first + n + 1) * static_cast<u32>(sizeof(TransferDescriptor))) | kLinkDepthFirst;
        t->status = status;
        t->token = pid | tokenBase | (toggle ? kTokenToggle : 0) |
                   (bytes ? bytes - 1 : kMaxLenNone) << kTokenMaxLenShift;
        t->buffer = bytes ? buffer + n * maxPacket : 0;
    }
    return count;
}

// Must run after buildPackets, which would overwrite both the link and the interrupt-on-complete
// bit.
void UHCIController::terminate(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index) {
    TransferDescriptor* t = td(device, channel, index);
    t->link = kLinkTerminate;
    t->status |= kTdIoc;
}

void UHCIController::setFollowingStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index) {
    std::lock_guard<std::mutex> g(stageMutex_);
    followingStage_[device->tdPhysical(channel)] = index;
}

u32 UHCIController::followingStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    std::lock_guard<std::mutex> g(stageMutex_);
    auto it = followingStage_.find(device->tdPhysical(channel));
    // Zero can stand for both "unknown" and "nothing follows", because a following stage never
    // begins at TD 0.
    return it == followingStage_.end() ? 0 : it->second;
}

u32 UHCIController::buildDataTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                      u32 length) {
    // Without data the stage counts as OUT, which makes the status stage below IN, as a control
    // request without data requires.
    const u32 pid = channel->direction() == 1 && length != 0 ? kPidIn : kPidOut;
    const u32 maxPacket = std::clamp<u32>(channel->maxPacketSize(), 1, kMaxLenNone);
    // The two extra TDs are for setup and status. A return of 0 signals failure, as a chain that
    // was built has at least one TD.
    if ((length + maxPacket - 1) / maxPacket + 2 > kTdMemoryBytes / sizeof(TransferDescriptor)) {
        printLine("TRANSFER TOO LARGE FOR THE DESCRIPTOR MEMORY: ", length);
        return 0;
    }
    if (channel->transferType() != kControl) {
        const u32 n = buildPackets(device, channel, buffer, length, 0, pid, false);
        terminate(device, channel, n - 1);
        setFollowingStage(device, channel, 0);
        return n;
    }
    const u32 base = device->tdPhysical(channel);
    const u32 status = kTdStatusStart | (device->flags() == USBDeviceFlags::kLowSpeed ? kTdLowSpeed : 0);
    const u32 tokenBase = (static_cast<u32>(channel->endpointNumber()) << 7 | (device->address() & 0x7F)) << 8;
    Ref<USBControlInt> control = channel->asControl();
    TransferDescriptor* setup = td(device, channel, 0);
    setup->link = (base + static_cast<u32>(sizeof(TransferDescriptor))) | kLinkDepthFirst;
    setup->status = status;
    setup->token = tokenBase | kSetupToken;
    setup->buffer = control ? control->setupAddress() : 0;
    // For an 18-byte IN request with 8-byte packets, setup is TD 0, data are TDs 1 to 3 and status
    // is TD 4. The following stage is then 4 and the result 5.
    u32 n = 1;
    if (length) n += buildPackets(device, channel, buffer, length, 1, pid, true);
    TransferDescriptor* last = td(device, channel, n);
    last->link = kLinkTerminate;
    last->status = status | kTdIoc;
    // The status stage runs against the data direction and carries no bytes.
    last->token = (pid == kPidIn ? kPidOut : kPidIn) | tokenBase | kStatusToken;
    last->buffer = buffer + length;
    setFollowingStage(device, channel, n);
    return n + 1;
}

u32 UHCIController::buildPairStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                   u32 length, u32 firstIndex, bool first, bool last) {
    const u32 pid = channel->direction() == 1 ? kPidIn : kPidOut;
    const u32 maxPacket = std::clamp<u32>(channel->maxPacketSize(), 1, kMaxLenNone);
    if (firstIndex + (length + maxPacket - 1) / maxPacket + 1 > kTdMemoryBytes / sizeof(TransferDescriptor)) {
        printLine("TRANSFER TOO LARGE FOR THE DESCRIPTOR MEMORY: ", length);
        return 0;
    }
    const u32 n = buildPackets(device, channel, buffer, length, firstIndex, pid, false);
    if (last) terminate(device, channel, firstIndex + n - 1);
    // This takes the first stage to start at TD 0, so its count n is also the index of the next
    // stage. A 100-byte first buffer with 64-byte packets fills TDs 0 and 1 and records 2, where
    // the next stage has to be built.
    if (first) setFollowingStage(device, channel, last ? 0 : n);
    return n;
}

// --- waiting -------------------------------------------------------------------------

s32 UHCIController::checkBeforeWait(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    const u8 port = device->port();
    // The connect change must be tested before the write below, which would clear it. The counter
    // makes portNeedsAttention report the port even if the bit is cleared in the meantime.
    if (port < kMaxPorts && (portSc(port) & kPortConnectChange)) {
        ++attention_[port];
        return usbresult::kGone;
    }
    if (channel->transferType() != kInterrupt && port < kMaxPorts) setPortSc(port, kPortEnableClean);
    return 0;
}

bool UHCIController::recoversAfterFailure(const Ref<USBChannelInt>& channel) const {
    return channel->transferType() != kControl && channel->transferType() != kInterrupt;
}

void UHCIController::armQueue(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    UHCISchedule* s = scheduleFor(channel->transferType());
    if (!s || device->tdOffset() == 0) return;
    s->arm(channel->scheduleHandle(), device->tdPhysical(channel));
}

bool UHCIController::transferDone(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    const u32 count = device->tdOffset();
    if (count == 0) return false;
    UHCISchedule* s = scheduleFor(channel->transferType());
    const u32 handle = channel->scheduleHandle();
    for (u32 i = 0; i + 1 < count; ++i) {
        TransferDescriptor* t = td(device, channel, i);
        // The controller works through the chain in order, so nothing behind an active TD has
        // finished.
        if (active(*t)) break;
        if ((t->status & kTdFailureBits) || (t->token & kTokenPidMask) != kPidIn || actualOf(*t) >= maxLenOf(*t)) continue;
        // A short packet ends its data stage: the queue stopped at it. Skip the rest of
        // the stage and go on with the stage that follows, if any.
        const u32 tdPhysical = device->tdPhysical(channel) + i * static_cast<u32>(sizeof(TransferDescriptor));
        // The queue's element pointer still resting on this TD shows that the short packet stopped
        // it. If it points elsewhere, the queue has moved on, perhaps through the redirection
        // below in an earlier call. Handles count from 0 and head 0 is the skeleton, hence handle
        // + 1.
        if (!s || !s->isArmed(handle) || (s->head(handle + 1)->element & kLinkPointerMask) != tdPhysical) continue;
        const u32 next = followingStage(device, channel);
        const u32 end = next > i ? next : count;
        // Skipped TDs lose their active bit, or decodeTransfer would report them as timed out. In
        // the 18-byte example, a short packet in TD 1 retires TDs 2 and 3 and sends the queue on
        // to TD 4.
        for (u32 j = i + 1; j < end; ++j) td(device, channel, j)->status &= ~kTdActive;
        // This covers a chain with no later stage and a short packet that already lies in the
        // later stage; either way the transfer is complete.
        if (next <= i) return true;
        s->head(handle + 1)->element = device->tdPhysical(channel) + next * static_cast<u32>(sizeof(TransferDescriptor));
        break;
    }
    return !active(*td(device, channel, count - 1));
}

bool UHCIController::transferStopped(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    const u32 count = device->tdOffset();
    // With no TDs there is nothing to wait for, so this answers true where transferDone answers
    // false.
    if (count == 0) return true;
    for (u32 i = 0; i < count; ++i) {
        const TransferDescriptor* t = td(device, channel, i);
        if (!active(*t) && (t->status & kTdFailureBits)) return true;
    }
    return false;
}

s32 UHCIController::decodeTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, bool timedOut) {
    const u32 count = device->tdOffset();
    if (count == 0) return kBadArguments;
    // The queue is disarmed before the status words are read, so that the schedule no longer
    // offers this chain to the controller.
    if (UHCISchedule* s = scheduleFor(channel->transferType())) s->disarm(channel->scheduleHandle());
    // The first TD with a finding decides the result, and within one TD the order of the tests
    // does: a stall outranks any other bit set beside it. CRC and bit-stuff errors count only on
    // an inactive TD, since an active one may still be retried.
    for (u32 i = 0; i < count; ++i) {
        const TransferDescriptor* t = td(device, channel, i);
        const u32 st = t->status;
        if (st & kTdStalled) return channel->endpointNumber() != 0 ? -9 : -10;
        if (st & kTdDataBuffer) return -24;
        if (st & kTdBabble) return -11;
        if ((st & kTdNak) && active(*t)) return -23;
        if (st & kTdCrcTimeout && !active(*t)) return -13;
        if (st & kTdBitstuff && !active(*t)) return -14;
        if (active(*t)) return kTimedOut;
    }
    // A timeout reported by the caller stands even if all TDs have finished without an error by
    // now.
    return timedOut ? kTimedOut : 0;
}

void UHCIController::resetQueue(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>& channel) {
    if (UHCISchedule* s = scheduleFor(channel->transferType())) s->disarm(channel->scheduleHandle());
}
