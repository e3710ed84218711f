/*
 * Runs ATA commands on one pair of IDE port ranges and finds out which devices answer there. A
 * command block passes through execute() to an executor, which takes the channel lock, loads the
 * registers, waits in waitStatus() and judges the outcome in checkError(). With interrupts in use,
 * the thread in run() turns a line interrupt into a semaphore post while waiting_ is set;
 * otherwise the wait polls. The constructor works in a fixed order: ports, lock, interrupt thread,
 * then detection, which itself sends commands. deviceControl_ mirrors the control register so that
 * a temporary change can be undone.
 */
#include "drivers/ide/IdeChannel.h"

#include <algorithm>
#include <cstring>

#include "drivers/ata/AtaIdentifyDump.h"
#include "runtime/blockdev/AtaIdentify.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/io/StdIO.h"

using namespace ata;

namespace {
constexpr u32 kPollCommand = 0x4006;
constexpr u64 kNoInterruptsBit = 0x100000;
// Bounds one wait in run(), so a cancelled thread notices within about 50 ms and join() can
// return.
constexpr u64 kThreadSliceMs = 50;
constexpr u32 kThreadPriority = 18;
constexpr u8 kDiagnostic = 0x90;

Ref<CharPrinter> log() { return StdIO::stdOutPrinter(); }

// Signature classes after EXECUTE DEVICE DIAGNOSTIC.
u32 signatureClass(u32 s) {
    switch (s) {
    case 0xFFFFFFFFu: return 0;
    case 0: return 1;
    case 0x55AA55AAu: return 2;  // the test pattern, unchanged
    // 0x55AA0101 has the ATA value 1 in count and LBA low, while the two upper bytes still hold
    // the test pattern.
    case 0x00000101u: case 0x55AA0101u: return 4;  // ATA
    case 0xEB140101u: return 5;  // ATAPI
    default: return 3;
    }
}

u16 word(const u8* data, u32 w) {
    u16 v;
    std::memcpy(&v, data + 2 * w, 2);
    return v;
}
}  // namespace

IDEChannel::IDEChannel(u16 dataPort, u16 controlPort, u32 irqLine, Ref<DMAChannel> dma, bool shared, bool pciFunction)
    : dataPort_(dataPort), controlPort_(controlPort), dma_(std::move(dma)) {
    auto out = log();
    out->print("- base = ").printHex(dataPort).eol();
    out->print("- ctrl = ").printHex(controlPort).eol();
    out->print("- irq  = ").print(irqLine).eol();
    // With this bit set the line becomes 0, which skips the IRQ and the thread below and leaves
    // the waits to poll.
    if (Sys::info(11) & kNoInterruptsBit) {
        out->print("IRQ will not be used").eol();
        irqLine = 0;
    } else {
        out->print("IRQ (if available) will be used").eol();
    }
    if (!reservePorts(dataPort, controlPort)) {
        out->print("- IO reserve failed").eol();
        return;
    }
    lock_ = Mon::create();
    // A PCI function skips this test, so its presence_ values come from the later call. On legacy
    // ports, two 0xFF answers leave usable_ false.
    if (!pciFunction && !presenceCheck()) {
        releasePorts();
        return;
    }
    if (irqLine) irq_ = IRQ::res(irqLine, shared);
    out->print("- IRQ        = ").print(irqLine).eol();
    out->print("- IRQ shared = ").printBool(shared).eol();
    out->print("- IRQ usable = ").printBool(irq_ != nullptr).eol();
    irqEnabled_ = irq_ != nullptr;
    probing_ = irqEnabled_;
    // Both semaphores must exist before the thread starts, since run() posts them.
    irqSem_ = Sem::create(0);
    started_ = Sem::create(0);
    if (irq_) {
        // The thread holds no reference: the channel ends it before it goes.
        thread_ = Thd::spawn("ide.irq", kThreadPriority, Thd::kDefaultStack, FnExec::create([this] { run(); }));
        // Blocks until run() has posted once. Without a thread nobody would post irqSem_, so the
        // channel turns to polling.
        if (thread_) started_->wait();
        else irqEnabled_ = probing_ = false;
    }
    // execute() refuses blocks until this is set, and the devices created below get this channel
    // as their executor.
    usable_ = true;
    setIrqEnabled(irqEnabled_);
    (void)presenceCheck();
    lowLevelDetect();
    for (u32 d = 0; d < 2; ++d) {
        if (deviceType_[d] == kNone) continue;
        devices_[d] = Ref<ATADevice>(new ATADevice(this, d, deviceType_[d]));
        devices_[d]->setDmaChannel(dma_ != nullptr);
    }
    highLevelDetect();
    u32 left = 0;
    for (u32 d = 0; d < 2; ++d) {
        // highLevelDetect() may have lowered a type to kNone; such a device is dropped here.
        if (devices_[d] && deviceType_[d] == kNone) devices_[d].reset();
        if (devices_[d]) ++left;
    }
    // The monitor keeps two devices on the same ports apart; with fewer left, lock() and unlock()
    // do nothing.
    if (left < 2) lock_.reset();
    probing_ = false;
}

IDEChannel::~IDEChannel() { stopInterrupts(); }

// The thread is joined before irq_ is released because run() uses irq_ in its loop. The destructor
// may follow an explicit call: thread_ is null by then.
void IDEChannel::stopInterrupts() {
    if (thread_) {
        thread_->cancel();
        thread_->join();
        thread_.reset();
    }
    irqEnabled_ = false;
    irq_.reset();
}

bool IDEChannel::reservePorts(u16 dataPort, u16 controlPort) {
    cmd_ = IOPort::res(dataPort, true, ide::kCommandPorts);
    ctl_ = IOPort::res(controlPort, true, 1);
    if (cmd_ && ctl_) return true;
    releasePorts();
    return false;
}

void IDEChannel::releasePorts() {
    cmd_.reset();
    ctl_.reset();
}

// ---- interrupts ------------------------------------------------------------------

void IDEChannel::run() {
    started_->post();
    while (irq_ && !Thd::cancelled()) {
        if (!irq_->wait(kThreadSliceMs)) continue;
        // Clears the bus master's interrupt bit, then reads the status register, which makes the
        // device drop its request. The post comes last, so a waiter wakes after both.
        if (dma_) dma_->acknowledge();
        (void)readStatus();
        // On a shared line this may be another device's interrupt, so waitInterrupts() tests for
        // completion itself.
        if (waiting_.load()) irqSem_->post();
    }
}

void IDEChannel::armIrq() {
    // Must run before the write that leads to the interrupt. Posts left from an earlier command
    // are drained, or the next wait would end at once on a stale one.
    if (!irqEnabled_) return;
    while (irqSem_->tryWait()) {
    }
    waiting_ = true;
}

void IDEChannel::clearIrq() { waiting_ = false; }

void IDEChannel::setIrqEnabled(bool on) {
    // Changes the cached value and the register but not irqEnabled_; callers keep the two in step.
    deviceControl_ = on ? 0 : ide::kCtlNoInterrupt;
    ctl_->out8(controlPort_, deviceControl_);
}

// ---- registers -------------------------------------------------------------------

void IDEChannel::lock() {
    if (lock_) lock_->enter();
}

void IDEChannel::unlock() {
    if (lock_) lock_->exit();
}

void IDEChannel::writeTaskFile(const AtaCommandBlock& b) {
    // Registers 8 to 14 carry high-order bytes. port() masks the number with 7, so register 10
    // shares a port with register 2, and the device keeps the earlier write as the high byte.
    // Hence this half goes first.
    for (u32 i = 8; i < 15; ++i)
        if (b.writeMask & (1u << i)) out(i, b.regs[i]);
    // Register 7, the command, is written last because it starts execution with the values loaded
    // before it.
    for (u32 i = 1; i < 8; ++i)
        if (b.writeMask & (1u << i)) out(i, b.regs[i]);
}

void IDEChannel::readBack(AtaCommandBlock& b, bool failed) {
    const u32 mask = failed ? b.failMask : b.okMask;
    if (!b.result) return;
    for (u32 i = 1; i < 8; ++i)
        if (mask & (1u << i)) b.result[i] = in(i);
    if (mask & 0xFF00) {
        // With this bit set the same ports return the high-order bytes. It is taken back
        // afterwards so that later reads see the current ones.
        ctl_->out8(controlPort_, static_cast<u8>(deviceControl_ | ide::kCtlHighOrder));
        for (u32 i = 8; i < 16; ++i)
            if (mask & (1u << i)) b.result[i] = in(i);
        ctl_->out8(controlPort_, deviceControl_);
    }
}

void IDEChannel::readData(void* data, u32 words) { cmd_->in16s(dataPort_, static_cast<u16*>(data), words); }
void IDEChannel::writeData(const void* data, u32 words) {
    cmd_->out16s(dataPort_, static_cast<const u16*>(data), words);
}
u8 IDEChannel::readStatus() { return in(kRegStatus); }

// ---- waiting ---------------------------------------------------------------------

u64 IDEChannel::elapsedSince(u64 startMs) const {
    const u64 now = Clock::nowMs();
    // A clock that steps back counts as no time spent instead of wrapping to a huge value.
    return now > startMs ? now - startMs : 0;
}

bool IDEChannel::completed(bool dma) {
    // For DMA both sides must be done: the engine inactive, and the device showing none of the
    // busyMask_ bits that waitStatus() chose.
    if (dma && dma_) {
        (void)dma_->readStatus();
        if (!dma_->inactive()) return false;
    }
    return !(readStatus() & busyMask_);
}

bool IDEChannel::waitInterrupts(AtaCommandBlock&, u64 startMs, u32 timeoutMs, bool dma, bool& cameOnce) {
    for (;;) {
        // The limit covers the whole wait: with 1000 ms allowed and a wake-up after 300 ms that
        // finds the command unfinished, the next wait gets 700 ms.
        const u64 spent = elapsedSince(startMs);
        if (spent >= timeoutMs) return false;
        if (!irqSem_->wait(timeoutMs - spent)) return false;
        cameOnce = true;
        if (completed(dma)) return true;
    }
}

bool IDEChannel::pollCompletion(u64 startMs, u32 timeoutMs, bool dma) {
    if (dma) Clock::sleepMs(0);
    for (;;) {
        // Completion is tested before the limit, so a command that ends during the last sleep
        // still succeeds.
        if (completed(dma)) return true;
        if (elapsedSince(startMs) >= timeoutMs) return false;
        (void)Sys::command(kPollCommand);
        // The first millisecond spins (a transfer block is usually ready at once),
        // later polls go in 1 ms steps.
        if (elapsedSince(startMs) >= 1) Clock::sleepMs(1);
    }
}

bool IDEChannel::waitStatus(AtaCommandBlock& b, u32 timeoutMs, bool useIrq) {
    // The engine starts here, after the caller has run prepare() and written the command. The read
    // on the control port, unlike one of the status register, leaves a pending interrupt alone.
    const bool dma = b.protocol == Protocol::Dma && dma_;
    if (dma) dma_->start();
    else (void)ctl_->in8(controlPort_);  // settling read
    busyMask_ = dma ? static_cast<u8>(kStBusy | kStDrq) : kStBusy;
    currentBlock_ = &b;
    const u64 start = Clock::nowMs();
    bool ok = false;
    if (irqEnabled_ && useIrq) {
        bool came = false;
        const bool done = waitInterrupts(b, start, timeoutMs, dma, came);
        if (came) {
            // An interrupt shows that the line works, so the count of misses restarts even if the
            // command timed out.
            irqFailures_ = 0;
            ok = done;
        } else if (probing_) {
            // During detection silence passes as success: irqMissed_ records it for
            // highLevelDetect(), and checkError() still judges the status.
            irqMissed_ = true;
            ok = true;
        } else if (!completed(dma)) {
            log()->print("RESET").eol();
            if (dma) (void)dma_->stop();
            softReset();
            ok = false;
        } else {
            ok = true;
            // The command finished without its interrupt. Three such misses with no interrupt in
            // between switch later waits to polling.
            if (++irqFailures_ >= kMissedInterruptLimit) {
                irqEnabled_ = false;
                log()->print("IRQ failure, IRQ disabled").eol();
            }
        }
    } else {
        ok = pollCompletion(start, timeoutMs, dma);
    }
    if (dma) (void)dma_->stop();
    if (b.result) b.result[kRegStatus] = readStatus();
    currentBlock_ = nullptr;
    b.errorCode = ok ? 0 : 1;
    if (!ok) {
        log()->print("INT: ").print(b.errorCode).eol();
        log()->print("idesta: ").printHex(b.result ? b.result[kRegStatus] : readStatus()).eol();
    }
    return ok;
}

// final means that no more data is due. Status 0x58 (ready, data request) passes with final false
// but gives 0x12 with final true; 0x50 passes with final true but gives 0x8 with final false. Bits
// 0x40 and 0x100 come from the bus master.
bool IDEChannel::checkError(AtaCommandBlock& b, bool final) {
    u32 code = 0;
    if (b.protocol == Protocol::Dma && dma_) {
        if (dma_->errorBit()) code |= 0x40;
        if (!dma_->inactive()) code |= 0x100;
    }
    const u8 st = b.result ? b.result[kRegStatus] : readStatus();
    if (st & kStBusy) {
        code |= 0x2;
    } else if (st & (kStError | kStFault)) {
        readBack(b, true);
        code |= 0x4;
    } else if (st & kStDrq) {
        if (final) code = 0x12;
    } else {
        readBack(b, false);
        if (!(st & kStReady)) code |= 0x20;
        if (!final) code |= 0x8;
    }
    b.errorCode = code;
    if (code) log()->print("Error : ").printHex(code).eol();
    return code == 0;
}

void IDEChannel::softReset() {
    // Resets both devices. The second control write ends the reset and restores the interrupt
    // setting; if still busy 3 ms later, the channel gets one more wait, without another test.
    ctl_->out8(controlPort_, ide::kCtlSoftReset);
    Clock::sleepMs(1);
    ctl_->out8(controlPort_, deviceControl_);
    Clock::sleepMs(3);
    if (ctl_->in8(controlPort_) & kStBusy) Clock::sleepMs(100);
}

// ---- executors -------------------------------------------------------------------

void IDEChannel::logFailure(const char* what, const AtaCommandBlock& b) {
    if (b.errorCode) log()->print(what).printHex(b.errorCode).eol();
}

bool IDEChannel::execute(AtaCommandBlock& b) {
    if (!usable_) return false;
    bool ok = false;
    const char* what = "PND: ";
    switch (b.protocol) {
    case Protocol::NoData: ok = noData(b, kCommandTimeoutMs); break;
    case Protocol::Dma: ok = dma(b); what = "DMA: "; break;
    case Protocol::PioData:
        if (b.direction == Direction::Out) {
            ok = pioOut(b);
            what = "POT: ";
        } else {
            ok = pioIn(b);
            what = "PIN: ";
        }
        break;
    }
    if (!ok) logFailure(what, b);
    return ok;
}

bool IDEChannel::noData(AtaCommandBlock& b, u32 timeoutMs) {
    lock();
    armIrq();
    writeTaskFile(b);
    // A time-out has already set errorCode to 1, so the return value can rest on errorCode alone.
    if (waitStatus(b, timeoutMs, true)) (void)checkError(b, true);
    clearIrq();
    unlock();
    return b.errorCode == 0;
}

bool IDEChannel::pioIn(AtaCommandBlock& b) {
    if (!b.data) {
        b.errorCode = 0x80;
        return false;
    }
    // A block size of 0 counts as 1. With 20 sectors and 16 per block the loop moves 16, then 4,
    // waiting before both.
    const u32 perBlock = std::max<u32>(1, b.sectorsPerBlock);
    lock();
    armIrq();
    writeTaskFile(b);
    auto* at = static_cast<u8*>(b.data);
    bool ok = true;
    for (u32 done = 0; done < b.sectorCount && ok;) {
        const u32 n = std::min(perBlock, b.sectorCount - done);
        ok = waitStatus(b, kCommandTimeoutMs, true) && checkError(b, false);
        if (!ok) break;
        readData(at + size_t(done) * b.wordsPerSector * 2, n * b.wordsPerSector);
        done += n;
    }
    clearIrq();
    if (ok) {
        // The stored status dates from before the last block was read and still shows the data
        // request, so it is refreshed. No interrupt follows that block.
        if (b.result) b.result[kRegStatus] = readStatus();
        ok = checkError(b, true);
    }
    unlock();
    return ok;
}

bool IDEChannel::pioOut(AtaCommandBlock& b) {
    if (!b.data) {
        b.errorCode = 0x80;
        return false;
    }
    const u32 perBlock = std::max<u32>(1, b.sectorsPerBlock);
    lock();
    writeTaskFile(b);
    // The device asks for the first block without an interrupt, so this wait polls. Arming
    // follows, ahead of the first data write, which does lead to one.
    bool ok = waitStatus(b, kCommandTimeoutMs, false);
    armIrq();
    const auto* at = static_cast<const u8*>(b.data);
    for (u32 done = 0; done < b.sectorCount && ok;) {
        const u32 n = std::min(perBlock, b.sectorCount - done);
        ok = checkError(b, false);
        if (!ok) break;
        writeData(at + size_t(done) * b.wordsPerSector * 2, n * b.wordsPerSector);
        done += n;
        ok = waitStatus(b, kCommandTimeoutMs, true);
    }
    clearIrq();
    if (ok) ok = checkError(b, true);
    unlock();
    return ok;
}

bool IDEChannel::dma(AtaCommandBlock& b) {
    // 48-bit commands move up to 65536 sectors, 28-bit ones up to 256.
    const u32 limit = (b.writeMask & 0x3C00) ? 65536 : 256;
    const u64 bytes = u64(std::min(b.sectorCount, limit)) * b.wordsPerSector * 2;
    lock();
    // Descriptors hold 32-bit addresses, so the buffer must end at or below 4 GiB. prepare() runs
    // under the lock because it rewrites the channel's table and registers; a refusal gives 0x80
    // with no command written.
    if (!dma_ || b.physical == 0 || b.physical + bytes > (u64(1) << 32) || bytes > 0xFFFFFFFFu ||
        !dma_->prepare(static_cast<u32>(b.physical), static_cast<u32>(bytes), b.direction == Direction::Out)) {
        unlock();
        b.errorCode = 0x80;
        return false;
    }
    armIrq();
    writeTaskFile(b);
    if (waitStatus(b, kCommandTimeoutMs, true)) (void)checkError(b, true);
    clearIrq();
    unlock();
    return b.errorCode == 0;
}

// ---- detection -------------------------------------------------------------------

bool IDEChannel::presenceCheck() {
    // An undriven bus reads as 0xFF, so that value from both selections means nobody is there.
    out(kRegDevice, kSelectMaster);
    presence_[0] = in(kRegStatus);
    out(kRegDevice, kSelectSlave);
    presence_[1] = in(kRegStatus);
    return !(presence_[0] == 0xFF && presence_[1] == 0xFF);
}

u32 IDEChannel::readSignature(u8 select, u32 index) {
    out(kRegDevice, select);
    u8 r[6] = {};
    for (u32 i = 1; i <= 5; ++i) r[i] = in(i);
    // Count is the lowest byte, LBA high the top one: 01, 01, 14, EB gives 0xEB140101. Register 1
    // stays out.
    signature_[index] = u32(r[2]) | u32(r[3]) << 8 | u32(r[4]) << 16 | u32(r[5]) << 24;
    log()->print(index ? "DEVSIG1 = " : "DEVSIG0 = ").printHex(signature_[index], 8).eol();
    return signature_[index];
}

u32 IDEChannel::diagnostic(u8 select) {
    u8 result[kRegisterCount] = {};
    AtaCommandBlock b;
    b.writeMask = 0xFC;
    b.okMask = b.failMask = 0x3E;
    b.result = result;
    b.protocol = Protocol::NoData;
    // This pattern fills the registers that a signature overwrites; reading back 0x55AA55AA shows
    // that no device wrote one.
    b.regs[kRegCount] = 0xAA;
    b.regs[kRegLbaLow] = 0x55;
    b.regs[kRegLbaMid] = 0xAA;
    b.regs[kRegLbaHigh] = 0x55;
    b.regs[kRegDevice] = select;
    b.regs[kRegCommand] = kDiagnostic;
    if (!irqEnabled_) Clock::sleepMs(2);
    (void)noData(b, kDiagnosticTimeoutMs);
    u8 code = result[kRegError];
    // The command addresses both devices, so the master's run collects both signatures and the
    // slave's run reuses signature_[1].
    if (select == kSelectMaster) {
        (void)readSignature(kSelectMaster, 0);
        code = in(kRegError);
        (void)readSignature(kSelectSlave, 1);
    }
    const u32 index = select == kSelectMaster ? 0 : 1;
    // An ATA signature with status 0x50 and code 1 gives 0x45001.
    return signatureClass(signature_[index]) << 16 | u32(result[kRegStatus]) << 8 | code;
}

void IDEChannel::lowLevelDetect() {
    auto out = log();
    for (u32 d = 0; d < 2; ++d) {
        out->print("         DETECT DEVICE ").print(d).eol();
        deviceType_[d] = kNone;
        if (presence_[d] == 0xFF) continue;
        const u32 diag = diagnostic(d ? kSelectSlave : kSelectMaster);
        const u32 status = presence_[d] & 0xFC;
        out->print("            - diag = ").printHex(diag).eol();
        out->print("            - sta = ").printHex(status).eol();
        // Bit 7 is masked off because in the master's code it reports on the slave.
        const bool passed = (diag & 0x7F) == 1;
        const u32 cls = diag >> 16;
        if (cls == 5) {
            deviceType_[d] = kAtapi;
        } else if (status) {
            deviceType_[d] = cls == 4 ? kAta : (passed || status == 0x50) ? kUnknown : kNone;
        } else if (cls > 1 && passed && (d == 0 || cls != signatureClass(signature_[0]))) {
            // A zero status needs stronger proof: a passed test and, for a slave, a class unlike
            // the master's, since a lone master can answer for a missing slave.
            deviceType_[d] = cls == 4 ? kAta : kUnknown;
        }
    }
}

void IDEChannel::highLevelDetect() {
    auto out = log();
    u8 data[2][512] = {};
    // An absent device starts as missed, so it cannot keep interrupts in use.
    bool answered[2] = {}, packetOnly[2] = {}, missed[2] = {true, true};
    for (u32 d = 0; d < 2; ++d) {
        if (!devices_[d]) continue;
        out->print("         HIGHLEVEL DETECT DEVICE ").print(d).eol();
        bool ok = false;
        for (u32 attempt = 0; attempt < 2 && !ok; ++attempt) {
            irqMissed_ = false;
            ok = devices_[d]->identify(data[d]);
        }
        if (!ok) {
            irqMissed_ = false;
            ok = devices_[d]->identifyPacket(data[d]);
            packetOnly[d] = ok;
        }
        missed[d] = irqMissed_;
        out->print("            - IRQ fail = ").printBool(missed[d]).eol();
        dumpIdentify(data[d]);
        bool allEqual = true;
        // A buffer of 256 equal words, such as all zero, is no identify data and counts as no
        // answer.
        for (u32 w = 1; w < 256 && allEqual; ++w) allEqual = word(data[d], w) == word(data[d], 0);
        answered[d] = ok && !allEqual;
    }
    if (irqEnabled_ && missed[0] && missed[1]) {
        setIrqEnabled(false);
        stopInterrupts();
    }
    out->print("            - IRQ confirmed = ").printBool(irqEnabled_).eol();
    const bool identical = answered[0] && answered[1] && std::memcmp(data[0], data[1], 512) == 0;
    out->print("         HIGHLEVEL DETECT RESULTS").eol();
    out->print("            - identify data different ").printBool(!identical).eol();
    for (u32 d = 0; d < 2; ++d) {
        if (!devices_[d]) {
            out->print("            - not found").eol();
            continue;
        }
        // For the slave, other is already the master's new type, stored by the previous pass.
        const u32 old = deviceType_[d], other = deviceType_[1 - d];
        u32 now = kNone;
        const u16 w0 = word(data[d], 0), w80 = word(data[d], 80);
        if (!answered[d]) {
            now = kNone;
        } else if (identical && old < other && old < kAta) {
            now = kNone;  // a phantom slave that mirrors the master
        } else if (!packetOnly[d]) {
            // Bits 3 to 14 of word 80 claim ATA-3 or later, and bit 15 of word 0 says not an ATA
            // disk; 0x848A is exempt as the CompactFlash value.
            const bool packetLike = (w80 & 0x7FF8) && w80 != 0xFFFF && (w0 & 0x8000) && w0 != 0x848A;
            now = packetLike ? kNone : kAta;
        } else {
            // Top bits 10 mark a packet device: 0x85C0 & 0xC000 is 0x8000.
            now = (w0 & 0xC000) == 0x8000 ? kAtapi : kNone;
        }
        out->print("            - type: old=").print(old).print(", new=").print(now).eol();
        deviceType_[d] = now;
        devices_[d]->setType(now);
    }
}
