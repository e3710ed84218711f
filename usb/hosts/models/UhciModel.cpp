/*
 * Emulates a UHCI USB host controller whose schedule lives in guest memory. Register writes set
 * the run state, frame list base and interrupt enables under m_; runFrame then follows one frame
 * list entry per frame through queue heads and TDs. runQueue advances a queue as long as runTd
 * reports that a TD finished and the queue may go on. Status bits raised by TDs gather in
 * pendingStatus_ and reach the status register and interrupt line at the end of the frame.
 */
#include "usb/hosts/models/UhciModel.h"

#include <algorithm>
#include <cstring>

using namespace uhci;

namespace {
constexpr u32 kLinksPerFrame = 512;  // bounds a schedule that loops
constexpr u16 kPortWritable = kPortEnabled | kPortResumeDetect | kPortReset | kPortSuspend;
}  // namespace

UhciModel::UhciModel(Options options)
    : ModelBusMaster(0x1B36, 0x0012, 0x0C0300, options.ports), options_(options), resetting_(options.ports) {
    defineBar(kIoBar, BarKind::Io, kPortSpan);
    setInterruptPin(4);
    setWritable(kLegacySupport, 2, 0xFFFF);
    configWrite(kLegacySupport, 2, options.legacySupport);
    r_.usbCmd = options.firmwareRunning ? kCmdRun : 0;
    // Run and Halted start as opposites, so a controller left running by firmware does not read as
    // halted.
    r_.usbSts = options.firmwareRunning ? 0 : kStsHalted;
    r_.sofMod = 0x40;
    startClock();
}

// Stops frames before the members and overrides they use are destroyed.
UhciModel::~UhciModel() { stopClock(); }

// Takes no lock, because runFrame calls it while holding m_.
bool UhciModel::running() const { return r_.usbCmd & kCmdRun; }

u32 UhciModel::regRead(u32 bar, u64 offset, u32 bytes) {
    if (bar != kIoBar || offset + bytes > kPortSpan) return 0xFFFFFFFF;
    std::lock_guard<std::mutex> g(m_);
    if (offset >= offsetof(Registers, portSc)) {
        const u32 port = static_cast<u32>(offset - offsetof(Registers, portSc)) / 2;
        // Ports are 16-bit registers, two bytes apart. Offsets past the last port return the
        // configured value.
        return port < ports_.size() ? portRead(port) : options_.absentPortValue;
    }
    u32 v = 0;
    std::memcpy(&v, reinterpret_cast<const u8*>(&r_) + offset, bytes);
    return v;
}

void UhciModel::regWrite(u32 bar, u64 offset, u32 bytes, u32 value) {
    if (bar != kIoBar || offset + bytes > kPortSpan) return;
    std::lock_guard<std::mutex> g(m_);
    if (offset >= offsetof(Registers, portSc)) {
        const u32 port = static_cast<u32>(offset - offsetof(Registers, portSc)) / 2;
        // Port writes of another width are dropped. Nothing in portWrite touches the interrupt
        // causes, so the line is not recomputed.
        if (port < ports_.size() && bytes == 2) portWrite(port, static_cast<u16>(value));
        return;
    }
    // Matches the exact start of a register. A wider write at usbCmd changes the command register
    // and does not spill into usbSts.
    switch (offset) {
    case offsetof(Registers, usbCmd): commandWrite(static_cast<u16>(value)); break;
    // Writing ones clears the matching bits, limited to the lowest five.
    case offsetof(Registers, usbSts): r_.usbSts &= static_cast<u16>(~(value & 0x1F)); break;
    case offsetof(Registers, usbIntr): r_.usbIntr = value & 0xF; break;
    case offsetof(Registers, frNum):
        // The frame number can be loaded just while halted; during a run it belongs to runFrame.
        if (r_.usbSts & kStsHalted) r_.frNum = value & 0x7FF;
        break;
    case offsetof(Registers, frBaseAdd): r_.frBaseAdd = value & 0xFFFFF000; break;
    case offsetof(Registers, sofMod): r_.sofMod = value & 0x7F; break;
    default: break;
    }
    updateInterrupt();
}

// A reset request wins over the other bits in the same write, which are then ignored.
void UhciModel::commandWrite(u16 value) {
    if (value & kCmdHcReset) {
        hostReset();
        return;
    }
    if (value & kCmdGlobalReset)
        for (u32 i = 0; i < ports_.size(); ++i) ports_[i].enabled = false;
    r_.usbCmd = value & 0xFF;
    if (value & kCmdRun) {
        r_.usbSts &= static_cast<u16>(~kStsHalted);
        wake();
    } else if (!options_.neverHalts) {
        r_.usbSts |= kStsHalted;
    }
}

// Disables the ports and drops any port reset in progress, but keeps their change flags and does
// not reset the devices.
void UhciModel::hostReset() {
    ++resets_;
    // With resetStuck the reset bit reads back as set until a later command write replaces it.
    r_.usbCmd = options_.resetStuck ? kCmdHcReset : 0;
    r_.usbSts = kStsHalted;
    r_.usbIntr = 0;
    r_.frNum = 0;
    r_.frBaseAdd = 0;
    r_.sofMod = 0x40;
    for (u32 i = 0; i < ports_.size(); ++i) {
        ports_[i].enabled = false;
        resetting_[i] = false;
    }
    updateInterrupt();
}

u16 UhciModel::portRead(u32 port) const {
    const RootPort& p = ports_[port];
    u16 v = kPortAlwaysOne;
    if (p.device) v |= kPortConnect;
    if (p.connectChange) v |= kPortConnectChange;
    if (p.enabled) v |= kPortEnabled;
    if (p.enableChange) v |= kPortEnableChange;
    if (p.device && p.device->speed() == UsbDeviceModel::Speed::Low) v |= kPortLowSpeed;
    if (resetting_[port]) v |= kPortReset;
    return v;
}

// Change bits are cleared by writing ones, but the enable bit is taken as written. A write that
// just acknowledges a change must carry the enable bit too, or the port is disabled.
void UhciModel::portWrite(u32 port, u16 value) {
    RootPort& p = ports_[port];
    if (value & kPortConnectChange) p.connectChange = false;
    if (value & kPortEnableChange) p.enableChange = false;
    const bool reset = value & kPortReset;
    if (reset) p.enabled = false;
    // The guest times the reset: one write sets the bit, a later one clears it, and the device is
    // reset on that second write.
    if (resetting_[port] && !reset && p.device) p.device->busReset();
    resetting_[port] = reset;
    // Enabling is refused in a write that asserts reset, and on a port with no device.
    p.enabled = !reset && (value & kPortEnabled) && p.device;
    (void)kPortWritable;
}

// Port changes are not among the interrupt causes, so a guest has to poll the ports to notice
// them.
void UhciModel::portChanged(u32) { updateInterrupt(); }

void UhciModel::updateInterrupt() {
    bool on = false;
    // Completion and short packets share one status bit, so either enable lets it through.
    if ((r_.usbSts & kStsUsbInt) && (r_.usbIntr & (kIntrComplete | kIntrShortPacket))) on = true;
    if ((r_.usbSts & kStsError) && (r_.usbIntr & kIntrTimeoutCrc)) on = true;
    setIrq(on);
}

u32 UhciModel::controllerResets() const {
    std::lock_guard<std::mutex> g(m_);
    return resets_;
}

u16 UhciModel::command() const {
    std::lock_guard<std::mutex> g(m_);
    return r_.usbCmd;
}

// Returns a mask of frame numbers modulo 8: a queue met in frames 1 and 9 gives 0x02. A queue head
// not met so far gives 0.
u32 UhciModel::visits(u32 queueHead) const {
    std::lock_guard<std::mutex> g(m_);
    for (const auto& [qh, n] : visits_)
        if (qh == queueHead) return n;
    return 0;
}

// Takes the frame number before advancing it, then walks without m_ so that register accesses are
// not held up by device traffic.
void UhciModel::runFrame() {
    u32 base, frame;
    {
        std::lock_guard<std::mutex> g(m_);
        if (!running()) return;
        base = r_.frBaseAdd;
        frame = r_.frNum;
        r_.frNum = (r_.frNum + 1) & 0x7FF;
    }
    pendingStatus_ = 0;
    u32 link = kLinkTerminate;
    // With no frame list, or an unreadable entry, the frame runs empty but still counts.
    if (base && !fetch(base + 4 * (frame % kFrameListEntries), &link, 4)) link = kLinkTerminate;
    for (u32 n = 0; !(link & kLinkTerminate) && n < kLinksPerFrame; ++n) {
        const u32 address = link & kLinkPointerMask;
        if (link & kLinkQueueHead) {
            // A queue head whose element is a queue head leads down into it; the walk
            // goes on from the inner head's link, as the controller keeps no stack.
            {
                std::lock_guard<std::mutex> g(m_);
                auto it = std::find_if(visits_.begin(), visits_.end(), [&](const auto& v) { return v.first == address; });
                const u32 residue = 1u << (frame % 8);
                if (it == visits_.end()) visits_.emplace_back(address, residue);
                else it->second |= residue;
            }
            runQueue(address);
            QueueHead qh{};
            // Fetched after runQueue, because that call may have moved the element pointer in
            // memory.
            if (!fetch(address, &qh, sizeof qh)) break;
            link = (qh.element & kLinkQueueHead) && !(qh.element & kLinkTerminate) ? qh.element : qh.link;
        } else {
            TransferDescriptor td{};
            if (!fetch(address, &td, sizeof td)) break;
            (void)runTd(address, td);
            // A TD linked straight from the schedule does not block it: the walk goes on whether
            // the TD ran, failed or was inactive.
            link = td.link;
        }
    }
    std::lock_guard<std::mutex> g(m_);
    r_.usbSts |= pendingStatus_;
    updateInterrupt();
}

void UhciModel::runQueue(u32 queueHead) {
    QueueHead qh{};
    if (!fetch(queueHead, &qh, sizeof qh)) return;
    for (u32 n = 0; n < kLinksPerFrame; ++n) {
        const u32 element = qh.element;
        if ((element & kLinkTerminate) || (element & kLinkQueueHead)) return;  // nested queues are not modelled
        const u32 tdPhysical = element & kLinkPointerMask;
        TransferDescriptor td{};
        if (!fetch(tdPhysical, &td, sizeof td)) return;
        // The element pointer stays on a TD that did not finish, so a NAKed one is retried on the
        // next visit and a failed one can be found there.
        if (!runTd(tdPhysical, td)) return;
        qh.element = td.link;
        (void)store(queueHead + offsetof(QueueHead, element), &qh.element, 4);
        // Without the depth-first flag a queue gives up its turn after one TD, leaving the rest
        // for later visits.
        if (!(td.link & kLinkDepthFirst)) return;
    }
}

// Sends the single packet of a TD and writes back its status. Inactive TDs are refused, which is
// what keeps a queue stopped at a finished or failed TD.
bool UhciModel::runTd(u32 tdPhysical, TransferDescriptor& td) {
    if (!(td.status & kTdActive)) return false;
    const u32 pidCode = td.token & kTokenPidMask;
    const Pid pid = pidCode == kPidSetup ? Pid::Setup : pidCode == kPidIn ? Pid::In : Pid::Out;
    const u8 address = (td.token >> kTokenAddressShift) & kTokenAddressMask;
    const u8 endpoint = (td.token >> kTokenEndpointShift) & kTokenEndpointMask;
    const u8 toggle = (td.token & kTokenToggle) ? 1 : 0;
    // The token holds the length minus one: a field of 7 means 8 bytes, and a field of all ones
    // wraps to 0, an empty packet.
    const u32 maxLen = (((td.token >> kTokenMaxLenShift) & kTokenMaxLenMask) + 1) & kTokenMaxLenMask;
    std::vector<u8> data(pid == Pid::In ? 0 : maxLen);
    u32 bad = 0;
    // If the outgoing data cannot be read, no packet is sent and the TD completes with a buffer
    // error.
    if (pid != Pid::In && maxLen && !fetch(td.buffer, data.data(), maxLen)) bad = kTdDataBuffer;
    Reply h = Reply::Ack;
    if (!bad) h = transact(pid, address, endpoint, toggle, td.status & kTdLowSpeed, data, maxLen);
    if (h == Reply::Nak) {
        // The TD stays active, so the same packet is tried again later; no frame status is raised.
        td.status |= kTdNak;
        (void)store(tdPhysical + offsetof(TransferDescriptor, status), &td.status, 4);
        return false;
    }
    u32 actual = pid == Pid::In ? static_cast<u32>(data.size()) : maxLen;
    if (h == Reply::Ack && pid == Pid::In && actual && !store(td.buffer, data.data(), actual))
        bad = kTdDataBuffer;
    switch (h) {
    case Reply::Stall: bad |= kTdStalled; break;
    case Reply::NoAnswer:
    case Reply::Missed: bad |= kTdCrcTimeout; break;
    case Reply::Babble: bad |= kTdBabble; break;
    case Reply::BufferError: bad |= kTdDataBuffer; break;
    case Reply::Ack:
    case Reply::Nak: break;
    }
    td.status &= ~(kTdActive | kTdActualMask | kTdNak);
    // The actual length uses the same minus-one form: 8 bytes store 7, and 0 bytes store all ones.
    td.status |= ((actual - 1) & kTdActualMask) | bad;
    // A failure is final here, so the error counter is shown as used up without any retries.
    if (bad) td.status &= ~(kTdErrorCountMask << kTdErrorCountShift);
    (void)store(tdPhysical + offsetof(TransferDescriptor, status), &td.status, 4);
    if (bad) {
        pendingStatus_ |= kStsError;
        return false;
    }
    if (td.status & kTdIoc) pendingStatus_ |= kStsUsbInt;
    const bool isShort = pid == Pid::In && actual < maxLen;
    // If 3 bytes arrive for a TD of 8 and detection is on, the queue stops with its element on
    // this TD, now inactive. Without detection it moves on to the next TD.
    if (isShort && (td.status & kTdShortPacketDetect)) {
        pendingStatus_ |= kStsUsbInt;
        return false;
    }
    return true;
}
