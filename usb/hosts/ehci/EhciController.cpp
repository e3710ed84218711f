/*
 * Runs an EHCI controller from bring-up to the single transfer. Construction maps the registers,
 * takes the chip over, resets it and builds both schedules; a port change then attaches a
 * high-speed device or gives the port to a companion controller. Transfers are written as qTD
 * chains that stay hidden behind the terminate bit until armQueue releases them. Their end is read
 * from the last qTD and the queue head's token, decodeTransfer turns that into a result, and
 * resetQueue makes the queue idle again.
 */
#include "usb/hosts/ehci/EhciController.h"

#include <cstring>

#include "runtime/core/Clock.h"
#include "runtime/io/StdIO.h"

using namespace ehci;

namespace {
constexpr u32 kCmd = offsetof(OperationalRegisters, usbCmd);
constexpr u32 kSts = offsetof(OperationalRegisters, usbSts);
constexpr u32 kIntr = offsetof(OperationalRegisters, usbIntr);
constexpr u32 kFrIndex = offsetof(OperationalRegisters, frIndex);
constexpr u32 kSegment = offsetof(OperationalRegisters, ctrlDsSegment);
constexpr u32 kPeriodicBase = offsetof(OperationalRegisters, periodicListBase);
constexpr u32 kAsyncAddr = offsetof(OperationalRegisters, asyncListAddr);
constexpr u32 kConfigFlag = offsetof(OperationalRegisters, configFlag);
constexpr u32 kAsyncBytes = 8 * 1024, kFrameListBytes = 4 * 1024, kPeriodicBytes = 32 * 1024;
constexpr u32 kMaxCapabilities = 48;  // a looping capability list ends here
constexpr u8 kControl = 0, kInterrupt = 3;
constexpr u32 kStatusToken = 0x80008C80;  // DATA1, IOC, CERR 3, Active, no data
constexpr u32 kDataTokenBase = 0xC80;     // CERR 3, Active

void printHexLine(const char* text, u32 value) {
    StdIO::stdOutPrinter()->print(text).print("0x").printHex(value, 8).eol();
}

// The offset within the first page is lost from a qTD's capacity: a buffer that starts 0x200 into
// a page fits 512 bytes less.
u32 chunkFor(u32 address, u32 rest) { return std::min(rest, kMaxQtdBytes - (address & (kPage - 1))); }

// The qTDs that a buffer of length bytes needs.
u32 qtdCount(u32 buffer, u32 length) {
    // Runs at least once, so a zero-length transfer still counts one qTD.
    u32 n = 0;
    do {
        const u32 chunk = chunkFor(buffer, length);
        buffer += chunk;
        length -= chunk;
        ++n;
    } while (length > 0);
    return n;
}

void setBuffers(volatile Qtd* td, u32 address, u32 bytes) {
    for (u32 k = 0; k < 5; ++k) {
        // Only the first pointer keeps the offset, the others name whole pages. With 4 KB pages,
        // address 0x12345 gives 0x12345, 0x13000, 0x14000 and so on. Without data the later
        // pointers are 0.
        dmaStore(td->buffer[k], bytes == 0 && k > 0 ? 0 : (k == 0 ? address : (address & ~(kPage - 1)) + k * kPage));
        dmaStore(td->bufferHigh[k], 0);
    }
}
}  // namespace

// Null means there was no PCI device. If construction fails the object is still returned, with
// started_ false.
Ref<EHCIController> EHCIController::create(HostFound found, bool fullSpeed, bool firstPass) {
    if (!found.pci) return nullptr;
    Ref<EHCIController> c(new EHCIController(std::move(found), fullSpeed, firstPass));
    c->started_ = c->construct();
    return c;
}

bool EHCIController::construct() {
    prepare(!firstPass_);
    // The order counts: registers must be mapped before interrupts can be silenced, and the chip
    // is reset only once the memory is there. A first pass without fullSpeed_ ends after the
    // takeover and releases the controller on the same path as a failure.
    const bool ok = setUpRegisters() && ([this] {
        if (firstPass_) takeOwnership();
        quietInterrupts();
        return !(firstPass_ && !fullSpeed_);
    })() && allocateMemory() && resetController();
    if (!ok) {
        releaseSelf();
        return false;
    }
    startController();
    if (firstPass_) return false;  // ports stay with the companions; released after the pass
    startThreads();
    return true;
}

void EHCIController::quietInterrupts() {
    Clock::sleepMs(1);
    // The sources are switched off before the pending bits are cleared by writing ones; the other
    // way round a new one could slip in between.
    setOp(kIntr, 0);
    setOp(kSts, 0xF);
    Clock::sleepMs(1);
}

bool EHCIController::setUpRegisters() {
    // The capability registers first, then the whole operational space: CAPLENGTH and
    // the port count decide how far it reaches.
    Ref<VMem> caps = VMem::map(registerBase(), sizeof(CapabilityRegisters), true);
    if (!caps) {
        printLine("MAPPING OF PCI ADDRESS SPACE FAILED: ", index());
        return false;
    }
    const u32 capLength = caps->read8(offsetof(CapabilityRegisters, capLength));
    const u32 hcs = caps->read32(offsetof(CapabilityRegisters, hcsParams));
    const u32 ports = std::min<u32>(hcs & kHcsPortCount, kMaxPorts);
    // One mapping serves both register groups, so it must reach the last port register and never
    // be shorter than the capability registers.
    regs_ = VMem::map(registerBase(), std::max<u32>(capLength + operationalBytes(ports), sizeof(CapabilityRegisters)),
                      true);
    if (!regs_) {
        printLine("MAPPING OF PCI ADDRESS SPACE FAILED: ", index());
        return false;
    }
    opBase_ = capLength;
    setPortCount(static_cast<u8>(ports));
    if (regs_->read32(offsetof(CapabilityRegisters, hccParams)) & kHcc64Bit)
        printLine("EHCI USB-CONTROLLER USES 64-BIT ADDRESSING: ", index());
    return true;
}

void EHCIController::takeOwnership() {
    const Ref<PCISpace>& pci = pciSpace();
    u32 eecp = (regs_->read32(offsetof(CapabilityRegisters, hccParams)) >> kHccEecpShift) & 0xFF;
    // Aligned entries between 0x40 and 0xFF number 192 / 4 = 48, so the limit cuts off only a list
    // that loops.
    for (u32 visited = 0; eecp != 0 && visited < kMaxCapabilities; ++visited) {
        // Offsets below 0x40 belong to the standard PCI header, and capabilities start on a 4-byte
        // boundary.
        if (eecp < 0x40 || (eecp & 3)) {
            printLine("EXTENDED CAPABILITY POINTER OUT OF RANGE: ", eecp);
            return;
        }
        printLine("EHCI USB-CONTROLLER HAS EXTENDED CAPABILITIES: ", index());
        quietInterrupts();
        const u32 cap = pci->read32(eecp);
        if ((cap & 0xFF) == kLegSupCapId) handOffLegacy(eecp, cap);
        quietInterrupts();
        printHexLine("USBLEGCTLSTS = ", pci->read32(eecp + 4));
        eecp = (cap >> 8) & 0xFF;
    }
}

// Ownership passes by semaphore: the OS bit is set, then the BIOS has to drop its own. If it does
// not within the tries, that is only printed, and start-up goes on with the legacy bits switched
// off.
void EHCIController::handOffLegacy(u32 eecp, u32 cap) {
    const Ref<PCISpace>& pci = pciSpace();
    const u32 ctl = pci->read32(eecp + 4);
    printHexLine("USBLEGSUP = ", pci->read32(eecp));
    printHexLine("USBLEGCTLSTS = ", ctl);
    (void)pci->write32(eecp + 4, ctl & kLegCtlKeepMask);
    printHexLine("USBLEGCTLSTS = ", pci->read32(eecp + 4));
    if (!(cap & kLegSupBiosOwned)) {
        printLine("BIOS does not own controller (bit 16 off)");
    } else {
        printLine("BIOS owns controller (bit 16 on)");
        printLine("Writing OS ownership semaphore (bit 24 on)");
        (void)pci->write32(eecp, cap | kLegSupOsOwned);
        Clock::sleepMs(1);
        bool done = false;
        for (u32 i = 0; i < kHandoffTries && !done; ++i) {
            // Both bits count: the OS bit must have stuck and the BIOS bit must be gone.
            done = (pci->read32(eecp) & (kLegSupOsOwned | kLegSupBiosOwned)) == kLegSupOsOwned;
            if (!done) Clock::sleepMs(1);
        }
        if (!done) printLine("handoff failed (1000 ms timeout)");
        printHexLine("USBLEGSUP = ", pci->read32(eecp));
        Clock::sleepMs(200);
        if (done) printLine("handoff successfull");
    }
    printLine("switch off Legacy Bits");
    (void)pci->write32(eecp + 4, kLegCtlOff);
}

bool EHCIController::allocateMemory() {
    asyncMemory_ = PMem::create(kAsyncBytes, false, kPage);
    frameList_ = PMem::create(kFrameListBytes, false, kPage);
    periodicMemory_ = PMem::create(kPeriodicBytes, false, kPage);
    if (asyncMemory_ && frameList_ && periodicMemory_) return true;
    printLine("NOT ENOUGH MEMORY TO CREATE EHCI USB-CONTROLLER: ", index());
    return false;
}

bool EHCIController::waitOp(u32 offset, u32 mask, bool set, u32 ms) {
    // Tests before it sleeps, so a bit that is already right costs no time and ms = 0 means one
    // look. The last test comes after the last sleep.
    for (u32 waited = 0;; ++waited) {
        if (((op(offset) & mask) != 0) == set) return true;
        if (waited >= ms) return false;
        Clock::sleepMs(1);
    }
}

bool EHCIController::resetController() {
    const u32 cmd = op(kCmd);
    // The controller has to be halted before it may be reset. The reset bit is then cleared by the
    // hardware when it has finished.
    setOp(kCmd, cmd & ~kCmdRun);
    bool ok = waitOp(kSts, kStsHalted, true, kWaitMs);
    if (ok) {
        setOp(kCmd, (cmd & kCmdThresholdMask) | kCmdReset);
        ok = waitOp(kCmd, kCmdReset, false, kWaitMs);
    }
    if (!ok) printLine("EHCI USB-CONTROLLER NOT READY: ", index());
    return ok;
}

void EHCIController::startController() {
    clearTables();
    Ref<EHCIController> self(this);
    async_ = Ref<EHCIAsyncSchedule>(new EHCIAsyncSchedule(asyncMemory_, [this] { waitAsyncAdvance(); }));
    // The default control queue starts with address 0 and 8-byte packets; configureDefaultPipe
    // later adapts its speed and hub fields to the device.
    async_->buildQueueHead(0, 0, 0, 8, USBDeviceFlags::kHighSpeed);
    periodic_ = Ref<EHCIPeriodicSchedule>(new EHCIPeriodicSchedule(periodicMemory_));
    // The frames share the leaves in turn: entries i and i + kLeaves start at the same queue head,
    // so a leaf is visited once every kLeaves frames.
    auto* frames = reinterpret_cast<volatile u32*>(frameList_->address());
    for (u32 i = 0; i < kFrameListEntries; ++i)
        dmaStore(frames[i], periodic_->physical(i % EHCIPeriodicSchedule::kLeaves) | kTypeQueueHead);
    setOp(kFrIndex, 0);
    for (u8 p = 0; p < portCountValue(); ++p) changePort(p, 0, kPortPower | kPortWakeEnables);
    Clock::sleepMs(100);
    // Segment 0 puts all the structures below 4 GB, which fits the 32-bit physical addresses used
    // throughout. The base registers are set before the controller runs.
    setOp(kSegment, 0);
    setOp(kAsyncAddr, static_cast<u32>(asyncMemory_->physical()));
    setOp(kPeriodicBase, static_cast<u32>(frameList_->physical()));
    setOp(kIntr, 0);
    setOp(kCmd, (op(kCmd) & kCmdThresholdMask) | kCmdRun);
    setOp(kCmd, (op(kCmd) & 0xFF01FFFF) | kCmdThreshold1);
    // 1 routes the ports to this controller, 0 leaves them with the companions.
    setOp(kConfigFlag, fullSpeed_ ? 0 : 1);
    Clock::sleepMs(100);
}

// --- interrupts ----------------------------------------------------------------------

void EHCIController::enableInterrupts() {
    // Old status is acknowledged first, or it would raise an interrupt at once.
    setOp(kSts, kStsAckAll);
    setOp(kIntr, kStsInt | kStsError);
}

// Returns 1 for a completion, 2 for an error and 0 when no transfer is concerned. With both bits
// set, the first call returns 1 and acknowledges only the completion; the error stays pending for
// a later call.
u32 EHCIController::serviceInterrupt() {
    const u32 sts = op(kSts);
    if (sts & kStsInt) {
        setOp(kSts, kStsInt);
        return 1;
    }
    if (sts & kStsError) {
        setOp(kSts, kStsError);
        return 2;
    }
    if (sts & 0x3C) {
        setOp(kSts, 0x3C);
        Clock::sleepMs(1);
    }
    return 0;
}

// --- ports ---------------------------------------------------------------------------

bool EHCIController::portNeedsAttention(u8 port) {
    return port < portCountValue() && (portsc(port) & kPortConnectChange);
}

void EHCIController::onPortChange(u8 port) {
    printLine("PLUG ACTION ON PORT ", port);
    if (port >= portCountValue()) return;
    const u32 v = portsc(port);
    if (!(v & kPortConnectChange)) {
        printLine("APPARENTLY, PORT CHANGE HAS NO EFFECT...");
        return;
    }
    // Change bits are cleared by writing back the ones just read. This comes before the attach or
    // unplug, so that a change during it sets the bit anew.
    setPortsc(port, v);
    if (attaching()) return;
    if (v & kPortConnect)
        attachDevice(port, nullptr);
    else
        unplugPort(port);
}

void EHCIController::changePort(u8 port, u32 clear, u32 set) {
    // The change bits are written back as 0: a 1 would clear a change not yet acted on.
    setPortsc(port, ((portsc(port) & ~kPortChangeBits) & ~clear) | set);
}

void EHCIController::handToCompanion(u8 port, const char* line) {
    changePort(port, 0, kPortOwner);
    printLine(line);
}

// True means a high-speed device: the hardware alone sets the enable bit after a reset, and only
// if the device answered at high speed. A false result therefore sends the port to a companion.
bool EHCIController::resetPort(u8 port, u32 settleMs) {
    changePort(port, kPortEnabled, 0);
    changePort(port, 0, kPortReset);
    Clock::sleepMs(100);
    changePort(port, kPortReset, 0);
    Clock::sleepMs(settleMs);
    return (portsc(port) & kPortEnabled) != 0;
}

void EHCIController::enableSchedules() {
    setOp(kCmd, op(kCmd) | kCmdAsync);
    (void)waitOp(kSts, kStsAsyncOn, true, kScheduleWaitMs);
    setOp(kCmd, op(kCmd) | kCmdPeriodic);
    (void)waitOp(kSts, kStsPeriodicOn, true, kScheduleWaitMs);
}

bool EHCIController::resetPortForAttach(u8 port, const Ref<USBDeviceInt>&, u32& speedFlags) {
    // K on the idle lines marks a low-speed device, so the port is given away without a reset.
    if (portsc(port) & kPortLineK) {
        handToCompanion(port, "LOW-SPEED DEVICE ATTACHED");
        return false;
    }
    if (!resetPort(port, 20)) {
        handToCompanion(port, "FULL-SPEED DEVICE ATTACHED");
        return false;
    }
    enableSchedules();
    speedFlags = USBDeviceFlags::kHighSpeed;
    return true;
}

bool EHCIController::resetPortAgain(u8 port) {
    if (resetPort(port, 2)) return true;
    handToCompanion(port, "FULL-SPEED DEVICE ATTACHED");
    return false;
}

// Unlike changePort, this writes the change bits back as read, which clears those that are set.
void EHCIController::clearPortChange(u8 port) { setPortsc(port, portsc(port)); }

void EHCIController::waitAsyncAdvance() {
    // Without a running asynchronous schedule the controller caches no queue head.
    if (!(op(kSts) & kStsAsyncOn)) return;
    setOp(kCmd, op(kCmd) | kCmdDoorbell);
    if (!waitOp(kSts, kStsAsyncAdvance, true, kAdvanceWaitMs))
        printLine("ASYNC ADVANCE DOORBELL NOT ANSWERED: ", index());
    // Acknowledged even after a timeout; a leftover bit would make the next wait return at once.
    setOp(kSts, kStsAsyncAdvance);
}

// --- schedules -----------------------------------------------------------------------

void EHCIController::configureDefaultPipe(u32 flags, u8 hubAddress, u8 hubPort) {
    if (async_) async_->configureDefault(flags, hubAddress, hubPort);
}

s32 EHCIController::activateInSchedule(u8 transferType, const Ref<USBChannelInt>& channel) {
    Ref<USBDeviceInt> device = channel->device();
    if (!device || !async_ || !periodic_) return usbresult::kScheduleFull;
    if (transferType == kInterrupt) {
        Ref<USBInterruptInt> in = channel->asInterrupt();
        return periodic_->activate(in ? in->interval() : 1, device->address(), channel->endpointNumber(),
                                   channel->maxPacketSize(), device->flags(), device->hubAddress(), device->hubPort());
    }
    // Packed the way buildQueueHead unpacks it: hub address from bit 16, hub port from bit 24.
    const u32 flags = device->flags() | static_cast<u32>(device->hubAddress()) << 16 |
                      static_cast<u32>(device->hubPort()) << 24;
    return async_->activate(device->address(), channel->endpointNumber(), channel->maxPacketSize(), flags);
}

void EHCIController::deactivateInSchedule(u8 transferType, u32 handle) {
    if (transferType == kInterrupt) {
        if (periodic_) periodic_->deactivate(handle);
    } else if (async_) {
        async_->deactivate(handle);
    }
}

// --- descriptors ---------------------------------------------------------------------

volatile QueueHead* EHCIController::queueOf(const Ref<USBChannelInt>& channel) {
    const u32 handle = channel->scheduleHandle();
    if (channel->transferType() == kInterrupt)
        return periodic_ && handle < kPeriodicSlots ? periodic_->head(handle) : nullptr;
    return async_ && handle < kAsyncSlots ? async_->head(handle) : nullptr;
}

void EHCIController::linkQueue(volatile QueueHead* qh, u32 firstPhysical) {
    // The address is stored with the terminate bit, 0x1000 as 0x1001, so the controller does not
    // follow it until armQueue clears the bit.
    dmaStore(qh->nextQtd, firstPhysical | kTerminate);
    dmaStore(qh->alternateQtd, firstPhysical | kTerminate);
}

u32 EHCIController::buildData(volatile Qtd* tds, u32 physical, u32 index, const Ref<USBChannelInt>& channel,
                              u32 buffer, u32 length, u32 pid, u32 alternate, bool last) {
    // A packet size of 0 would divide by zero below.
    const u32 maxPacket = std::max<u32>(1, channel->maxPacketSize());
    // Checked before anything is written, so a refused transfer leaves the qTDs and the channel's
    // toggle untouched.
    if (index + qtdCount(buffer, length) > kQtdsPerChannel) return 0;
    u32 rest = length, address = buffer, i = index;
    do {
        const u32 chunk = chunkFor(address, rest);
        // A zero-length qTD still sends one packet.
        const u32 packets = chunk == 0 ? 1 : (chunk + maxPacket - 1) / maxPacket;
        // The toggle alternates with each packet, but nextToggle is called once per qTD, so an
        // even packet count needs one more call. 1024 bytes in packets of 512 go out as DATA0 and
        // DATA1, and the next qTD must start with DATA0 again.
        const u32 toggle = channel->nextToggle() & 1u;
        if (packets % 2 == 0) (void)channel->nextToggle();
        rest -= chunk;
        volatile Qtd* td = &tds[i];
        // For 512 bytes starting with DATA1 this gives 0x82000C80 before the PID is added.
        u32 token = toggle << 31 | chunk << kTokBytesShift | pid | kDataTokenBase;
        const u32 following = physical + (i + 1) * sizeof(Qtd);
        // Only the final qTD interrupts, so a transfer raises one completion however many qTDs it
        // has.
        if (rest == 0 && last) {
            token |= kTokIoc;
            dmaStore(td->next, kTerminate);
            dmaStore(td->alternate, kTerminate);
        } else {
            dmaStore(td->next, following);
            dmaStore(td->alternate, alternate ? alternate : following);
        }
        setBuffers(td, address, chunk);
        // The token goes last because its Active bit gives the qTD to the controller; links and
        // buffers must be complete by then.
        dmaStore(td->token, token);
        address += chunk;
        ++i;
    } while (rest > 0);
    return i - index;
}

u32 EHCIController::buildDataTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                      u32 length) {
    volatile QueueHead* qh = queueOf(channel);
    auto* tds = static_cast<volatile Qtd*>(device->tdVirtual(channel));
    const u32 physical = device->tdPhysical(channel);
    if (!qh || !tds) return 0;
    // Cuts the queue off from the old chain before its qTDs are overwritten.
    dmaStore(qh->nextQtd, kTerminate);
    dmaStore(qh->alternateQtd, kTerminate);
    // A transfer without data counts as OUT, which also gives a control request without a data
    // stage the IN status stage it needs.
    const u32 pid = channel->direction() == 1 && length != 0 ? kTokPidIn : kTokPidOut;
    u32 count = 0;
    if (channel->transferType() == kControl) {
        Ref<USBControlInt> control = channel->asControl();
        if (!control) return 0;
        const bool data = length != 0;
        // The data stage is one qTD: it has to fit the five buffer pages.
        if (data && chunkFor(buffer, length) < length) return 0;
        // Index of the status qTD: setup 0, data 1, status 2, or setup 0 and status 1 without
        // data.
        const u32 status = data ? 2 : 1;
        volatile Qtd* setup = &tds[0];
        dmaStore(setup->next, physical + sizeof(Qtd));
        dmaStore(setup->alternate, physical + sizeof(Qtd));
        setBuffers(setup, control->setupAddress(), 8);
        dmaStore(setup->token, kTokSetup);
        if (data) {
            volatile Qtd* td = &tds[1];
            dmaStore(td->next, physical + status * sizeof(Qtd));
            dmaStore(td->alternate, physical + status * sizeof(Qtd));
            setBuffers(td, buffer, length);
            // The setup packet is DATA0, so the data stage starts with DATA1, whatever the
            // channel's own toggle says.
            dmaStore(td->token, kTokToggle | length << kTokBytesShift | pid | kDataTokenBase);
        }
        volatile Qtd* end = &tds[status];
        dmaStore(end->next, kTerminate);
        dmaStore(end->alternate, kTerminate);
        setBuffers(end, 0, 0);
        // The status stage runs against the data direction: OUT after IN data, otherwise IN.
        dmaStore(end->token, kStatusToken | (pid == kTokPidIn ? kTokPidOut : kTokPidIn));
        count = status + 1;
    } else {
        count = buildData(tds, physical, 0, channel, buffer, length, pid, 0, true);
        if (count == 0) return 0;
    }
    linkQueue(qh, physical);
    return count;
}

u32 EHCIController::buildPairStage(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel, u32 buffer,
                                   u32 length, u32 firstIndex, bool first, bool last) {
    volatile QueueHead* qh = queueOf(channel);
    auto* tds = static_cast<volatile Qtd*>(device->tdVirtual(channel));
    const u32 physical = device->tdPhysical(channel);
    if (!qh || !tds) return 0;
    // A later stage must not do this, as it would cut the link made for the first one.
    if (first) {
        dmaStore(qh->nextQtd, kTerminate);
        dmaStore(qh->alternateQtd, kTerminate);
    }
    const u32 pid = channel->direction() == 1 ? kTokPidIn : kTokPidOut;
    // A short packet in a first stage goes on with the second stage's first qTD, so the
    // second buffer (a status block) never lands in the first.
    const u32 alternate = last ? 0 : physical + (firstIndex + qtdCount(buffer, length)) * sizeof(Qtd);
    const u32 count = buildData(tds, physical, firstIndex, channel, buffer, length, pid, alternate, last);
    // The second stage needs no link of its own: the first stage's last qTD already points to it.
    if (count != 0 && first) linkQueue(qh, physical + firstIndex * sizeof(Qtd));
    return count;
}

// --- waiting -------------------------------------------------------------------------

void EHCIController::armQueue(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>& channel) {
    volatile QueueHead* qh = queueOf(channel);
    if (!qh) return;
    dmaStore(qh->nextQtd, dmaLoad(qh->nextQtd) & ~kTerminate);
    dmaStore(qh->alternateQtd, dmaLoad(qh->alternateQtd) & ~kTerminate);
    // Clearing the halt starts the queue, so it follows the two links.
    dmaStore(qh->token, 0);
}

bool EHCIController::transferDone(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel) {
    auto* tds = static_cast<volatile Qtd*>(device->tdVirtual(channel));
    // The offset serves as the number of qTDs in use. The last one is tested, and a count outside
    // 1 to kQtdsPerChannel is taken as done.
    const u32 n = device->tdOffset();
    return !tds || n == 0 || n > kQtdsPerChannel || !(dmaLoad(tds[n - 1].token) & kTokActive);
}

bool EHCIController::transferStopped(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>& channel) {
    volatile QueueHead* qh = queueOf(channel);
    // A channel without a queue head counts as stopped, so a caller does not wait for it.
    return !qh || (dmaLoad(qh->token) & kTokHalted);
}

s32 EHCIController::decodeTransfer(const Ref<USBDeviceInt>& device, const Ref<USBChannelInt>& channel,
                                   bool timedOut) {
    volatile QueueHead* qh = queueOf(channel);
    if (!qh) return -28;
    const u32 token = dmaLoad(qh->token);
    if (token & kTokHalted) {
        if (token & kTokBabble) return -11;
        if (token & kTokMissedMicroframe) return -12;
        if (token & kTokBufferError) return channel->direction() == 1 ? -25 : -26;
        // The error counter drops from 3 with each failed try. A halt with the count still at 3
        // means the device answered with a STALL: -9 on an ordinary endpoint, -10 on endpoint 0.
        if ((token & kTokCerrMask) == kTokCerr3) return channel->endpointNumber() != 0 ? -9 : -10;
        return -28;
    }
    // A transfer that did not finish is never reported as done.
    if (timedOut || !transferDone(device, channel)) return kTimedOut;
    return 0;
}

void EHCIController::resetQueue(const Ref<USBDeviceInt>&, const Ref<USBChannelInt>& channel) {
    volatile QueueHead* qh = queueOf(channel);
    if (!qh) return;
    // A queue that timed out may be in the controller's hands right now, and what it
    // writes back of its own copy would undo the reset. It leaves a halted queue alone:
    // halt it and let the frame in progress end, until the halt stays.
    for (u32 i = 0; i < kHaltTries && !(dmaLoad(qh->token) & kTokHalted); ++i) {
        dmaStore(qh->token, dmaLoad(qh->token) | kTokHalted);
        waitAsyncAdvance();
    }
    dmaStore(qh->currentQtd, 0);
    dmaStore(qh->nextQtd, kTerminate);
    dmaStore(qh->alternateQtd, kTerminate);
    // An interrupt queue is left unhalted but finds no qTD, since its links already terminate. The
    // others stay halted until armQueue.
    dmaStore(qh->token, channel->transferType() == kInterrupt ? 0 : kTokHalted);
    for (u32 i = 0; i < 5; ++i) dmaStore(qh->buffer[i], 0);
}
