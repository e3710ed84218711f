/*
 * Emulates an OHCI USB host controller in software, from its register block down to the packets it
 * sends to device models. Register accesses change r_ and the port state under m_, while runFrame
 * advances the controller one frame at a time. Each frame snapshots the registers, walks the
 * endpoint lists in guest memory through walkList, serviceEd and runTd, and collects finished TDs
 * on doneQueue_. The chain then goes back to the guest through the HCCA, and updateInterrupt
 * derives the interrupt line from the status and enable registers.
 */
#include "usb/hosts/models/OhciModel.h"

#include <algorithm>
#include <cstring>

using namespace ohci;

namespace {
constexpr u32 kFmIntervalDefault = 0x27780000 | kDefaultFrameInterval;
constexpr u32 kLsThresholdDefault = 0x628;
constexpr u32 kTdsPerEd = 64;  // bounds a TD chain that loops
// Bits of hcRhDescriptorA that a write may replace. The low byte is outside the mask, so the port
// count stored there by the constructor survives writes.
constexpr u32 kRhaWritable = 0xFF001B00;
}  // namespace

OhciModel::OhciModel(Options options)
    : ModelBusMaster(0x1B36, 0x0011, 0x0C0310, options.ports), options_(options), portState_(options.ports) {
    defineBar(0, BarKind::Mem32, 0x1000);
    setInterruptPin(1);
    r_.hcRevision = 0x10;
    r_.hcControl = options.firmwareOwned ? kCtlInterruptRouting : 0;
    r_.hcFmInterval = kFmIntervalDefault;
    r_.hcLSThreshold = kLsThresholdDefault;
    r_.hcRhDescriptorA = options.ports | static_cast<u32>(options.powerOnToGood) << kRhaPotpgtShift;
    // Started last, because frames read the registers filled in above.
    startClock();
}

// The clock has to stop here, while r_, portState_ and this class's runFrame override still exist.
// By the time the base destructor runs they are gone.
OhciModel::~OhciModel() { stopClock(); }

// Takes no lock: runFrame calls it with m_ already held, and locking a std::mutex twice on one
// thread would deadlock.
bool OhciModel::running() const { return (r_.hcControl & kCtlStateMask) == kCtlStateOperational; }

u32 OhciModel::regRead(u32 bar, u64 offset, u32 bytes) {
    // Just aligned 32-bit accesses to BAR 0 are decoded. Other reads return all ones, and regWrite
    // ignores the matching writes.
    if (bar != 0 || bytes != 4 || offset % 4) return 0xFFFFFFFF;
    std::lock_guard<std::mutex> g(m_);
    if (offset >= portOffset(0)) {
        const u32 port = static_cast<u32>((offset - portOffset(0)) / 4);
        // Reading a port is not passive, since portStatus counts reads to move a port reset
        // towards its end.
        return port < ports_.size() ? portStatus(port) : 0;
    }
    // Enable and disable are two views of one mask, so both offsets read back hcInterruptEnable.
    if (offset == offsetof(Registers, hcInterruptDisable)) return r_.hcInterruptEnable;
    u32 v;
    std::memcpy(&v, reinterpret_cast<const u8*>(&r_) + offset, 4);
    return v;
}

void OhciModel::regWrite(u32 bar, u64 offset, u32 bytes, u32 value) {
    if (bar != 0 || bytes != 4 || offset % 4) return;
    std::lock_guard<std::mutex> g(m_);
    if (offset >= portOffset(0)) {
        const u32 port = static_cast<u32>((offset - portOffset(0)) / 4);
        if (port < ports_.size()) portWrite(port, value);
        updateInterrupt();
        return;
    }
    switch (offset) {
    case offsetof(Registers, hcControl):
        r_.hcControl = value & kCtlWritable;
        wake();
        break;
    case offsetof(Registers, hcCommandStatus):
        // The reset has to come first because hostReset replaces the whole of r_. A write carrying
        // both HCR and CLF therefore ends with the control list marked as filled.
        if (value & kCmdHcr) hostReset();
        // Zero bits leave a filled flag as it is. Apart from a reset, the flag goes away when
        // runFrame walks the list and finds no work.
        r_.hcCommandStatus |= value & (kCmdClf | kCmdBlf);
        if (value & kCmdOcr) {
            ++ocrWrites_;
            // Counts requests until the firmware lets go. With a setting of 3, the first two
            // writes leave InterruptRouting set and the third clears it; with 0 the condition
            // never holds.
            if (options_.ownershipRequestsToRelease && ocrWrites_ >= options_.ownershipRequestsToRelease)
                r_.hcControl &= ~kCtlInterruptRouting;
        }
        break;
    // Writing a one clears that bit: status 0x06 written with 0x02 leaves 0x04.
    case offsetof(Registers, hcInterruptStatus): r_.hcInterruptStatus &= ~value; break;
    case offsetof(Registers, hcInterruptEnable): r_.hcInterruptEnable |= value; break;
    case offsetof(Registers, hcInterruptDisable): r_.hcInterruptEnable &= ~value; break;
    // The HCCA lies on a 256-byte boundary, so the low eight address bits are dropped.
    case offsetof(Registers, hcHCCA): r_.hcHCCA = value & ~0xFFu; break;
    case offsetof(Registers, hcControlHeadED): r_.hcControlHeadED = value & kEdPointerMask; break;
    case offsetof(Registers, hcControlCurrentED): r_.hcControlCurrentED = value & kEdPointerMask; break;
    case offsetof(Registers, hcBulkHeadED): r_.hcBulkHeadED = value & kEdPointerMask; break;
    case offsetof(Registers, hcBulkCurrentED): r_.hcBulkCurrentED = value & kEdPointerMask; break;
    case offsetof(Registers, hcDoneHead): r_.hcDoneHead = value & kEdPointerMask; break;
    case offsetof(Registers, hcFmInterval): r_.hcFmInterval = value & 0xFFFF3FFF; break;
    case offsetof(Registers, hcPeriodicStart): r_.hcPeriodicStart = value & 0x3FFF; break;
    case offsetof(Registers, hcLSThreshold): r_.hcLSThreshold = value & 0xFFF; break;
    case offsetof(Registers, hcRhDescriptorA):
        r_.hcRhDescriptorA = (r_.hcRhDescriptorA & ~kRhaWritable) | (value & kRhaWritable);
        break;
    case offsetof(Registers, hcRhStatus):
        if (value & kRhsSetGlobalPower)
            for (PortState& p : portState_) p.powered = true;
        // Checked after the power-on bit, so a write with both bits set leaves the ports
        // unpowered.
        if (value & 1)
            for (PortState& p : portState_) p.powered = false;
        break;
    default: break;
    }
    // Status, enable or the whole register block may just have changed, so the line is worked out
    // again whichever register was written.
    updateInterrupt();
}

// Expects m_ to be held, as it is in regWrite. Rebuilds the registers from zero but carries over
// interrupt routing and root hub descriptor A. Port state is left alone, and TDs waiting on
// doneQueue_ are forgotten.
void OhciModel::hostReset() {
    ++resets_;
    const u32 routing = r_.hcControl & kCtlInterruptRouting;
    const u32 rha = r_.hcRhDescriptorA;
    r_ = Registers{};
    r_.hcRevision = 0x10;
    r_.hcControl = kCtlStateSuspend | routing;
    // With resetStuck the HCR bit stays readable as set, because no other code here clears it.
    r_.hcCommandStatus = options_.resetStuck ? kCmdHcr : 0;
    r_.hcFmInterval = kFmIntervalDefault;
    r_.hcLSThreshold = kLsThresholdDefault;
    r_.hcRhDescriptorA = rha;
    doneQueue_ = 0;
}

u32 OhciModel::portStatus(u32 port) {
    RootPort& p = ports_[port];
    PortState& s = portState_[port];
    // A reset finishes on the second status read after portWrite starts it: the first read raises
    // resetReads to 1 and still shows PRS, the second raises it to 2 and completes. A stuck port
    // skips the count and stays in reset.
    if (s.resetting && !s.resetStuck && ++s.resetReads > 1) {
        s.resetting = false;
        s.resetChange = true;
        // The device may have been removed during the reset, so the port is enabled just when one
        // is still present. The reset change is reported either way.
        p.enabled = p.device != nullptr;
        if (p.device) p.device->busReset();
    }
    u32 v = 0;
    if (p.device) v |= kPortCcs;
    if (p.device && p.device->speed() == UsbDeviceModel::Speed::Low) v |= kPortLsda;
    if (p.enabled) v |= kPortPes;
    if (s.resetting) v |= kPortPrs;
    if (s.powered) v |= kPortPps;
    if (p.connectChange) v |= kPortCsc;
    if (p.enableChange) v |= kPortPesc;
    if (s.resetChange) v |= kPortPrsc;
    return v;
}

// Each tested bit is a command, and zero bits change nothing. The order decides conflicts:
// set-enable beats clear-enable when a device is present, and clear-power beats set-power.
void OhciModel::portWrite(u32 port, u32 value) {
    RootPort& p = ports_[port];
    PortState& s = portState_[port];
    if (value & kPortCsc) p.connectChange = false;
    if (value & kPortPesc) p.enableChange = false;
    if (value & kPortPrsc) s.resetChange = false;
    if (value & kPortWriteClearEnable) p.enabled = false;
    if ((value & kPortWriteSetEnable) && p.device) p.enabled = true;
    if (value & kPortWriteSetReset) {
        if (p.device) {
            s.resetting = true;
            s.resetReads = 0;
        } else {
            // Resetting an empty port starts no reset; it flags a connect change instead.
            p.connectChange = true;
        }
    }
    if (value & kPortWriteSetPower) s.powered = true;
    if (value & kPortWriteClearPower) s.powered = false;
}

// Touches r_ without locking, so the caller must hold m_.
void OhciModel::portChanged(u32) {
    r_.hcInterruptStatus |= kIntRhsc;
    updateInterrupt();
}

// The line is a level, on while the master enable and at least one enabled cause are both set.
// Acknowledging the last cause and calling this again drops it.
void OhciModel::updateInterrupt() {
    const u32 causes = r_.hcInterruptStatus & r_.hcInterruptEnable & kIntAllCauses;
    setIrq((r_.hcInterruptEnable & kIntMie) && causes);
}

void OhciModel::setPortResetStuck(u32 port, bool on) {
    std::lock_guard<std::mutex> g(m_);
    // at() throws std::out_of_range for a port that does not exist.
    portState_.at(port).resetStuck = on;
}

u32 OhciModel::controllerResets() const {
    std::lock_guard<std::mutex> g(m_);
    return resets_;
}

u32 OhciModel::ownershipRequests() const {
    std::lock_guard<std::mutex> g(m_);
    return ocrWrites_;
}

u32 OhciModel::doneHeadWrites() const {
    std::lock_guard<std::mutex> g(m_);
    return doneWrites_;
}

u32 OhciModel::registerValue(u32 offset) const {
    std::lock_guard<std::mutex> g(m_);
    u32 v = 0;
    // Reads the stored register directly, so unlike regRead it cannot advance a port reset. An
    // offset past the block yields 0.
    if (offset + 4 <= sizeof r_) std::memcpy(&v, reinterpret_cast<const u8*>(&r_) + offset, 4);
    return v;
}

// Works on a snapshot and holds m_ just for short sections. The walks must run unlocked, because
// retire takes m_ itself and a device model may block a packet for a long time.
void OhciModel::runFrame() {
    u32 hcca, control, controlHead, bulkHead, status, frame;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!running()) return;
        r_.hcFmNumber = (r_.hcFmNumber + 1) & 0xFFFF;
        r_.hcInterruptStatus |= kIntSf;
        hcca = r_.hcHCCA;
        control = r_.hcControl;
        controlHead = r_.hcControlHeadED;
        bulkHead = r_.hcBulkHeadED;
        status = r_.hcCommandStatus;
        frame = r_.hcFmNumber;
        updateInterrupt();
    }
    // An HCCA address of zero means none is set up, so the frame number and the periodic list are
    // skipped.
    if (hcca) {
        const u16 number = static_cast<u16>(frame);
        (void)store(hcca + offsetof(Hcca, frameNumber), &number, sizeof number);
        u32 head = 0;
        // The interrupt table has 32 heads, one per frame in rotation: frame 33 uses entry 1, at
        // hcca + 4.
        if ((control & kCtlPle) && fetch(hcca + 4 * (frame % 32), &head, 4)) (void)walkList(head & kEdPointerMask, 256);
    }
    // The filled bit is cleared when a full walk finds no TD to run. A TD that NAKs counts as
    // work, so its list is walked again next frame.
    if ((control & kCtlCle) && (status & kCmdClf) && !walkList(controlHead, 64)) {
        std::lock_guard<std::mutex> g(m_);
        r_.hcCommandStatus &= ~kCmdClf;
    }
    if ((control & kCtlBle) && (status & kCmdBlf) && !walkList(bulkHead, 64)) {
        std::lock_guard<std::mutex> g(m_);
        r_.hcCommandStatus &= ~kCmdBlf;
    }
    u32 done = 0;
    {
        std::lock_guard<std::mutex> g(m_);
        // The done head is handed over just while WDH is clear. Until the guest acknowledges the
        // previous one, newly retired TDs keep gathering on doneQueue_.
        if (doneQueue_ && !(r_.hcInterruptStatus & kIntWdh)) std::swap(done, doneQueue_);
    }
    // The head is in memory before WDH is raised, so a guest that sees the interrupt finds the
    // chain in place.
    if (done && hcca && store(hcca + offsetof(Hcca, doneHead), &done, 4)) {
        std::lock_guard<std::mutex> g(m_);
        r_.hcInterruptStatus |= kIntWdh;
        ++doneWrites_;
        updateInterrupt();
    }
}

bool OhciModel::walkList(u32 head, u32 limit) {
    bool work = false;
    // The limit counts EDs, so a chain that links back to itself ends. A zero head does no work
    // and returns false.
    for (u32 ed = head & kEdPointerMask, n = 0; ed && n < limit; ++n) {
        work |= serviceEd(ed);
        EndpointDescriptor e{};
        if (!fetch(ed, &e, sizeof e)) break;
        ed = e.nextED & kEdPointerMask;
    }
    return work;
}

// Returns true once a TD has been fetched, even if it then NAKs. A skipped, halted or empty ED
// gives false.
bool OhciModel::serviceEd(u32 edPhysical) {
    EndpointDescriptor ed{};
    if (!fetch(edPhysical, &ed, sizeof ed)) return false;
    if ((ed.control & kEdSkip) || (ed.headP & kEdHalted)) return false;
    bool work = false;
    for (u32 n = 0; n < kTdsPerEd; ++n) {
        const u32 tdPhysical = ed.headP & kEdPointerMask;
        // Equal head and tail pointers mean an empty queue, so the TD at the tail is not run. The
        // tail comes from the copy fetched above; TDs appended meanwhile wait for the next visit.
        if (tdPhysical == (ed.tailP & kEdPointerMask)) break;
        TransferDescriptor td{};
        if (!fetch(tdPhysical, &td, sizeof td)) break;
        work = true;
        u8 toggle = (td.control & kTdToggleFromTd) ? (td.control & kTdToggleValue ? 1 : 0) : (ed.headP & kEdToggleCarry ? 1 : 0);
        const u32 cc = runTd(ed, td, toggle);
        // The toggle is saved in the TD and marked as the one to use, which lets a NAKed TD resume
        // midway. If a 20-byte OUT with 8-byte packets and carry 0 NAKs on its second packet, the
        // TD keeps toggle 1 while headP still carries 0.
        td.control = (td.control & ~(kTdToggleMask | (kTdCcMask << kTdCcShift))) | kTdToggleFromTd |
                     (toggle ? kTdToggleValue : 0) | cc << kTdCcShift;
        if (cc == kCcNotAccessed) {  // NAKed: the TD waits for a later frame
            (void)store(tdPhysical, &td, sizeof td);
            break;
        }
        const bool halted = cc != kCcNoError;
        // Must be built before retire, which overwrites td.nextTD with the done-queue link. On an
        // error the head still moves past the failed TD, and the halt bit stops later visits.
        ed.headP = (td.nextTD & kEdPointerMask) | (toggle ? kEdToggleCarry : 0) | (halted ? kEdHalted : 0);
        (void)store(edPhysical + offsetof(EndpointDescriptor, headP), &ed.headP, 4);
        retire(tdPhysical, td);
        if (halted) break;
    }
    return work;
}

// Sends packets until the buffer is used up, a short IN arrives or a reply ends the TD. The toggle
// is the caller's variable and ends as the value for the next packet.
u32 OhciModel::runTd(const EndpointDescriptor& ed, TransferDescriptor& td, u8& toggle) {
    const u8 address = ed.control & kEdAddressMask;
    const u8 endpoint = (ed.control >> kEdEndpointShift) & kEdEndpointMask;
    const bool lowSpeed = ed.control & kEdLowSpeed;
    // At least 1, since a packet size of 0 would move nothing and the loop below would not end.
    const u32 mps = std::max<u32>(1, (ed.control >> kEdMpsShift) & kEdMpsMask);
    u32 edDirection = (ed.control >> kEdDirectionShift) & kEdDirectionMask;
    // Directions 0 and 3 in the ED leave the choice to the TD, as a control endpoint needs for its
    // SETUP, IN and OUT stages.
    if (edDirection == 0 || edDirection == 3) edDirection = (td.control & kTdPidMask) >> 19;
    const Pid pid = edDirection == 0 ? Pid::Setup : edDirection == 1 ? Pid::Out : Pid::In;
    if (td.currentBuffer && td.bufferEnd < td.currentBuffer) return kCcBufferUnderrun;
    // bufferEnd is the address of the last byte, hence the + 1: 0x1000 to 0x1013 is 20 bytes. A
    // zero currentBuffer means a zero-length packet.
    u32 remaining = td.currentBuffer ? td.bufferEnd - td.currentBuffer + 1 : 0;
    u32 cursor = td.currentBuffer;
    std::vector<u8> data;
    u32 cc = kCcNoError;
    // The test comes last so that a TD with no data still sends its one empty packet.
    do {
        const u32 chunk = std::min(mps, remaining);
        data.resize(chunk);
        if (pid != Pid::In && chunk && !fetch(cursor, data.data(), chunk)) return kCcBufferUnderrun;
        const Reply h = transact(pid, address, endpoint, toggle, lowSpeed, data, chunk);
        switch (h) {
        // Saving the cursor lets the next frame go on after the packets already acknowledged.
        case Reply::Nak: td.currentBuffer = cursor; return kCcNotAccessed;
        case Reply::Stall: return kCcStall;
        case Reply::NoAnswer:
        case Reply::Missed: return kCcDeviceNotResponding;
        case Reply::Babble: return kCcDataOverrun;
        case Reply::BufferError: return pid == Pid::In ? kCcBufferOverrun : kCcBufferUnderrun;
        case Reply::Ack: break;
        }
        toggle ^= 1;
        const u32 moved = pid == Pid::In ? static_cast<u32>(data.size()) : chunk;
        if (pid == Pid::In && moved && !store(cursor, data.data(), moved)) return kCcBufferOverrun;
        cursor += moved;
        remaining -= moved;
        // A short packet ends the TD. With 20 bytes wanted and packets of 8, replies of 8 and 3
        // leave 9 remaining: that is a data underrun unless the TD allows rounding.
        if (pid == Pid::In && moved < chunk) {
            if (remaining && !(td.control & kTdRounding)) cc = kCcDataUnderrun;
            break;
        }
    } while (remaining);
    // Zero tells the guest that the whole buffer was used; otherwise the pointer stands just after
    // the last byte moved.
    td.currentBuffer = remaining ? cursor : 0;
    return cc;
}

// Pushes the TD on the front of the done queue, so the guest finds the newest first: retiring A
// and then B gives B linked to A. The TD is stored before runFrame publishes the head, as both run
// in the same frame.
void OhciModel::retire(u32 tdPhysical, TransferDescriptor& td) {
    {
        std::lock_guard<std::mutex> g(m_);
        td.nextTD = doneQueue_;
        doneQueue_ = tdPhysical;
    }
    (void)store(tdPhysical, &td, sizeof td);
}
