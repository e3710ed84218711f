/*
 * Models the controller as a register-driven state machine, with the state of both channels in
 * ch_. regRead and regWrite sort an access into bus master, control or command block; a write to
 * the command register reaches command, which has the drive model plan the transfer. PIO data then
 * passes word by word through dataRead and dataWrite, while DMA waits until both the command and
 * the bus-master start bit are present and runs in one go in runDma. finish stores the drive's
 * result registers, and raise and updateLines turn a pending interrupt into interrupt lines.
 */
#include "drivers/ide/models/IdeControllerModel.h"

#include <algorithm>
#include <cstring>

using namespace ide;

namespace {
constexpr u8 kReady = 0x50, kDataRequest = 0x58, kBusy = 0x80;
// Bounds the walk in runDma when a PRD table has no entry marked last.
constexpr u32 kMaxPrdWalk = 8192;

// runDma picks the direction from the opcode by itself, with 0xC8 and 0x25 as reads, so a new
// opcode here needs a look there too.
bool isDmaCommand(u8 op) { return op == 0xC8 || op == 0xCA || op == 0x25 || op == 0x35; }
bool isMultiple(u8 op) { return op == 0xC4 || op == 0xC5 || op == 0x29 || op == 0x39; }
}  // namespace

IdeControllerModel::IdeControllerModel(Config config)
    : DeviceModel(0x8086, 0x7010, u32(kClass) << 16 | u32(config.subclass) << 8 | config.progIf),
      simplex_(config.simplex) {
    for (u32 i = 0; i < 2; ++i) ch_[i].setup = config.channels[i];
    defineBar(0, BarKind::Io, 8);
    defineBar(1, BarKind::Io, 4);
    defineBar(2, BarKind::Io, 8);
    defineBar(3, BarKind::Io, 4);
    if (config.progIf & kPiBusMaster) defineBar(4, BarKind::Io, kBusMasterPorts);
    // Only the mode bits of programmable channels can be written.
    u8 writable = 0;
    for (u32 i = 0; i < 2; ++i)
        if (config.progIf & programmableBit(i)) writable |= nativeBit(i);
    // Offset 0x09 is the byte native() reads, so a guest write here moves a channel between the
    // fixed ports and its BARs at once.
    setWritable(0x09, 1, writable);
    setInterruptPin(1);
    for (Channel& c : ch_) {
        c.bmStatus = static_cast<u8>((c.setup.master ? kBmMasterCapable : 0) | (c.setup.slave ? kBmSlaveCapable : 0) |
                                     (simplex_ ? kBmSimplex : 0));
        for (Position& p : c.pos) p.status = kReady;
    }
}

// Packs channel and register block into region as kFixedRegion + 2 * channel + block, which
// regRead and regWrite take apart again: port 0x376 gives kFixedRegion + 3. A channel in native
// mode does not answer at its fixed ports.
bool IdeControllerModel::decodesFixedPort(u64 port, u32& region, u64& offset) const {
    const u64 data[2] = {kPrimaryData, kSecondaryData};
    for (u32 i = 0; i < 2; ++i) {
        if (native(i)) continue;
        if (port >= data[i] && port < data[i] + kCommandPorts) {
            region = kFixedRegion + 2 * i + kCommand;
            offset = port - data[i];
            return true;
        }
        const u64 control = (i ? kSecondaryControlBase : kPrimaryControlBase) + kControlOffset;
        if (port == control) {
            region = kFixedRegion + 2 * i + kControl;
            offset = kControlOffset;
            return true;
        }
    }
    return false;
}

// BARs 0 and 1 belong to channel 0, BARs 2 and 3 to channel 1; fixed regions pair up the same way
// above kFixedRegion.
u32 IdeControllerModel::channelOf(u32 region, u32 bar) const {
    if (bar >= kFixedRegion) return (bar - kFixedRegion) / 2;
    (void)region;
    return bar / 2;
}

u32 IdeControllerModel::regRead(u32 bar, u64 offset, u32 bytes) {
    if (bar == 4) {
        const u32 ch = offset >= kSecondaryBusMaster ? 1 : 0;
        Channel& c = ch_[ch];
        switch (offset % kSecondaryBusMaster) {
        case 0: return c.bmCommand;
        case 2: return c.bmStatus;
        case 4: return bytes == 4 ? c.prd : c.prd & 0xFF;
        default: return 0;
        }
    }
    const bool fixed = bar >= kFixedRegion;
    const u32 ch = channelOf(0, bar);
    const u32 region = fixed ? (bar - kFixedRegion) % 2 : bar % 2;
    // The BARs of a channel in compatibility mode read as all ones in the access width: one byte
    // shifts by 24 and gives 0xFF. The width must be 1 to 4, since 0 would shift by 32.
    if (!fixed && !native(ch)) return 0xFFFFFFFF >> (8 * (4 - bytes));
    if (region == kControl) {
        if (offset != kControlOffset) return 0xFF;
        bool floating = false;
        Position* p = answering(ch_[ch], floating);
        return floating ? 0xFF : p ? p->status : 0;  // alternate status: no interrupt cleared
    }
    if (offset == 0) return bytes == 1 ? dataRead(ch) & 0xFF : dataRead(ch);
    return taskRead(ch, static_cast<u32>(offset));
}

void IdeControllerModel::regWrite(u32 bar, u64 offset, u32 bytes, u32 value) {
    if (bar == 4) {
        busMasterWrite(offset >= kSecondaryBusMaster ? 1 : 0, static_cast<u32>(offset % kSecondaryBusMaster), bytes, value);
        return;
    }
    const bool fixed = bar >= kFixedRegion;
    const u32 ch = channelOf(0, bar);
    const u32 region = fixed ? (bar - kFixedRegion) % 2 : bar % 2;
    if (!fixed && !native(ch)) return;
    if (region == kControl) {
        if (offset == kControlOffset) controlWrite(ch, static_cast<u8>(value));
        return;
    }
    if (offset == 0) dataWrite(ch, static_cast<u16>(value));
    else taskWrite(ch, static_cast<u32>(offset), static_cast<u8>(value));
}

// The drive that carries out a command for the selected position: the slave, or for a
// phantom slave the master.
AtaDriveModel* IdeControllerModel::target(Channel& c) {
    if (c.selected == 0) return c.setup.master.get();
    if (c.setup.slave) return c.setup.slave.get();
    return c.setup.phantomSlave ? c.setup.master.get() : nullptr;
}

// The registers that answer a read; null when the selected position is empty (reads
// 0 while the other position drives the bus), floating when the channel is empty.
IdeControllerModel::Position* IdeControllerModel::answering(Channel& c, bool& floating) {
    floating = !c.setup.master && !c.setup.slave;
    if (floating) return nullptr;
    if (c.selected == 0) return c.setup.master ? &c.pos[0] : nullptr;
    if (c.setup.slave) return &c.pos[1];
    return nullptr;
}

u8 IdeControllerModel::taskRead(u32 ch, u32 reg) {
    Channel& c = ch_[ch];
    bool floating = false;
    Position* p = answering(c, floating);
    if (floating) return 0xFF;
    // Reading the status acknowledges the interrupt, even when the selected position is empty but
    // the other one has a drive. The alternate status in regRead leaves it pending.
    if (reg == 7) {
        c.pending = false;
        updateLines();
    }
    if (!p) {
        // A phantom slave shows the master's status and nothing else.
        if (c.selected == 1 && c.setup.phantomSlave && c.setup.master && reg == 7) return c.pos[0].status;
        return 0;
    }
    // After 0x01 and then 0x20 are written to register 3, it reads 0x20, or 0x01 while the
    // high-order bit is set.
    const bool high = c.control & kCtlHighOrder;
    switch (reg) {
    case 1: return p->error;
    case 6: return p->cur[6];
    case 7: return p->status;
    default: return high ? p->prev[reg] : p->cur[reg];
    }
}

void IdeControllerModel::taskWrite(u32 ch, u32 reg, u8 v) {
    Channel& c = ch_[ch];
    if (reg == 7) {
        command(ch, v);
        return;
    }
    // Both devices latch the command block registers.
    for (Position& p : c.pos) {
        // Keeping the value before makes each of these registers two deep, which is how 48-bit
        // commands pass their upper bytes. Register 6 has no second level.
        if (reg != 6) p.prev[reg] = p.cur[reg];
        p.cur[reg] = v;
    }
    if (reg == 6) c.selected = (v & 0x10) ? 1 : 0;
}

void IdeControllerModel::controlWrite(u32 ch, u8 v) {
    Channel& c = ch_[ch];
    const bool wasReset = c.control & kCtlSoftReset;
    c.control = v;
    // Reset works on both edges: setting the bit makes the positions busy, and clearing it runs
    // the diagnosis, drops a transfer under way and counts one reset.
    if (v & kCtlSoftReset) {
        for (Position& p : c.pos) p.status = kBusy;
    } else if (wasReset) {
        ++resets_[ch];
        diagnose(c);
        c.pioIn = c.pioOut = c.dmaWaiting = false;
        c.pending = false;
    }
    // The interrupt mask may have changed: an interrupt that was pending while disabled shows on
    // the line once it is enabled.
    updateLines();
}

// Leaves the signature a driver uses to tell the drive types apart: 0x14 and 0xEB in registers 4
// and 5 for a packet device, zeros for a disk. Empty positions are skipped, and reads never show
// their registers.
void IdeControllerModel::diagnose(Channel& c) {
    AtaDriveModel* drives[2] = {c.setup.master.get(), c.setup.slave.get()};
    for (u32 i = 0; i < 2; ++i) {
        Position& p = c.pos[i];
        if (!drives[i]) continue;
        const bool packet = drives[i]->identifyData().generalConfig == 0x85C0;
        p.cur[2] = 1;
        p.cur[3] = 1;
        p.cur[4] = packet ? 0x14 : 0;
        p.cur[5] = packet ? 0xEB : 0;
        p.error = 1;
        p.status = packet ? 0 : kReady;
    }
}

void IdeControllerModel::command(u32 ch, u8 op) {
    Channel& c = ch_[ch];
    if (op == 0x90) {
        diagnose(c);
        raise(ch);
        return;
    }
    AtaDriveModel* drive = target(c);
    // With no drive to carry it out the command vanishes: no status change and no interrupt, so a
    // driver has to time out.
    if (!drive) return;
    // A phantom slave's command works on the master's registers: with slave 1 selected but absent,
    // the index is 0.
    Position& p = c.pos[c.setup.slave || c.selected == 0 ? c.selected : 0];
    std::memset(c.regs, 0, sizeof c.regs);
    // The layout the drive model takes: current values in 1 to 6, the opcode in 7, previous values
    // from 9 on.
    for (u32 i = 1; i < 7; ++i) {
        c.regs[i] = p.cur[i];
        c.regs[8 + i] = p.prev[i];
    }
    c.regs[7] = op;
    // exchange makes the fault one-shot, and the command is neither planned nor executed.
    if (stick_[ch].exchange(false)) {
        p.status = kBusy;
        return;
    }
    const AtaDriveModel::Transfer t = drive->plan(c.regs);
    c.data.assign(t.bytes, 0);
    c.at = 0;
    c.block = 512;
    // Sectors per interrupt: a setting of 16 gives blocks of 8192 bytes, and 0 counts as one
    // sector.
    if (isMultiple(op)) c.block = std::max<size_t>(1, drive->identifyData().multipleCurrent & 0xFF) * 512;
    if (isDmaCommand(op)) {
        c.dmaWaiting = true;
        p.status = kDataRequest;
        // Command and engine start may come in either order. If the engine is not running yet,
        // busMasterWrite starts the transfer later.
        if (c.bmCommand & kBmStart) runDma(ch);
        return;
    }
    // A PIO write raises no interrupt before its first block; the drive executes it in dataWrite
    // once the last word has arrived.
    if (t.bytes && t.toDevice) {
        c.pioOut = true;
        p.status = kDataRequest;
        return;
    }
    u8 r[16];
    std::memcpy(r, c.regs, sizeof r);
    const bool ok = drive->execute(r, c.data);
    if (ok && t.bytes) {
        c.pioIn = true;
        p.status = kDataRequest;
        raise(ch);
        return;
    }
    finish(ch, r, true);
}

void IdeControllerModel::finish(u32 ch, const u8 r[16], bool raiseIrq) {
    Channel& c = ch_[ch];
    Position& p = c.pos[c.setup.slave || c.selected == 0 ? c.selected : 0];
    p.error = r[1];
    for (u32 i = 2; i < 6; ++i) {
        p.cur[i] = r[i];
        p.prev[i] = r[8 + i];
    }
    // The upper four bits hold the drive selection and mode and stay as the driver wrote them;
    // only the low four come from the drive.
    p.cur[6] = static_cast<u8>((p.cur[6] & 0xF0) | (r[6] & 0x0F));
    p.status = r[7];
    c.pioIn = c.pioOut = c.dmaWaiting = false;
    // Raised last, so a handler that reads the registers finds the final status.
    if (raiseIrq) raise(ch);
}

u16 IdeControllerModel::dataRead(u32 ch) {
    Channel& c = ch_[ch];
    if (!c.pioIn || c.at + 2 > c.data.size()) return 0xFFFF;
    u16 w;
    std::memcpy(&w, c.data.data() + c.at, 2);
    c.at += 2;
    Position& p = c.pos[c.setup.slave || c.selected == 0 ? c.selected : 0];
    // The last word raises no interrupt. A read of two sectors in 512-byte blocks interrupts
    // twice: when the command is accepted and after the first 512 bytes.
    if (c.at == c.data.size()) {
        c.pioIn = false;
        p.status = kReady;
    } else if (c.at % c.block == 0) {
        raise(ch);  // the next block is ready
    }
    return w;
}

void IdeControllerModel::dataWrite(u32 ch, u16 v) {
    Channel& c = ch_[ch];
    if (!c.pioOut || c.at + 2 > c.data.size()) return;
    std::memcpy(c.data.data() + c.at, &v, 2);
    c.at += 2;
    if (c.at == c.data.size()) {
        u8 r[16];
        std::memcpy(r, c.regs, sizeof r);
        AtaDriveModel* drive = target(c);
        (void)drive->execute(r, c.data);
        // finish raises the closing interrupt, so a write of two sectors in 512-byte blocks also
        // interrupts twice: after the first block and at the end.
        finish(ch, r, true);
    } else if (c.at % c.block == 0) {
        raise(ch);  // ready for the next block
    }
}

void IdeControllerModel::busMasterWrite(u32 ch, u32 offset, u32 bytes, u32 v) {
    Channel& c = ch_[ch];
    switch (offset) {
    case 0: {
        // Only the change from stopped to started counts; writing the start bit again while it is
        // set starts nothing. The command byte is stored before runDma, which checks its direction
        // bit.
        const bool starting = (v & kBmStart) && !(c.bmCommand & kBmStart);
        c.bmCommand = static_cast<u8>(v & (kBmStart | kBmToMemory));
        if (!(v & kBmStart)) {
            c.bmStatus &= static_cast<u8>(~kBmActive);
            return;
        }
        if (!starting) return;
        if (simplex_ && (ch_[1 - ch].bmCommand & kBmStart)) ++overlaps_;
        c.bmStatus |= kBmActive;
        if (c.dmaWaiting) runDma(ch);
        return;
    }
    case 2: {
        const u8 keep = static_cast<u8>(c.bmStatus & (kBmActive | kBmSimplex));
        // Error and interrupt clear where a one is written: with both set, writing only the
        // interrupt bit leaves the error. The capable bits take the written value, so a driver
        // must write them back to keep them.
        const u8 cleared = static_cast<u8>(c.bmStatus & (kBmError | kBmInterrupt) & ~v);
        c.bmStatus = static_cast<u8>(keep | cleared | (v & (kBmMasterCapable | kBmSlaveCapable)));
        return;
    }
    case 4:
        if (bytes == 4) c.prd = v & ~3u;
        return;
    default: return;
    }
}

void IdeControllerModel::runDma(u32 ch) {
    Channel& c = ch_[ch];
    ++dmaCount_[ch];
    struct Piece {
        u32 address, bytes;
    };
    std::vector<Piece> pieces;
    size_t total = 0;
    bool fault = false;
    for (u32 i = 0; i < kMaxPrdWalk; ++i) {
        PrdEntry e{};
        if (!dmaRead(u64(c.prd) + i * sizeof e, &e, sizeof e)) {
            fault = true;
            break;
        }
        // A count of 0 stands for 65536 bytes, which 16 bits cannot hold.
        const u32 n = (e.count & 0xFFFF) ? (e.count & 0xFFFF) : 0x10000;
        pieces.push_back({e.address & ~1u, n});
        total += n;
        if (e.count & kPrdLast) break;
    }
    prdEntries_[ch] = static_cast<u32>(pieces.size());
    const u8 op = c.regs[7];
    const bool toMemory = op == 0xC8 || op == 0x25;
    u8 r[16];
    std::memcpy(r, c.regs, sizeof r);
    AtaDriveModel* drive = target(c);
    // The table may describe more than the command moves, but not less: for 8 sectors 4096 bytes
    // pass and 2048 fail. The engine's direction must match the opcode.
    bool ok = !fault && total >= c.data.size() && toMemory == ((c.bmCommand & kBmToMemory) != 0);
    // Data for a write is gathered before the drive executes, so a failed memory read leaves the
    // disk untouched. A read executes first and copies to memory only if the drive reported no
    // error.
    if (ok && !toMemory) {
        size_t at = 0;
        for (const Piece& pc : pieces) {
            if (at >= c.data.size()) break;
            const size_t n = std::min<size_t>(pc.bytes, c.data.size() - at);
            ok = ok && dmaRead(pc.address, c.data.data() + at, n);
            at += n;
        }
    }
    if (ok) {
        (void)drive->execute(r, c.data);
        if (toMemory && (r[7] & 0x01) == 0) {
            size_t at = 0;
            for (const Piece& pc : pieces) {
                if (at >= c.data.size()) break;
                const size_t n = std::min<size_t>(pc.bytes, c.data.size() - at);
                ok = ok && dmaWrite(pc.address, c.data.data() + at, n);
                at += n;
            }
        }
    }
    c.bmStatus &= static_cast<u8>(~kBmActive);
    // A bus-master failure replaces the drive's own result with an error status, so the driver
    // sees it in both the engine and the drive registers.
    if (!ok) {
        c.bmStatus |= kBmError;
        r[1] = 0x04;
        r[7] = 0x51;
    }
    if (!(c.control & kCtlNoInterrupt)) c.bmStatus |= kBmInterrupt;
    finish(ch, r, true);
}

// A dropped interrupt loses only the line: the status registers, and the bus master's interrupt
// bit after DMA, already show the end of the command.
void IdeControllerModel::raise(u32 ch) {
    u32 left = drop_[ch].load();
    if (left) {
        drop_[ch].store(left - 1);
        return;
    }
    ch_[ch].pending = true;
    updateLines();
}

void IdeControllerModel::updateLines() {
    bool pciOn = false, fixedOn[2] = {};
    for (u32 i = 0; i < 2; ++i) {
        const bool on = ch_[i].pending && !(ch_[i].control & kCtlNoInterrupt);
        // Native channels share the PCI line, which stays asserted while either has an enabled
        // interrupt pending.
        if (native(i)) pciOn = pciOn || on;
        else fixedOn[i] = on;
    }
    // The PCI line first: a compatibility line that is the same number stays asserted.
    setIrq(pciOn);
    const u32 pciLine = configRead(0x3C, 1);
    for (u32 i = 0; i < 2; ++i) {
        const u32 line = i ? kSecondaryIrq : kPrimaryIrq;
        if (!native(i)) setFixedIrq(line, fixedOn[i] || (line == pciLine && pciOn));
    }
}
