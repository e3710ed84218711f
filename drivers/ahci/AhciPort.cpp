/*
 * Runs ATA commands through slot 0 of one port. Set-up stops the port's engines, gives the HBA its
 * memory page, resets the link and identifies the device by polling. After that each command goes
 * through startCommand(), waitCommand() and finishCommand(), which share the page, the bounce
 * buffer and PxIS. Nothing here locks them, so a second command may start only when the first has
 * finished.
 */
#include "drivers/ahci/AhciPort.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "drivers/ata/AtaIdentifyDump.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/io/StdIO.h"

using namespace ahci;

namespace {
constexpr u32 kPollCommand = 0x4006;
constexpr u32 kOffCmd = offsetof(PortRegisters, cmd), kOffIs = offsetof(PortRegisters, is),
              kOffIe = offsetof(PortRegisters, ie), kOffCi = offsetof(PortRegisters, ci),
              kOffSerr = offsetof(PortRegisters, serr), kOffSsts = offsetof(PortRegisters, ssts),
              kOffSctl = offsetof(PortRegisters, sctl), kOffTfd = offsetof(PortRegisters, tfd),
              kOffSig = offsetof(PortRegisters, sig);
}  // namespace

Ref<AHCIPort> AHCIPort::create(Ref<MmioWindow> abar, u32 portNumber) {
    if (!abar) return nullptr;
    Ref<AHCIPort> port(new AHCIPort(std::move(abar), portNumber));
    return port->setUp() ? port : nullptr;
}

AHCIPort::AHCIPort(Ref<MmioWindow> abar, u32 portNumber)
    : abar_(std::move(abar)), number_(portNumber), base_(kPortBase + kPortStride * portNumber), done_(Sem::create(0)) {}

bool AHCIPort::waitFor(u32 offset, u32 mask, u32 want, u32 tries) {
    for (u32 i = 0; i < tries; ++i) {
        if ((reg(offset) & mask) == want) return true;
        Clock::sleepMs(10);
    }
    // One more look after the last sleep, so that a change during it still counts; 50 tries wait
    // about 500 ms.
    return (reg(offset) & mask) == want;
}

bool AHCIPort::setUp() {
    const u32 cmd = reg(kOffCmd);
    // The HBA may still be using structures set up before this driver ran. Command processing has
    // to stop before FIS reception, and both before the base addresses change.
    if (cmd & (kCmdSt | kCmdCr)) {
        setReg(kOffCmd, reg(kOffCmd) & ~kCmdSt);
        (void)waitFor(kOffCmd, kCmdCr, 0, 50);
    }
    if (cmd & (kCmdFre | kCmdFr)) {
        setReg(kOffCmd, reg(kOffCmd) & ~kCmdFre);
        (void)waitFor(kOffCmd, kCmdFr, 0, 50);
    }
    structures_ = PMem::create(sizeof(PortPage), true, 4096);
    bounce_ = PMem::create(kBounceBytes, true, 4096);
    // The PRD entries and base registers are filled with 32-bit addresses, so both blocks must end
    // at or below 4 GiB.
    if (!structures_ || !bounce_ || structures_->physical() + sizeof(PortPage) > (u64(1) << 32) ||
        bounce_->physical() + kBounceBytes > (u64(1) << 32)) {
        StdIO::stdOutPrinter()->print("AHCI port ").print(number_).print(": no DMA memory").eol();
        return false;
    }
    std::memset(structures_->address(), 0, sizeof(PortPage));
    std::memset(bounce_->address(), 0, kBounceBytes);
    page().headers[0].tableBase = pagePhysical() + kOffTable;
    // The pool lies below 4 GiB, so the upper address halves are 0.
    setReg(offsetof(PortRegisters, clb), pagePhysical());
    setReg(offsetof(PortRegisters, clbu), 0);
    setReg(offsetof(PortRegisters, fb), pagePhysical() + kOffFis);
    setReg(offsetof(PortRegisters, fbu), 0);

    u32 c = reg(kOffCmd) | kCmdFre;
    if (c & kCmdCpd) c |= kCmdPod;
    if (abar_->read32(offsetof(HbaRegisters, cap)) & kCapSss) c |= kCmdSud;
    setReg(kOffCmd, c);
    reset();
    Clock::sleepMs(10);
    const u32 det = reg(kOffSsts) & kDetMask;
    if (det == kDetPresent || det == kDetLink) Clock::sleepMs(10);

    // These registers clear the bits written as 1, so writing back the value read clears just what
    // was pending.
    setReg(kOffSerr, reg(kOffSerr));
    // The mask is still 0 here, which keeps the port silent during set-up and the polled identify.
    // kIeCommand, assigned at the end, reaches PxIE with the next startCommand().
    setReg(kOffIe, interruptEnable_);
    setReg(kOffIs, reg(kOffIs));
    abar_->write32(offsetof(HbaRegisters, is), 1u << number_);
    setReg(kOffSerr, kSerrExchanged);
    // Waits up to a second, until the device is neither busy nor requesting data or the link is
    // up.
    for (u32 i = 0; i < 100; ++i) {
        if (!(reg(kOffTfd) & (kTfdBusy | kTfdDrq)) || (reg(kOffSsts) & 3) == 3) break;
        Clock::sleepMs(10);
    }
    setReg(kOffSerr, 0xFFFFFFFF);
    if (isPresent()) deviceType_ = (reg(kOffCmd) & kCmdAtapi) ? ATADevice::kAtapi : ATADevice::kAta;
    // The device object exists before the identify so the port's own blocks can run.
    device_ = Ref<ATADevice>(new ATADevice(this, 0, deviceType_));
    if (deviceType_ != ATADevice::kNone) identifyByHand();
    interruptEnable_ = kIeCommand;
    return true;
}

bool AHCIPort::isPresent() { return (reg(kOffSsts) & kDetMask) == kDetLink; }

// Identifies twice into one page: first with structures filled in by hand, into the first 512
// bytes, then through startCommand() and finishCommand(), into the next 512. Failures are not
// reported; without memory the method just returns.
void AHCIPort::identifyByHand() {
    Ref<PMem> data = PMem::create(4096, true, 4096);
    if (!data) return;
    std::memset(data->address(), 0, 4096);
    PortPage& pg = page();
    // The byte count is stored less one, so 0x1FF stands for the 512 bytes of identify data.
    pg.prd[0] = PrdEntry{static_cast<u32>(data->physical()), 0, 0, 0x1FF | kPrdInterrupt};
    pg.commandFis = FisRegH2D{};
    pg.commandFis.type = kFisH2D;
    pg.commandFis.flags = kFisCommandBit;
    pg.commandFis.command = 0xEC;
    pg.commandFis.device = ata::kSelectMaster;
    pg.commandFis.count = 1;
    pg.headers[0].flags = 1u << 16 | kHeaderFisLength;
    // FIS reception must run before ST is set, as the HBA needs a place for the device's answers.
    setReg(kOffCmd, reg(kOffCmd) | kCmdFre);
    (void)waitFor(kOffCmd, kCmdFr, kCmdFr, 100);
    setReg(kOffCmd, reg(kOffCmd) | kCmdSt);
    (void)waitFor(kOffCmd, kCmdCr, kCmdCr, 100);
    setReg(kOffCi, 1);
    // Up to a second for the command to leave the slot, rather than a fixed second.
    for (u32 i = 0; i < 1000 && (reg(kOffCi) & 1); ++i) Clock::sleepMs(1);
    ata::dumpIdentify(data->address());
    setReg(kOffIs, reg(kOffIs));

    // Through the port's own executor, polled: the command path works end to end.
    u8 result[ata::kRegisterCount] = {};
    AtaCommandBlock id = ata::kDeviceTemplates[ata::kIdentify];
    id.regs[ata::kRegCount] = 1;
    id.regs[ata::kRegDevice] = ata::kSelectMaster;
    // A physical address of its own makes the executor bypass the bounce buffer.
    id.physical = data->physical() + 0x200;
    id.result = result;
    // Replaces waitCommand() during set-up: it watches the slot bit for at most 2000 polls, with
    // no reset on a timeout.
    auto polled = [&](AtaCommandBlock& b) {
        startCommand(b);
        for (u32 i = 0; i < 2000 && (reg(kOffCi) & 1); ++i) (void)Sys::command(kPollCommand);
        finishCommand(b);
    };
    polled(id);
    ata::dumpIdentify(data->address() + 0x200);
    // Identify word 49 lies at byte 98 (49 * 2); its bit 8 reports DMA support.
    u16 word49 = 0;
    std::memcpy(&word49, data->address() + 0x200 + 98, 2);
    if (word49 & 0x100) {  // DMA supported
        setReg(kOffIs, reg(kOffIs));
        AtaCommandBlock rd = ata::kLba28Templates[ata::kReadDma28];
        rd.sectorCount = 1;
        rd.regs[ata::kRegCount] = 1;
        rd.regs[ata::kRegDevice] = ata::kSelectMaster | ata::kSelectLba;
        // The sector at LBA 0 overwrites the second identify copy, which has been dumped by now.
        rd.physical = data->physical() + 0x200;
        rd.result = result;
        polled(rd);
    }
}


void AHCIPort::reset() {
    setReg(kOffCmd, reg(kOffCmd) & ~kCmdSt);
    (void)waitFor(kOffCmd, kCmdCr, 0, 100);
    // DET 1 starts the link reset and must be held for at least 1 ms before it goes back to 0. ST
    // is off by then and stays off, so a caller that wants to run commands calls start()
    // afterwards.
    setReg(kOffSctl, (reg(kOffSctl) & ~0xFu) | 1);
    Clock::sleepMs(2);
    setReg(kOffSctl, reg(kOffSctl) & ~0xFu);
    if (waitFor(kOffSsts, 1, 1, 10)) setReg(kOffSerr, 0xFFFFFFFF);
    if ((reg(kOffSsts) & kDetMask) == kDetLink) {
        // The signature reads as all ones until the device has sent its first register FIS; the
        // wait is limited to about 3 seconds.
        for (u32 i = 0; i < 300 && reg(kOffSig) == 0xFFFFFFFF; ++i) Clock::sleepMs(10);
    }
}

bool AHCIPort::start() {
    setReg(kOffCmd, reg(kOffCmd) | kCmdSt);
    return waitFor(kOffCmd, kCmdCr, kCmdCr, 50);
}

bool AHCIPort::stop() {
    setReg(kOffCmd, reg(kOffCmd) & ~kCmdSt);
    return waitFor(kOffCmd, kCmdCr, 0, 50);
}

void AHCIPort::clearErrors() { setReg(kOffSerr, 0xFFFFFFFF); }

void AHCIPort::startCommand(AtaCommandBlock& b) {
    clearErrors();
    const u32 bytes = b.dataBytes();
    u64 address = b.physical;
    // A physical address of 0 means the caller has just a pointer, so the data goes through the
    // bounce buffer; for a write it is copied there before the command starts.
    if (!address) {
        address = bounce_->physical();
        if (b.direction == ata::Direction::Out && b.data && bytes)
            std::memcpy(bounce_->address(), b.data, std::min(bytes, kBounceBytes));
    }
    PortPage& pg = page();
    u32 entries = 0;
    // One entry covers up to 4 MiB. A 5 MiB transfer takes two, with byte counts 0x3FFFFF and
    // 0xFFFFF; a command without data takes none.
    for (u32 left = bytes; left > 0 && entries < kPrdTableEntries; ++entries) {
        const u32 chunk = std::min(left, kPrdMaxBytes);
        pg.prd[entries] = PrdEntry{static_cast<u32>(address), 0, 0, chunk - 1};
        address += chunk;
        left -= chunk;
    }
    if (entries) pg.prd[entries - 1].byteCount |= kPrdInterrupt;
    FisRegH2D& f = pg.commandFis;
    f = FisRegH2D{};
    f.type = kFisH2D;
    f.flags = kFisCommandBit;
    f.command = b.regs[ata::kRegCommand];
    f.features = b.regs[ata::kRegFeatures];
    f.lbaLow = b.regs[ata::kRegLbaLow];
    f.lbaMid = b.regs[ata::kRegLbaMid];
    f.lbaHigh = b.regs[ata::kRegLbaHigh];
    f.device = b.regs[ata::kRegDevice];
    f.lbaLowPrev = b.regs[ata::kRegLbaLowPrev];
    f.lbaMidPrev = b.regs[ata::kRegLbaMidPrev];
    f.lbaHighPrev = b.regs[ata::kRegLbaHighPrev];
    f.featuresPrev = b.regs[ata::kRegFeaturesPrev];
    f.count = b.regs[ata::kRegCount];
    f.countPrev = b.regs[ata::kRegCountPrev];
    CommandHeader& h = pg.headers[0];
    // A write with one PRD entry gives 0x10045: count 1 in the upper half, the write bit 0x40 and
    // a FIS of 5 double words.
    h.flags = entries << 16 | kHeaderFisLength | (b.direction == ata::Direction::Out ? kHeaderWrite : 0);
    h.prdByteCount = 0;
    h.tableBase = pagePhysical() + kOffTable;
    h.tableBaseHigh = 0;
    // A register FIS left from an earlier command must not pass for this one's.
    pg.fisD2H = FisRegD2H{};
    // Posts left over from earlier interrupts would end the first waits of this command at once.
    while (done_->tryWait()) {
    }
    setReg(kOffIs, reg(kOffIs));
    // onInterrupt() changes PxIE, so the mask is restored for every command, after the old causes
    // are cleared.
    setReg(kOffIe, interruptEnable_);
    // This comes last, because the HBA may fetch the header and table as soon as the slot bit is
    // set.
    setReg(kOffCi, 1);
}

bool AHCIPort::waitCommand(AtaCommandBlock&, u32 timeoutMs) {
    // The command is done when its slot bit clears; the causes in PxIS differ between
    // controllers, so every wake-up (interrupt or 1 ms poll step) looks at PxCI.
    const u64 startMs = Clock::nowMs();
    while (reg(kOffCi) & 1) {
        if (Clock::nowMs() - startMs >= timeoutMs) {
            // The command may have ended between the loop's test and the time check, and then
            // needs no reset.
            if (!(reg(kOffCi) & 1)) break;
            (void)stop();
            // The stop takes the hanging command out of the slot, the reset brings the link back,
            // and the start makes the port ready for the next command.
            reset();
            (void)start();
            return false;
        }
        (void)done_->wait(1);
    }
    // The error causes can still be read here, because onInterrupt() masks them but leaves PxIS
    // alone; the next startCommand() clears them.
    return !(reg(kOffIs) & (kIsTfes | kIsIfs));
}

void AHCIPort::finishCommand(AtaCommandBlock& b) {
    const FisRegD2H& d = page().fisD2H;
    // startCommand() zeroed this area, so the type matches only if the device has answered since.
    // Otherwise the caller's result registers keep their values.
    if (d.type == kFisD2H && b.result) {
        u8* r = b.result;
        r[ata::kRegStatus] = d.status;
        r[ata::kRegError] = d.error;
        r[ata::kRegLbaLow] = d.lbaLow;
        r[ata::kRegLbaMid] = d.lbaMid;
        r[ata::kRegLbaHigh] = d.lbaHigh;
        r[ata::kRegDevice] = d.device;
        r[ata::kRegLbaLowPrev] = d.lbaLowPrev;
        r[ata::kRegLbaMidPrev] = d.lbaMidPrev;
        r[ata::kRegLbaHighPrev] = d.lbaHighPrev;
        r[ata::kRegCount] = d.count;
        r[ata::kRegCountPrev] = d.countPrev;
    }
    if (!b.physical && b.direction == ata::Direction::In && b.data)
        std::memcpy(b.data, bounce_->address(), std::min(b.dataBytes(), kBounceBytes));
}

bool AHCIPort::execute(AtaCommandBlock& b) {
    if (!b.physical && b.dataBytes() > kBounceBytes) return false;  // more than the bounce buffer holds
    startCommand(b);
    const bool ok = waitCommand(b, kCommandTimeoutMs);
    // Runs after a failure too, so that the caller gets the status and error registers if the
    // device sent them.
    finishCommand(b);
    return ok;
}

void AHCIPort::onInterrupt() {
    // Masks the causes now pending so that they stop interrupting: PxIS 0x1 gives PxIE 0xFFFFFFFE.
    // The waiting thread still finds them in PxIS.
    setReg(kOffIe, ~reg(kOffIs));
    done_->post();
}
