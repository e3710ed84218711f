/*
 * Simulates an AHCI HBA with its ports and drives at register level, so that the driver can run
 * without hardware. Register writes drive everything: the end of a link reset brings a port up,
 * and a write to PxCI runs the command in slot 0 before the write returns. The command is fetched
 * from the driver's memory by DMA, carried out by the port's drive model, and answered with data,
 * a D2H FIS and interrupt causes. The interrupt line is worked out again after the writes.
 */
#include "drivers/ahci/models/AhciHbaModel.h"

#include <algorithm>
#include <cstring>

using namespace ahci;

AhciHbaModel::AhciHbaModel(std::vector<PortSetup> ports, u32 implemented, u16 vendor, u16 device, u64 abarSize)
    : DeviceModel(vendor, device, 0x010601) {
    defineBar(kAbarIndex, BarKind::Mem32, abarSize);
    setInterruptPin(1);
    setWritable(0x40, 4, 0xFFFFFFFF);  // vendor-specific words the quirk writes
    setWritable(0x80, 4, 0xFFFFFFFF);
    const u32 count = static_cast<u32>(ports.size());
    // NP holds the number of ports less one, so four ports give 3; with no ports it stays 0
    // instead of wrapping.
    hba_.cap = (count ? count - 1 : 0) | 0x40000000;
    hba_.pi = implemented;
    hba_.vs = 0x00010000;
    hba_.ghc = kGhcAe;
    for (auto& s : ports) {
        Port p;
        p.setup = std::move(s);
        // The low digit of 0x123 is DET 3, device present and link up; a drive with its link down
        // shows DET 1.
        if (p.setup.drive) p.r.ssts = p.setup.linkDown ? kDetPresent : 0x123;
        // The signature stays all ones until linkUp(), as on a port whose device has not answered.
        // TFD 0x7F has DRQ set, so the port does not look idle yet.
        p.r.sig = 0xFFFFFFFF;
        p.r.tfd = 0x7F;
        ports_.push_back(std::move(p));
    }
}

// Offset 0x1A4 is port 1, register 0x24: 0xA4 / 0x80 gives 1 and leaves 0x24, the signature.
// Accesses to another BAR or of another width read as all ones, ports that are not implemented as
// 0.
u32 AhciHbaModel::regRead(u32 bar, u64 offset, u32 bytes) {
    if (bar != kAbarIndex || bytes != 4) return 0xFFFFFFFF;
    if (offset >= kPortBase) {
        const u64 index = (offset - kPortBase) / kPortStride;
        if (index >= ports_.size() || !(hba_.pi & (1u << index))) return 0;
        return portRead(ports_[index], static_cast<u32>((offset - kPortBase) % kPortStride));
    }
    if (offset + 4 > sizeof hba_) return 0;
    u32 v;
    // The structure has the layout of the register block, so the offset can be used directly; the
    // check above keeps the copy inside it.
    std::memcpy(&v, reinterpret_cast<const u8*>(&hba_) + offset, 4);
    return v;
}

void AhciHbaModel::regWrite(u32 bar, u64 offset, u32 bytes, u32 value) {
    if (bar != kAbarIndex || bytes != 4) return;
    if (offset >= kPortBase) {
        const u64 index = (offset - kPortBase) / kPortStride;
        if (index < ports_.size() && (hba_.pi & (1u << index)))
            portWrite(ports_[index], static_cast<u32>(index), static_cast<u32>((offset - kPortBase) % kPortStride), value);
        return;
    }
    switch (offset) {
    case offsetof(HbaRegisters, ghc):
        if (value & kGhcHr) {
            ++resets_;
            // The reset stops the ports and drops their causes, masks and commands, but keeps the
            // command list and FIS addresses.
            for (auto& p : ports_) {
                p.r.cmd = 0;
                p.r.is = p.r.ie = p.r.ci = 0;
            }
            hba_.is = 0;
            // HR already reads 0 on the next access, so a driver waiting for the end of the reset
            // goes on after its first look.
            hba_.ghc = kGhcAe;  // the reset completes at once
        } else {
            hba_.ghc = value & (kGhcIe | kGhcAe);
        }
        break;
    case offsetof(HbaRegisters, is): hba_.is &= ~value; break;
    default: break;
    }
    updateInterrupt();
}

u32 AhciHbaModel::portRead(Port& p, u32 offset) {
    if (offset + 4 > sizeof p.r) return 0;
    u32 v;
    std::memcpy(&v, reinterpret_cast<const u8*>(&p.r) + offset, 4);
    return v;
}

void AhciHbaModel::linkUp(Port& p) {
    // Without a drive or a working link the signature stays all ones and SSTS keeps the value the
    // reset gave it.
    if (!p.setup.drive || p.setup.linkDown) return;
    p.r.ssts = 0x123;
    p.r.sig = p.setup.atapi ? kSigAtapi : kSigAta;
    // A busy drive holds BSY (0x80); otherwise TFD shows neither BSY nor DRQ.
    p.r.tfd = p.setup.busy ? 0x80 : 0x50;
    if (p.setup.atapi) p.r.cmd |= kCmdAtapi;
}

void AhciHbaModel::portWrite(Port& p, u32 index, u32 offset, u32 value) {
    switch (offset) {
    // The command list is aligned to 1 KiB and the FIS area to 256 bytes, so the low address bits
    // are dropped.
    case offsetof(PortRegisters, clb): p.r.clb = value & ~0x3FFu; break;
    case offsetof(PortRegisters, clbu): p.r.clbu = value; break;
    case offsetof(PortRegisters, fb): p.r.fb = value & ~0xFFu; break;
    case offsetof(PortRegisters, fbu): p.r.fbu = value; break;
    case offsetof(PortRegisters, is): p.r.is &= ~value; break;
    case offsetof(PortRegisters, ie): p.r.ie = value; break;
    case offsetof(PortRegisters, cmd): {
        u32 cmd = value & (kCmdSt | kCmdSud | kCmdPod | kCmdFre);
        // CR and FR follow ST and FRE at once, so the driver's waits for them succeed on the first
        // read.
        if (cmd & kCmdSt) cmd |= kCmdCr;
        if (cmd & kCmdFre) cmd |= kCmdFr;
        if (p.r.cmd & kCmdAtapi) cmd |= kCmdAtapi;
        // Clearing ST empties the slot, which is how the driver gets rid of a command that hangs.
        if (!(cmd & kCmdSt)) p.r.ci = 0;
        p.r.cmd = cmd;
        break;
    }
    case offsetof(PortRegisters, sctl):
        // The link comes up when DET goes from 1 back to 0. The old SCTL value is needed for this,
        // so the register is stored last.
        if ((p.r.sctl & kDetMask) == 1 && (value & kDetMask) == 0) linkUp(p);
        if ((value & kDetMask) == 1) p.r.ssts = p.setup.drive ? kDetPresent : 0;
        p.r.sctl = value;
        break;
    case offsetof(PortRegisters, serr): p.r.serr &= ~value; break;
    case offsetof(PortRegisters, ci):
        if ((p.r.cmd & kCmdSt) && (value & 1)) {
            p.r.ci |= 1;
            // For a stuck port or a busy drive the slot bit stays set, and the driver runs into
            // its timeout.
            if (!p.stuck && !p.setup.busy) runCommand(p, index);
        }
        break;
    default: break;
    }
    updateInterrupt();
}

// Walks the PRD table until the data is used up, and fails if the table describes too few bytes or
// a DMA access fails. After a DMA failure moved stays 0.
bool AhciHbaModel::moveData(const CommandHeader& h, u64 table, std::vector<u8>& data, bool toDevice, u32& moved) {
    const u32 entries = h.flags >> 16;
    size_t at = 0;
    moved = 0;
    for (u32 i = 0; i < entries && at < data.size(); ++i) {
        PrdEntry e{};
        // The PRD table starts 0x80 bytes into the command table, matching 0x580 - 0x500 in
        // PortPage.
        if (!dmaRead(table + 0x80 + u64(i) * sizeof e, &e, sizeof e)) return false;
        const u64 address = u64(e.dataBaseHigh) << 32 | e.dataBase;
        // The mask removes the interrupt bit, and the count is stored less one: 0x800001FF gives
        // 512 bytes.
        const size_t n = std::min<size_t>((e.byteCount & 0x3FFFFF) + 1, data.size() - at);
        const bool ok = toDevice ? dmaRead(address, data.data() + at, n) : dmaWrite(address, data.data() + at, n);
        if (!ok) return false;
        at += n;
    }
    moved = static_cast<u32>(at);
    return at == data.size();
}

void AhciHbaModel::runCommand(Port& p, u32 index) {
    ++p.commands;
    const u64 list = u64(p.r.clbu) << 32 | p.r.clb;
    CommandHeader h{};
    FisRegH2D fis{};
    const bool fetched = dmaRead(list, &h, sizeof h) &&
                         dmaRead(u64(h.tableBaseHigh) << 32 | h.tableBase, &fis, sizeof fis);
    const u64 table = u64(h.tableBaseHigh) << 32 | h.tableBase;
    u32 cause = kIsDhrs;
    FisRegD2H d2h{};
    d2h.type = kFisD2H;
    if (!fetched || fis.type != kFisH2D || !p.setup.drive) {
        cause |= kIsIfs;
        d2h.status = 0x51;
    } else {
        // The previous-value registers sit 8 above their current ones, so LBA low is 3 and 11. The
        // drive's answer comes back in the same array, with the status at 7 and the error at 1.
        u8 regs[16] = {};
        regs[1] = fis.features;
        regs[2] = fis.count;
        regs[3] = fis.lbaLow;
        regs[4] = fis.lbaMid;
        regs[5] = fis.lbaHigh;
        regs[6] = fis.device;
        regs[7] = fis.command;
        regs[9] = fis.featuresPrev;
        regs[10] = fis.countPrev;
        regs[11] = fis.lbaLowPrev;
        regs[12] = fis.lbaMidPrev;
        regs[13] = fis.lbaHighPrev;
        const auto plan = p.setup.drive->plan(regs);
        std::vector<u8> data(plan.bytes);
        u32 moved = 0;
        bool ok = true;
        // Data for the drive must be in memory before it executes; data from the drive goes out
        // afterwards, and only if the command succeeded.
        if (plan.toDevice) ok = moveData(h, table, data, true, moved);
        if (ok) ok = p.setup.drive->execute(regs, data);
        if (ok && !plan.toDevice && plan.bytes) ok = moveData(h, table, data, false, moved);
        if (!ok && !(regs[7] & 0x01)) cause |= kIsIfs;  // a DMA fault, not a device error
        // Commands that return data also report a PIO setup FIS, except for the two DMA reads.
        if (plan.bytes && !plan.toDevice && !(fis.command == 0xC8 || fis.command == 0x25)) cause |= kIsPss;
        h.prdByteCount = moved;
        (void)dmaWrite(list + offsetof(CommandHeader, prdByteCount), &h.prdByteCount, 4);
        d2h.status = regs[7];
        d2h.error = regs[1];
        d2h.lbaLow = regs[3];
        d2h.lbaMid = regs[4];
        d2h.lbaHigh = regs[5];
        d2h.device = regs[6];
        d2h.lbaLowPrev = regs[11];
        d2h.lbaMidPrev = regs[12];
        d2h.lbaHighPrev = regs[13];
        d2h.count = regs[2];
        d2h.countPrev = regs[10];
    }
    if (d2h.status & 0x01) cause |= kIsTfes;
    // The D2H FIS belongs 0x40 bytes into the received-FIS area and needs reception to be on. With
    // omitFis set, the driver finds no answer there and leaves its result registers as they were.
    if ((p.r.cmd & kCmdFr) && !p.omitFis) (void)dmaWrite((u64(p.r.fbu) << 32 | p.r.fb) + 0x40, &d2h, sizeof d2h);
    p.r.tfd = u32(d2h.error) << 8 | d2h.status;
    p.r.is |= cause;
    // The slot bit goes last, after the FIS and PxIS, because the driver takes its clearing as the
    // end of the command and then reads both.
    p.r.ci &= ~1u;
    // Causes masked in PxIE stay visible in PxIS but do not reach the HBA's IS, as during the
    // driver's polled identify.
    if (p.r.is & p.r.ie) hba_.is |= 1u << index;
}

// The line needs IE, a set IS bit and interrupts_. With interrupts_ off, commands still complete
// and the driver notices through its 1 ms wait steps.
void AhciHbaModel::updateInterrupt() { setIrq(interrupts_.load() && (hba_.ghc & kGhcIe) && hba_.is != 0); }
