/*
 * Holds the registers of a USB host controller and advances their state one step per frame() call.
 * Driver writes land in regWrite and mostly take effect at once, while a doorbell waits in
 * doorbellPending_ until a frame answers it. In a frame both schedule walks hand their queue heads
 * to processQueueHead, which loads qTDs into a local overlay, lets execute run them against a
 * device and writes the outcome back by DMA. Registers, ports and schedules share one recursive
 * mutex, because locked methods call each other. Status bits raised by this work reach the
 * interrupt line through updateIrq.
 */
#include "usb/hosts/models/EhciModel.h"

#include <cstring>

using namespace ehci;

namespace {
// Port bits a write replaces outright, except kPortReset: writePort masks it out and keeps that
// state in Port::resetting.
constexpr u32 kWritablePortBits = kPortPower | kPortOwner | kPortWakeEnables | kPortReset;
constexpr u32 kMaxVisits = 300;   // queue heads per schedule walk (a looping list ends here)
// Ends the work on one queue in a frame even if its qTDs form a ring; the overlay is already
// written back, so the next visit resumes there.
constexpr u32 kMaxQtdsPerVisit = 64;
constexpr u32 kCpageShift = 12, kCpageMask = 0x7000;

}  // namespace

EhciModel::EhciModel(Config config) : DeviceModel(0x8086, 0x24CD, 0x0C0320), config_(config) {
    defineBar(0, BarKind::Mem32, kBarBytes);
    setInterruptPin(1);
    // Register decoding and the port loops all go by ports_.size(), so the clamp here bounds them
    // too.
    ports_.resize(std::min<u32>(config_.ports, kMaxPorts));
    if (config_.neverHalts) {  // left running by the firmware, and it stays so
        cmd_ |= kCmdRun;
        sts_ &= ~kStsHalted;
    }
    if (config_.legacy) {
        const u32 next = config_.extraCapability ? kSecondCap : 0;
        // The pointer to the next capability sits in bits 8 to 15, so kSecondCap adds 0x7000 and 0
        // ends the list. Both ownership bits stay writable for the driver's claim.
        pokeConfig(kEecp, kLegSupCapId | next << 8 | (config_.biosOwned ? kLegSupBiosOwned : 0),
                   kLegSupOsOwned | kLegSupBiosOwned);
        pokeConfig(kEecp + 4, 0x0000A03F, 0xFFFFFFFF);
        if (config_.extraCapability)  // a debug-port style capability (id 0x0A)
            pokeConfig(kSecondCap, 0x0A | (config_.capabilityLoop ? kEecp : 0) << 8, 0);
    }
}

// Opens the whole dword, stores the value through the ordinary config write, then leaves only
// writableMask open. This lets the model change bits that the driver may not.
void EhciModel::pokeConfig(u32 offset, u32 value, u32 writableMask) {
    setWritable(offset, 4, 0xFFFFFFFF);
    configWrite(offset, 4, value);
    setWritable(offset, 4, writableMask);
}

// --- registers -----------------------------------------------------------------------

u32 EhciModel::reg(u32 offset) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    switch (offset) {
    case offsetof(OperationalRegisters, usbCmd): return cmd_;
    case offsetof(OperationalRegisters, usbSts): return sts_;
    case offsetof(OperationalRegisters, usbIntr): return intr_;
    case offsetof(OperationalRegisters, frIndex): return frindex_;
    case offsetof(OperationalRegisters, ctrlDsSegment): return segment_;
    case offsetof(OperationalRegisters, periodicListBase): return periodicBase_;
    case offsetof(OperationalRegisters, asyncListAddr): return asyncAddr_;
    case offsetof(OperationalRegisters, configFlag): return configFlag_;
    default: break;
    }
    const u32 first = offsetof(OperationalRegisters, portSc);
    // Port registers are consecutive dwords: first + 8 is port 2. Offsets past the last port, or
    // not on a dword boundary, read as 0.
    if (offset >= first && (offset - first) / 4 < ports_.size() && (offset & 3) == 0) {
        const Port& p = ports_[(offset - first) / 4];
        return p.sc | (p.resetting ? kPortReset : 0);
    }
    return 0;
}

u32 EhciModel::regRead(u32 bar, u64 offset, u32 bytes) {
    if (bar != 0) return 0xFFFFFFFF;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const u32 aligned = static_cast<u32>(offset & ~3ull);
    u32 v = 0;
    if (aligned == 0) {
        // The low byte is the length of the capability registers and the upper half the interface
        // version, so a two-byte read at offset 2 yields 0x0100.
        v = config_.capLength | 0x0100u << 16;
    } else if (aligned == offsetof(CapabilityRegisters, hcsParams)) {
        v = static_cast<u32>(ports_.size());
    } else if (aligned == offsetof(CapabilityRegisters, hccParams)) {
        v = (config_.legacy ? static_cast<u32>(kEecp) << kHccEecpShift : 0) | (config_.addressing64 ? kHcc64Bit : 0);
    } else if (aligned >= config_.capLength) {
        v = reg(aligned - config_.capLength);
    }
    const u32 shift = static_cast<u32>(offset & 3) * 8;
    // Narrow reads are cut out of the aligned dword: one byte at offset 1 shifts by 8 and masks
    // with 0xFF. Four bytes are handled apart because shifting a 32-bit value by 32 is undefined.
    return bytes == 4 ? v : (v >> shift) & ((1u << (8 * bytes)) - 1);
}

// Accepts only whole dwords at or above capLength; the capability registers below it are read-only
// and narrower writes are dropped.
void EhciModel::regWrite(u32 bar, u64 offset, u32 bytes, u32 value) {
    if (bar != 0 || bytes != 4 || offset < config_.capLength) return;
    std::lock_guard<std::recursive_mutex> g(mutex_);
    const u32 off = static_cast<u32>(offset) - config_.capLength;
    switch (off) {
    case offsetof(OperationalRegisters, usbCmd):
        // A reset overrides the other bits of the same write, and resetController updates the
        // interrupt line itself.
        if (value & kCmdReset) {
            resetController();
            return;
        }
        cmd_ = value;
        if (value & kCmdRun)
            sts_ &= ~kStsHalted;
        else if (!config_.neverHalts)
            sts_ |= kStsHalted;
        // A schedule shows as on only with both its enable bit and kCmdRun set, so stopping the
        // controller turns both off. frame() tests these status bits, so with schedulesNeverShow
        // the schedules are not walked either.
        if (!config_.schedulesNeverShow) {
            sts_ = (value & kCmdAsync) && (value & kCmdRun) ? sts_ | kStsAsyncOn : sts_ & ~kStsAsyncOn;
            sts_ = (value & kCmdPeriodic) && (value & kCmdRun) ? sts_ | kStsPeriodicOn : sts_ & ~kStsPeriodicOn;
        }
        if (value & kCmdDoorbell) doorbellPending_ = true;
        break;
    // Write one to clear: a bit written as 0 keeps its state, and bits outside kStsAckAll cannot
    // be cleared this way.
    case offsetof(OperationalRegisters, usbSts): sts_ &= ~(value & kStsAckAll); break;
    case offsetof(OperationalRegisters, usbIntr): intr_ = value & kStsAckAll; break;
    case offsetof(OperationalRegisters, frIndex): frindex_ = value & 0x3FFF; break;
    case offsetof(OperationalRegisters, ctrlDsSegment): segment_ = value; break;
    case offsetof(OperationalRegisters, periodicListBase): periodicBase_ = value & ~0xFFFu; break;
    case offsetof(OperationalRegisters, asyncListAddr): asyncAddr_ = value & ~0x1Fu; break;
    case offsetof(OperationalRegisters, configFlag): {
        const bool was = configFlag_ & 1;
        configFlag_ = value & 1;
        // Only a change of the flag reroutes. Writing the same value again must not wipe the
        // enabled ports.
        if (was != static_cast<bool>(configFlag_ & 1) && config_.companions) routePorts(configFlag_ & 1);
        break;
    }
    default: {
        const u32 first = offsetof(OperationalRegisters, portSc);
        if (off >= first && (off - first) / 4 < ports_.size()) writePort(static_cast<u8>((off - first) / 4), value);
        break;
    }
    }
    updateIrq();
}

void EhciModel::resetController() {
    // With neverResets the reset bit stays readable, and resetFrames_ of 0 keeps frame() from
    // clearing it, so a driver polling for the end of the reset runs into its timeout.
    cmd_ = config_.neverResets ? kCmdReset : 0x00080000;
    sts_ = kStsHalted;
    intr_ = frindex_ = segment_ = periodicBase_ = asyncAddr_ = 0;
    doorbellPending_ = false;
    resetFrames_ = config_.neverResets ? 0 : 1;
    if (configFlag_ & 1) routePorts(false);
    configFlag_ = 0;
    // Without companions the ports stay here, so a reset rebuilds their connect state at once
    // instead of waiting for the configure flag.
    if (!config_.companions) routePorts(true);
    updateIrq();
}

// Wipes each port's connection state and, when the ports come to this controller, rebuilds it from
// the attached device. The owner bit must change first, since showConnect skips a port owned by a
// companion.
void EhciModel::routePorts(bool toEhci) {
    if (!config_.companions) toEhci = true;
    for (u8 p = 0; p < ports_.size(); ++p) {
        Port& port = ports_[p];
        port.sc = toEhci ? port.sc & ~kPortOwner : port.sc | kPortOwner;
        port.sc &= ~(kPortEnabled | kPortConnect | kPortConnectChange | kPortLineK);
        if (toEhci) showConnect(p);
    }
}

void EhciModel::showConnect(u8 port) {
    Port& p = ports_[port];
    if (!p.device || (p.sc & kPortOwner)) return;
    p.sc |= kPortConnect | kPortConnectChange;
    // The K line state lets a driver recognise a low-speed device before any reset and hand the
    // port over.
    if (p.device->speed() == UsbDeviceModel::Speed::Low) p.sc |= kPortLineK;
}

void EhciModel::writePort(u8 port, u32 value) {
    Port& p = ports_[port];
    // Acknowledges the old change bits first, so that a connect change raised by showConnect
    // further down survives this write.
    p.sc &= ~(value & kPortChangeBits);
    // A write can only disable a port; enabling happens solely at the end of a reset.
    if (!(value & kPortEnabled) && (p.sc & kPortEnabled)) p.sc &= ~kPortEnabled;
    const bool wasOwner = p.sc & kPortOwner;
    p.sc = (p.sc & ~(kWritablePortBits & ~kPortReset)) | (value & kWritablePortBits & ~kPortReset);
    if (!config_.companions) p.sc &= ~kPortOwner;
    // The connection vanishes from this controller's view while the device stays in the port.
    // Returning here also ignores a reset requested in the same write.
    if ((value & kPortOwner) && !wasOwner && config_.companions) {  // handed to the companions
        p.sc &= ~(kPortConnect | kPortEnabled | kPortLineK);
        return;
    }
    // A port taken back announces its device again, but only while the configure flag routes ports
    // here.
    if (!(value & kPortOwner) && wasOwner && (configFlag_ & 1)) showConnect(port);
    if (value & kPortReset) {
        p.resetting = true;
        p.sc &= ~kPortEnabled;
    } else if (p.resetting) {
        // A reset takes two writes: one with kPortReset starts it, and the next without it ends
        // it. The device gets its bus reset at the second.
        p.resetting = false;
        if (p.device && (p.sc & kPortConnect)) {
            p.device->busReset();
            // Only a high-speed device comes out of the reset with the port enabled.
            if (p.device->speed() == UsbDeviceModel::Speed::High) p.sc |= kPortEnabled;
            p.sc &= ~kPortLineK;
        }
    }
}

// A device attached to a port owned by a companion is stored without any visible change; it shows
// up once routePorts or writePort brings the port back.
void EhciModel::attach(u8 port, Ref<UsbDeviceModel> device) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (port >= ports_.size()) return;
    ports_[port].device = std::move(device);
    showConnect(port);
}

void EhciModel::detach(u8 port) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    if (port >= ports_.size()) return;
    Port& p = ports_[port];
    p.device.reset();
    // Only a port owned here reports the removal, with both change bits set.
    if (!(p.sc & kPortOwner)) {
        p.sc &= ~(kPortConnect | kPortEnabled | kPortLineK);
        p.sc |= kPortConnectChange | kPortEnableChange;
    }
}

bool EhciModel::companionOwned(u8 port) {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return port < ports_.size() && config_.companions && (!(configFlag_ & 1) || (ports_[port].sc & kPortOwner));
}

u32 EhciModel::doorbells() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return doorbells_;
}

std::set<u32> EhciModel::reachableAtDoorbell() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return reachableAtDoorbell_;
}

u32 EhciModel::transactionErrors() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    return transactionErrors_;
}

// Works out the line level afresh from status and enable bits, so acknowledging a status or
// masking it lowers the line.
void EhciModel::updateIrq() { setIrq((sts_ & intr_ & kStsAckAll) != 0); }

// --- frames --------------------------------------------------------------------------

void EhciModel::progressHandoff() {
    if (!config_.legacy || config_.handoffFrames == 0) return;
    const u32 sup = configRead(kEecp, 4);
    // The countdown is reloaded until both ownership bits are set, so it runs from the driver's
    // request. Once loaded with 3, it goes to 2, 1 and 0 in the frames after the request, and the
    // third one clears the firmware's bit.
    if (!(sup & kLegSupOsOwned) || !(sup & kLegSupBiosOwned)) {
        handoffCountdown_ = config_.handoffFrames;
        return;
    }
    if (handoffCountdown_ > 0 && --handoffCountdown_ > 0) return;
    pokeConfig(kEecp, sup & ~kLegSupBiosOwned, kLegSupOsOwned | kLegSupBiosOwned);
}

void EhciModel::frame() {
    std::lock_guard<std::recursive_mutex> g(mutex_);
    // Comes before the run test, because the firmware must be able to let go while the controller
    // is halted.
    progressHandoff();
    if (resetFrames_ > 0 && --resetFrames_ == 0) cmd_ &= ~kCmdReset;
    if (!(cmd_ & kCmdRun) || (sts_ & kStsHalted)) return;
    // The index counts microframes, eight to a frame, in 14 bits: 0x3FF8 wraps to 0.
    frindex_ = (frindex_ + 8) & 0x3FFF;
    if (sts_ & kStsPeriodicOn) walkPeriodic();
    if (sts_ & kStsAsyncOn) walkAsync();
    // Answered after the walks, so this frame has finished with any unlinked queue head before
    // kStsAsyncAdvance tells the driver it may reuse it. The list is read anew to record what was
    // still linked at that moment.
    if (doorbellPending_) {
        doorbellPending_ = false;
        cmd_ &= ~kCmdDoorbell;
        ++doorbells_;
        const std::vector<u32> list = asyncList();
        reachableAtDoorbell_ = std::set<u32>(list.begin(), list.end());
        sts_ |= kStsAsyncAdvance;
    }
    updateIrq();
}

// Follows the horizontal links until they return to the start, end or cannot be read. A ring that
// never returns to the start is cut off by kMaxVisits. An address of 0 gives an empty list.
std::vector<u32> EhciModel::asyncList() {
    std::vector<u32> out;
    u32 at = asyncAddr_;
    for (u32 i = 0; i < kMaxVisits && at != 0; ++i) {
        out.push_back(at);
        u32 link = 0;
        if (!dmaRead(at, &link, 4) || (link & kTerminate)) break;
        at = link & ~0x1Fu;
        if (at == asyncAddr_) break;
    }
    return out;
}

void EhciModel::walkAsync() {
    // The addresses are collected before the first queue head runs, so links changed during the
    // walk count from the next one.
    for (u32 qh : asyncList()) processQueueHead(qh);
}

void EhciModel::walkPeriodic() {
    // Dropping the three microframe bits gives the frame number: an index of 16 selects entry 2, 8
    // bytes past the base.
    const u32 entryAddress = periodicBase_ + ((frindex_ >> 3) & (kFrameListEntries - 1)) * 4;
    u32 link = 0;
    if (!dmaRead(entryAddress, &link, 4)) return;
    for (u32 i = 0; i < kMaxVisits && !(link & kTerminate); ++i) {
        if (((link >> 1) & 3) != 1) return;  // only queue heads are modelled
        const u32 at = link & ~0x1Fu;
        processQueueHead(at);
        if (!dmaRead(at, &link, 4)) return;
    }
}

// Returns a borrowed pointer, valid while the mutex is held, since detach needs it to release the
// device. A device behind a disabled port is not found, and execute counts that as a transaction
// error.
UsbDeviceModel* EhciModel::deviceAt(u8 address) {
    for (Port& p : ports_) {
        if (!p.device || (p.sc & kPortOwner) || !(p.sc & kPortEnabled)) continue;
        if (p.device->address() == address) return p.device.get();
    }
    return nullptr;
}

// Data between the overlay's current buffer position and the device, page by page.
bool EhciModel::moveData(QueueHead& qh, void* data, u32 bytes, bool toMemory) {
    auto* p = static_cast<u8*>(data);
    while (bytes > 0) {
        const u32 page = (qh.token & kCpageMask) >> kCpageShift;
        // A qTD has five page pointers, 0 to 4; data running past the last is a buffer error.
        if (page > 4) return false;
        // The low bits of buffer[0] hold the offset for whichever page is current. With 4 KiB
        // pages, 32 bytes at offset 0xFF0 move as 16 bytes, then 16 more from the start of the
        // next page.
        const u32 offset = qh.buffer[0] & (kPage - 1);
        const u32 address = (qh.buffer[page] & ~(kPage - 1)) | offset;
        const u32 n = std::min(bytes, kPage - offset);
        if (!(toMemory ? dmaWrite(address, p, n) : dmaRead(address, p, n))) return false;
        p += n;
        bytes -= n;
        const u32 next = offset + n;
        qh.buffer[0] = (qh.buffer[0] & ~(kPage - 1)) | (next & (kPage - 1));
        // The page advances as soon as it is full, even with no data left, so the next packet
        // starts in the right place.
        if (next == kPage) qh.token = (qh.token & ~kCpageMask) | ((page + 1) << kCpageShift);
    }
    return true;
}

// Sends packet after packet until the qTD retires, finished or halted, or the device answers NAK.
// The byte count, toggle and buffer position live in the overlay, so progress carries over to a
// later frame.
bool EhciModel::execute(QueueHead& qh, UsbDeviceModel* device) {
    using Reply = UsbDeviceModel::Reply;
    const u8 address = qh.characteristics & 0x7F, endpoint = (qh.characteristics >> 8) & 0xF;
    // At least 1, because a packet size of 0 would never reduce the byte count and the loop would
    // not end.
    const u32 maxPacket = std::max<u32>(1, (qh.characteristics >> 16) & 0x7FF);
    const u32 pid = qh.token & kTokPidMask;
    auto halt = [&](u32 bits) { qh.token = (qh.token & ~kTokActive) | kTokHalted | bits; };
    if (!device) {
        ++transactionErrors_;
        qh.token &= ~kTokCerrMask;  // three failed tries
        halt(kTokXactError);
        return true;
    }
    // Turns a failed reply into a halted token and returns true; on Ack it returns false and the
    // caller carries on. A stall sets no error bit besides the halt, which is how a driver tells
    // it from a transaction error.
    auto fault = [&](Reply r) {
        switch (r) {
        case Reply::Stall: halt(0); return true;
        case Reply::Babble: halt(kTokBabble); return true;
        case Reply::BufferError: halt(kTokBufferError); return true;
        case Reply::Missed: halt(kTokMissedMicroframe); return true;
        case Reply::NoAnswer:
            ++transactionErrors_;
            qh.token &= ~kTokCerrMask;
            halt(kTokXactError);
            return true;
        default: return false;
        }
    };
    for (;;) {
        u32 left = (qh.token >> kTokBytesShift) & kTokBytesMask;
        const u32 toggle = qh.token >> 31;
        if (pid == kTokPidSetup) {
            u8 packet[8] = {};
            if (!moveData(qh, packet, 8, false)) return halt(kTokBufferError), true;
            const Reply r = device->setup(address, packet);
            if (r == Reply::Nak) return false;
            if (fault(r)) return true;
            // A SETUP is a single packet, so the whole byte count goes to 0 and the toggle flips
            // once.
            qh.token = (qh.token & ~(kTokBytesMask << kTokBytesShift)) ^ kTokToggle;
            qh.token &= ~kTokActive;
            return true;
        }
        const u32 size = std::min(left, maxPacket);
        if (pid == kTokPidOut) {
            // A count of 0 still sends one empty packet, as a status stage needs. With 64-byte
            // packets, 150 bytes go out as 64, 64 and 22.
            std::vector<u8> data(size);
            if (size && !moveData(qh, data.data(), size, false)) return halt(kTokBufferError), true;
            const Reply r = device->out(address, endpoint, toggle, data.data(), size);
            if (r == Reply::Nak) return false;
            if (fault(r)) return true;
        } else {
            std::vector<u8> data;
            // A device sends up to its packet size whatever the host expects: more is babble.
            const Reply r = device->in(address, endpoint, toggle, maxPacket, data);
            // Nothing has moved yet, so the retry asks for the same packet with the same toggle
            // and count.
            if (r == Reply::Nak) return false;
            if (fault(r)) return true;
            // Checked before moveData, so an oversized packet never writes past the requested
            // bytes.
            if (data.size() > size) return halt(kTokBabble), true;
            if (!data.empty() && !moveData(qh, data.data(), static_cast<u32>(data.size()), true))
                return halt(kTokBufferError), true;
            left -= static_cast<u32>(data.size());
            qh.token = (qh.token & ~(kTokBytesMask << kTokBytesShift)) | left << kTokBytesShift;
            qh.token ^= kTokToggle;
            // With 8-byte packets, a request for 18 ends after 8, 8 and 2. If the second packet
            // brings only 3, the qTD retires with 7 left in the token, which tells the driver the
            // actual length.
            if (data.size() < maxPacket || left == 0) {
                qh.token &= ~kTokActive;
                // A short packet ends the qTD: the queue goes on with the alternate qTD.
                if (data.size() < maxPacket && left > 0 && !(qh.alternateQtd & kTerminate))
                    qh.nextQtd = qh.alternateQtd;
                return true;
            }
            continue;
        }
        left -= size;
        qh.token = (qh.token & ~(kTokBytesMask << kTokBytesShift)) | left << kTokBytesShift;
        qh.token ^= kTokToggle;
        if (left == 0) {
            qh.token &= ~kTokActive;
            return true;
        }
    }
}

void EhciModel::processQueueHead(u32 physical) {
    QueueHead qh{};
    if (!dmaRead(physical, &qh, offsetof(QueueHead, bufferHigh))) return;
    UsbDeviceModel* device = deviceAt(qh.characteristics & 0x7F);
    // The overlay goes back before the qTD's token: once software sees a qTD retired,
    // the queue head holds its final state.
    auto writeOverlay = [&] {
        // Writes only from currentQtd onwards, leaving the link and the endpoint characteristics
        // to the driver.
        return dmaWrite(physical + offsetof(QueueHead, currentQtd), &qh.currentQtd,
                        offsetof(QueueHead, bufferHigh) - offsetof(QueueHead, currentQtd));
    };
    for (u32 n = 0; n < kMaxQtdsPerVisit; ++n) {
        // A halted queue stays put until software clears the bit; this also stops the loop after a
        // qTD that has just failed.
        if (qh.token & kTokHalted) break;
        // An overlay still active from an earlier frame skips the fetch and resumes its qTD.
        if (!(qh.token & kTokActive)) {
            if (qh.nextQtd & kTerminate) break;
            Qtd td{};
            const u32 at = qh.nextQtd & ~0x1Fu;
            // An inactive qTD ends the queue for now without being loaded, so a driver can append
            // work by activating it later.
            if (!dmaRead(at, &td, offsetof(Qtd, bufferHigh)) || !(td.token & kTokActive)) break;
            qh.currentQtd = at;
            qh.nextQtd = td.next;
            qh.alternateQtd = td.alternate;
            qh.token = td.token;
            std::memcpy(qh.buffer, td.buffer, sizeof qh.buffer);
        }
        const bool finished = execute(qh, device);
        if (!writeOverlay() || !finished) break;  // NAK: again in a later frame
        const u32 token = qh.token;
        if (!dmaWrite(qh.currentQtd + offsetof(Qtd, token), &token, 4)) break;
        // A failed qTD that also asked for an interrupt raises both status bits.
        if (token & kTokHalted) sts_ |= kStsError;
        if (token & kTokIoc) sts_ |= kStsInt;
    }
}
