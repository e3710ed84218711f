/*
 * Drives an OHCI USB host controller: start-up, root ports, the control, bulk and interrupt
 * schedules, and transfers built from transfer descriptors (TDs). resetController needs the blocks
 * from allocateMemory, and startController needs the lists and the frame interval that
 * resetController leaves behind. For a transfer, buildDataTransfer or buildPairStage fills the
 * TDs, armQueue hands them to the channel's ED, transferDone and transferStopped watch them,
 * decodeTransfer turns their condition codes into a result, and resetQueue empties the ED. The
 * device's tdOffset is the number of TDs these later steps look at.
 */
#include "usb/hosts/ohci/OhciController.h"

#include <algorithm>

#include "runtime/core/Clock.h"
#include "runtime/io/StdIO.h"

using namespace ohci;

namespace {
constexpr u8 kControl = 0, kBulk = 2, kInterrupt = 3;
constexpr u32 kSetupDword = 0xF2E00000;   // not accessed, DATA0 from the TD, no interrupt
constexpr u32 kStatusDword = 0xF3000000;  // not accessed, DATA1 from the TD, interrupt at once
constexpr u32 kNotAccessed = kCcNotAccessed << kTdCcShift;
constexpr u32 kDelayNone = kTdDelayNone << kTdDelayShift;

u32 conditionOf(const TransferDescriptor& t) { return (t.control >> kTdCcShift) & kTdCcMask; }

// An empty transfer still takes one packet. 130 bytes at 64 per packet give (130 + 63) / 64 = 3.
// maxPacket must not be 0.
u32 packetsIn(u32 bytes, u32 maxPacket) { return bytes == 0 ? 1 : (bytes + maxPacket - 1) / maxPacket; }
}  // namespace

Ref<OHCIController> OHCIController::find(u32 index, bool handOffOnly) {
    HostFound found;
    if (!HostSearch::next(HostKind{kClass, kSubclass, kProgIf, false, 0x6}, index, found)) return nullptr;
    // The result of the bring-up is dropped, so a non-null return means that a controller was
    // found, not that it started.
    Ref<OHCIController> c(new OHCIController(std::move(found)));
    (void)c->bringUp(handOffOnly);
    return c;
}

// --- bring-up ------------------------------------------------------------------------

bool OHCIController::setUpRegisters() {
    regs_ = VMem::map(registerBase(), kRegisterWindow, true, false);
    if (!regs_) {
        printLine("MAPPING OF PCI ADDRESS SPACE FAILED: ", index());
        return false;
    }
    return true;
}

void OHCIController::takeOwnership() {
    // While interrupt routing is set, firmware owns the controller. The ownership request is
    // repeated every millisecond until the bit clears or kOwnershipTries is used up.
    if (reg(offsetof(Registers, hcControl)) & kCtlInterruptRouting) {
        for (u32 i = 0; i < kOwnershipTries && (reg(offsetof(Registers, hcControl)) & kCtlInterruptRouting); ++i) {
            setReg(offsetof(Registers, hcCommandStatus), kCmdOcr);
            Clock::sleepMs(1);
        }
    }
    setReg(offsetof(Registers, hcInterruptDisable), kIntMie);
    setReg(offsetof(Registers, hcInterruptStatus), kIntAllCauses);
}

bool OHCIController::allocateMemory() {
    controlMemory_ = PMem::create(4096, false, 4096);
    bulkMemory_ = PMem::create(4096, false, 4096);
    periodicMemory_ = PMem::create(4096, false, 4096);
    hccaMemory_ = PMem::create(sizeof(Hcca), false, 4096);
    if (!controlMemory_ || !bulkMemory_ || !periodicMemory_ || !hccaMemory_) {
        printLine("NOT ENOUGH MEMORY TO CREATE OHCI USB-CONTROLLER: ", index());
        return false;
    }
    return true;
}

// The first half of the start: the lists and the tree, USBRESET, then the reset.
bool OHCIController::resetController() {
    // Read before the reset, which puts the register back to its nominal value; startController
    // writes the saved interval back.
    frameInterval_ = reg(offsetof(Registers, hcFmInterval)) & kFmIntervalMask;
    // create returns null for a missing block and the results are used unchecked, so
    // allocateMemory must have succeeded before.
    controlList_ = OHCIAsyncSchedule::create(controlMemory_);
    bulkList_ = OHCIAsyncSchedule::create(bulkMemory_);
    tree_ = OHCIPeriodicSchedule::create(periodicMemory_);
    controlList_->buildEd(0, 0, 0, 8, USBDeviceFlags::kFullSpeed);
    bulkList_->buildEd(0, 0, 0, 8, USBDeviceFlags::kFullSpeed);
    setReg(offsetof(Registers, hcControl), kCtlStateReset);
    Clock::sleepMs(100);
    setReg(offsetof(Registers, hcCommandStatus), kCmdHcr);
    for (u32 waited = 0; reg(offsetof(Registers, hcCommandStatus)) & kCmdHcr; ++waited) {
        if (waited >= kResetTimeoutMs) {
            printLine("OHCI USB-CONTROLLER NOT READY: ", index());
            return false;
        }
        Clock::sleepMs(1);
    }
    return true;
}

void OHCIController::startController() {
    auto* area = reinterpret_cast<Hcca*>(hccaMemory_->address());
    // The controller picks one of the 32 entries by the low bits of the frame number, so each
    // entry must lead to a leaf of the tree.
    for (u32 i = 0; i < 32; ++i) area->interruptTable[i] = tree_->edPhysical(OHCIPeriodicSchedule::leafForEntry(i));
    area->frameNumber = 0;
    area->doneHead = 0;
    setReg(offsetof(Registers, hcHCCA), static_cast<u32>(hccaMemory_->physical()));
    setReg(offsetof(Registers, hcControlHeadED), controlList_->physical());
    setReg(offsetof(Registers, hcControlCurrentED), controlList_->physical());
    setReg(offsetof(Registers, hcBulkHeadED), bulkList_->physical());
    setReg(offsetof(Registers, hcBulkCurrentED), bulkList_->physical());
    setReg(offsetof(Registers, hcInterruptDisable), kIntMie | kIntOc | 0x7F);
    setReg(offsetof(Registers, hcInterruptStatus), kIntAllCauses);
    // The old list enables, functional state and interrupt routing must go first, as ORing the new
    // state onto the old one would mix the two.
    setReg(offsetof(Registers, hcControl), reg(offsetof(Registers, hcControl)) & ~0x1FFu);
    setReg(offsetof(Registers, hcControl),
           reg(offsetof(Registers, hcControl)) | kCtlPle | kCtlCle | kCtlBle | kCtlStateOperational);
    const u32 fi = frameInterval_;
    // The toggle bit has to flip whenever a new interval is loaded; the controller copies it to
    // the frame counter to show that the value is in use.
    const u32 toggle = (reg(offsetof(Registers, hcFmInterval)) & kFmIntervalToggle) ^ kFmIntervalToggle;
    // The upper half is the largest full-speed packet, in bit times, that may still start in a
    // frame. For the nominal interval 11999 it is (11999 - 210) * 6 / 7 = 10104.
    setReg(offsetof(Registers, hcFmInterval), ((fi - 210) * 6 / 7) << 16 | toggle | fi);
    // Periodic lists get priority for the last 90 percent of the frame: the counter runs down, and
    // 11999 gives a start at 10799.
    setReg(offsetof(Registers, hcPeriodicStart), fi * 9 / 10);
    const u32 rha = reg(offsetof(Registers, hcRhDescriptorA));
    // Power switching and overcurrent protection are off only while the ports power up; the saved
    // value goes back after the wait. Ports that still show no power are then switched on one by
    // one.
    setReg(offsetof(Registers, hcRhDescriptorA), rha | kRhaNps | kRhaNocp);
    setReg(offsetof(Registers, hcRhStatus), kRhsSetGlobalPower);
    Clock::sleepMs(100);
    setReg(offsetof(Registers, hcRhDescriptorA), rha);
    setPortCount(static_cast<u8>(std::min<u32>(rha & kRhaNdpMask, kMaxPorts)));
    setReg(offsetof(Registers, hcDoneHead), 0);
    for (u8 p = 0; p < portCountValue(); ++p)
        if (!(portStatus(p) & kPortPps)) setReg(portOffset(p), kPortWriteSetPower);
}

// --- interrupts ----------------------------------------------------------------------

void OHCIController::enableInterrupts() {
    setReg(offsetof(Registers, hcInterruptStatus), kIntAllCauses);
    // Only the done queue raises an interrupt. Port changes are found by reading the port status
    // in portNeedsAttention and onPortChange.
    setReg(offsetof(Registers, hcInterruptEnable), kIntMie | kIntWdh);
}

u32 OHCIController::serviceInterrupt() {
    u32 signal = 0;
    for (u32 status = reg(offsetof(Registers, hcInterruptStatus)); status & kIntWdh;
         status = reg(offsetof(Registers, hcInterruptStatus))) {
        setReg(offsetof(Registers, hcInterruptStatus), status);
        signal = kIntWdh;
    }
    // kIntWdh is left out, so a done queue that arrives after the last read above stays pending
    // instead of being lost.
    setReg(offsetof(Registers, hcInterruptStatus), kIntAllCauses & ~kIntWdh);
    return signal;
}

// --- ports ---------------------------------------------------------------------------

void OHCIController::preparePort(u8) {
    // The register's top field counts in units of 2 ms: a value of 50 waits 100 ms.
    Clock::sleepMs(2 * (reg(offsetof(Registers, hcRhDescriptorA)) >> kRhaPotpgtShift));
}

void OHCIController::configureDefaultPipe(u32 flags, u8, u8) {
    if (controlList_) controlList_->setLowSpeed(0, flags == USBDeviceFlags::kLowSpeed);
}

bool OHCIController::portNeedsAttention(u8 port) {
    if (port >= portCountValue() || !(portStatus(port) & kPortCsc)) return false;
    printLine("SENSE STATUS CHANGED");
    return true;
}

void OHCIController::onPortChange(u8 port) {
    const u32 status = portStatus(port);
    if (!(status & kPortCsc)) return;
    // Each bit written as 1 to a port register is a command and a 0 does nothing, so only the
    // change bit is written. Writing back the whole status would disable a connected port, because
    // the connect bit means that on a write. Clearing before the attach lets a later change set
    // the bit again.
    setReg(portOffset(port), kPortCsc);
    if (attaching()) return;
    if (status & kPortCcs) attachDevice(port, nullptr);
    else unplugPort(port);
}

bool OHCIController::resetPort(u8 port) {
    setReg(portOffset(port), kPortWriteSetReset);
    for (u32 waited = 0; portStatus(port) & kPortPrs; ++waited) {
        if (waited >= kPortResetTimeoutMs) {
            printLine("PORT RESET DID NOT FINISH ON PORT ", port);
            return false;
        }
        Clock::sleepMs(1);
    }
    return true;
}

bool OHCIController::resetPortForAttach(u8 port, const Ref<USBDeviceInt>&, u32& speedFlags) {
    if (!resetPort(port)) return false;
    // Root ports of this controller run at low or full speed only, so one bit decides.
    speedFlags = (portStatus(port) & kPortLsda) ? USBDeviceFlags::kLowSpeed : USBDeviceFlags::kFullSpeed;
    return true;
}

bool OHCIController::resetPortAgain(u8 port) { return resetPort(port); }

void OHCIController::onReusingDevice(u8 port) {
    setReg(portOffset(port), kPortPrsc);
    Clock::sleepMs(100);
}

void OHCIController::clearPortChange(u8 port) { setReg(portOffset(port), kPortCsc); }

void OHCIController::waitForFrame() {
    // The frame that may still hold a descriptor has ended once the frame number moves
    // on. StartOfFrame in the status is no sign of it: the interrupt thread clears that
    // bit with the others whenever a done queue arrives. A controller that is not
    // operational walks no list and counts no frames.
    if ((reg(offsetof(Registers, hcControl)) & kCtlStateMask) != kCtlStateOperational) return;
    const u32 frame = reg(offsetof(Registers, hcFmNumber)) & kFrameNumberMask;
    for (u32 waited = 0; waited < kFrameWaitMs; ++waited) {
        // Testing for a different number, not a larger one, also covers the wrap of the counter to
        // 0.
        if ((reg(offsetof(Registers, hcFmNumber)) & kFrameNumberMask) != frame) return;
        Clock::sleepMs(1);
    }
    printLine("NO NEW FRAME ON OHCI USB-CONTROLLER: ", index());
}

// --- schedules -----------------------------------------------------------------------

void OHCIController::setListEnabled(u8 transferType, bool on) {
    const u32 bit = transferType == kControl ? kCtlCle : kCtlBle;
    const u32 control = reg(offsetof(Registers, hcControl));
    setReg(offsetof(Registers, hcControl), on ? control | bit : control & ~bit);
}

s32 OHCIController::activateInSchedule(u8 transferType, const Ref<USBChannelInt>& channel) {
    Ref<USBDeviceInt> device = channel->device();
    if (!device) return usbresult::kScheduleFull;
    const u8 address = device->address();
    const u8 endpoint = channel->endpointNumber();
    const u16 maxPacket = channel->maxPacketSize();
    const u32 flags = device->flags();
    if (transferType == kInterrupt) {
        if (Ref<USBInterruptInt> i = channel->asInterrupt()) (void)i->interval();  // every channel polls every two frames
        return tree_->activate(address, endpoint, maxPacket, flags);
    }
    OHCIAsyncSchedule& list = transferType == kControl ? *controlList_ : *bulkList_;
    setListEnabled(transferType, false);
    const s32 slot = list.activate(address, endpoint, maxPacket, flags);
    // The controller resumes a list at its current ED, so it is put back to the head while the
    // list is off.
    setReg(transferType == kControl ? offsetof(Registers, hcControlCurrentED) : offsetof(Registers, hcBulkCurrentED),
           list.physical());
    setListEnabled(transferType, true);
    return slot;
}

void OHCIController::deactivateInSchedule(u8 transferType, u32 handle) {
    // Passed down as a callback, because the wait must fall between unlinking the ED and freeing
    // its slot.
    auto frame = [this] { waitForFrame(); };
    if (transferType == kInterrupt) {
        tree_->deactivate(handle, frame);
        return;
    }
    OHCIAsyncSchedule& list = transferType == kControl ? *controlList_ : *bulkList_;
    setListEnabled(transferType, false);
    list.deactivate(handle, frame);
    // The current ED may be the one just removed; going back to the head keeps the controller from
    // resuming at a freed slot.
    setReg(transferType == kControl ? offsetof(Registers, hcControlCurrentED) : offsetof(Registers, hcBulkCurrentED),
           list.physical());
    setListEnabled(transferType, true);
}

// Null means a handle out of range or a transfer type without a schedule here, such as
// isochronous; the callers must test for it.
EndpointDescriptor* OHCIController::channelEd(const Ref<USBChannelInt>& channel) {
    const u32 slot = channel->scheduleHandle();
    switch (channel->transferType()) {
    case kControl: return slot < OHCIAsyncSchedule::kSlots ? controlList_->ed(slot) : nullptr;
    case kBulk: return slot < OHCIAsyncSchedule::kSlots ? bulkList_->ed(slot) : nullptr;
    case kInterrupt: return tree_->nodeOf(slot) < OHCIPeriodicSchedule::kTreeNodes ? tree_->ed(slot) : nullptr;
    default: return nullptr;
    }
}

// --- descriptors ---------------------------------------------------------------------

TransferDescriptor* OHCIController::td(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 index) {
    return static_cast<TransferDescriptor*>(device->tdVirtual(channel)) + index;
}

u32 OHCIController::buildDataTds(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                 u32 length, u32 first, u32 pid) {
    const u32 base = device->tdPhysical(channel);
    // Keeps packetsIn from dividing by 0.
    const u32 maxPacket = std::max<u32>(1, channel->maxPacketSize());
    const bool control = channel->transferType() == kControl;
    const u32 count = length == 0 ? 1 : (length + kTdMaxBytes - 1) / kTdMaxBytes;
    u8 controlToggle = 1;
    for (u32 n = 0, done = 0; n < count; ++n) {
        const u32 chunk = std::min(length - done, kTdMaxBytes);
        TransferDescriptor* t = td(device, channel, first + n);
        // A TD holds the toggle of its first packet, and the controller flips it for each further
        // one. The next TD therefore starts with the other toggle after an odd number of packets
        // and with the same one after an even number. From DATA1, 192 bytes at 64 go out as 1, 0,
        // 1, so the next TD starts with 0; 128 bytes go out as 1, 0, so it starts with 1 again.
        // For other channels the second nextToggle call below does the same job.
        const u8 toggle = control ? controlToggle : channel->nextToggle();
        // A control data stage may end short (a string shorter than asked for).
        const u32 rounding = control && pid == kTdPidIn ? kTdRounding : 0;
        t->control = kNotAccessed | kTdToggleFromTd | (toggle ? kTdToggleValue : 0) | kDelayNone | pid | rounding;
        t->currentBuffer = chunk ? buffer + done : 0;
        // The end is the address of the last byte, not one past it. A current buffer of 0 tells
        // the controller to send or expect an empty packet.
        t->bufferEnd = chunk ? buffer + done + chunk - 1 : 0;
        // The last TD points one past the chain, which is the address armQueue uses as the tail,
        // or the first TD of a following stage.
        t->nextTD = base + (first + n + 1) * static_cast<u32>(sizeof(TransferDescriptor));
        const bool even = packetsIn(chunk, maxPacket) % 2 == 0;
        if (control) controlToggle = even ? controlToggle : controlToggle ^ 1;
        else if (even) (void)channel->nextToggle();
        done += chunk;
    }
    return count;
}

u32 OHCIController::buildDataTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                      u32 length) {
    // A control request without data counts as OUT, so that the status stage, which takes the
    // opposite direction, becomes IN.
    const u32 pid = channel->direction() == 1 && length != 0 ? kTdPidIn : kTdPidOut;
    // Two more than the data TDs, for SETUP and status: kTdMaxBytes + 1 bytes need 2 + 2 = 4.
    const u32 needed = (length + kTdMaxBytes - 1) / kTdMaxBytes + 2;
    if (needed > kTdMemoryBytes / sizeof(TransferDescriptor)) {
        printLine("TRANSFER TOO LARGE FOR THE DESCRIPTOR MEMORY: ", length);
        return 0;
    }
    const u32 base = device->tdPhysical(channel);
    if (channel->transferType() != kControl) {
        const u32 n = buildDataTds(device, channel, buffer, length, 0, pid);
        // Delay 0 asks for an interrupt as soon as this TD is done; those before it finish
        // silently.
        td(device, channel, n - 1)->control &= ~(kTdDelayMask << kTdDelayShift);
        return n;
    }
    Ref<USBControlInt> control = channel->asControl();
    TransferDescriptor* setup = td(device, channel, 0);
    setup->control = kSetupDword | kTdPidSetup;
    setup->currentBuffer = control ? control->setupAddress() : 0;
    setup->bufferEnd = setup->currentBuffer + 7;
    setup->nextTD = base + sizeof(TransferDescriptor);
    u32 n = 1;
    if (length) n += buildDataTds(device, channel, buffer, length, 1, pid);
    TransferDescriptor* status = td(device, channel, n);
    status->control = kStatusDword | (pid == kTdPidIn ? kTdPidOut : kTdPidIn);
    status->currentBuffer = status->bufferEnd = 0;
    status->nextTD = base + (n + 1) * sizeof(TransferDescriptor);
    // An 18-byte control read takes three TDs (SETUP, data, status), a request without data two.
    return n + 1;
}

// Adds one stage behind the TDs already built, starting at firstIndex, and returns the number of
// this stage alone. A return of 0 means that it did not fit and nothing was written.
u32 OHCIController::buildPairStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                   u32 length, u32 firstIndex, bool, bool) {
    const u32 pid = channel->direction() == 1 ? kTdPidIn : kTdPidOut;
    const u32 needed = firstIndex + (length + kTdMaxBytes - 1) / kTdMaxBytes + 1;
    if (needed > kTdMemoryBytes / sizeof(TransferDescriptor)) {
        printLine("TRANSFER TOO LARGE FOR THE DESCRIPTOR MEMORY: ", length);
        return 0;
    }
    const u32 n = buildDataTds(device, channel, buffer, length, firstIndex, pid);
    td(device, channel, firstIndex + n - 1)->control &= ~(kTdDelayMask << kTdDelayShift);
    return n;
}

// --- waiting -------------------------------------------------------------------------

void OHCIController::armQueue(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    EndpointDescriptor* e = channelEd(channel);
    const u32 count = device->tdOffset();
    if (!e || count == 0) return;
    const u32 base = device->tdPhysical(channel);
    // The controller works from head to tail and stops when they meet, so the TD at the tail is
    // never run. Both pointers must be in place before skip is cleared. Writing headP also clears
    // the halted bit kept in its low bits.
    e->tailP = base + count * sizeof(TransferDescriptor);
    e->headP = base;
    e->control &= ~kEdSkip;
    // The controller passes over a control or bulk list that is not flagged as filled, and it
    // drops the flag when it finds no work there. The periodic list has no such flag.
    if (channel->transferType() == kControl) setReg(offsetof(Registers, hcCommandStatus), kCmdClf);
    if (channel->transferType() == kBulk) setReg(offsetof(Registers, hcCommandStatus), kCmdBlf);
}

bool OHCIController::transferDone(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    const u32 count = device->tdOffset();
    if (count == 0) return false;
    for (u32 i = 0; i < count; ++i)
        if (conditionOf(*td(device, channel, i)) != kCcNoError) return false;
    return true;
}

// A TD that fails makes the controller set the halted bit in headP. A missing ED or an empty chain
// also counts as stopped, so that a caller does not wait for something that cannot finish.
bool OHCIController::transferStopped(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    const EndpointDescriptor* e = channelEd(channel);
    return !e || device->tdOffset() == 0 || (e->headP & kEdHalted);
}

s32 OHCIController::decodeTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, bool timedOut) {
    const u32 count = device->tdOffset();
    if (count == 0 || !channelEd(channel)) return kBadArguments;
    const bool stopped = transferStopped(device, channel);
    if (stopped || timedOut) {
        if (EndpointDescriptor* e = channelEd(channel)) e->control |= kEdSkip;
        // Two milliseconds are two frames, enough for the controller to notice the skip bit before
        // the condition codes are read.
        Clock::sleepMs(2);
    }
    // The first TD without success decides the result. If SETUP went through and the data stage on
    // endpoint 0 stalled, the result is -10, and the status TD, still not accessed, is not looked
    // at.
    for (u32 i = 0; i < count; ++i) {
        switch (conditionOf(*td(device, channel, i))) {
        case kCcNoError: continue;
        case kCcCrc: return -13;
        case kCcBitStuffing: return -14;
        case kCcDataToggleMismatch: return -15;
        case kCcStall: return channel->endpointNumber() != 0 ? -9 : -10;
        case kCcDeviceNotResponding: return -16;
        case kCcPidCheckFailure: return -17;
        case kCcUnexpectedPid: return -18;
        case kCcDataOverrun: return -19;
        case kCcDataUnderrun: return -20;
        case kCcBufferOverrun: return -21;
        case kCcBufferUnderrun: return -22;
        case kCcNotAccessed: return kTimedOut;
        default: return -28;
        }
    }
    return timedOut ? kTimedOut : 0;
}

void OHCIController::resetQueue(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>& channel) {
    EndpointDescriptor* e = channelEd(channel);
    if (!e) return;
    // The low bits of headP hold flags and are masked off: 0x1002 against a tail of 0x1000 is an
    // empty queue, while 0x1001 is a halted one and counts as busy.
    const bool busy = (e->headP & kEdPointerMask) != (e->tailP & kEdPointerMask) || (e->headP & kEdHalted);
    e->control |= kEdSkip;
    // TDs the controller may still hold must not be rebuilt before it lets them go.
    if (busy) waitForFrame();
    // Equal pointers make the queue empty and clear the halt; skip stays set until armQueue.
    e->headP = e->tailP = 0;
}
