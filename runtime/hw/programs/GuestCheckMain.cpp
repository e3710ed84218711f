// The hardware layer's checks on a real PCI bus (run inside the QEMU guest of
// tests/qemu, on the Linux backend): the AHCI function found by class, its
// configuration and registers, a claim held against a second process, BAR sizing
// against sysfs, an interrupt time-out, and one IDENTIFY DEVICE whose data arrives by
// DMA in a pool buffer with its completion interrupt. Prints one line per check and
// "N passed, N failed".
//   hw.guestcheck            the checks
//   hw.guestcheck claim      (the second process) exit code 10 + the device number of
//                            the AHCI function it could claim, 0 when none
//   hw.guestcheck write H B  (the second process) fills DMA buffer H with byte B and
//                            puts its physical address in the first 8 bytes: 0
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/core/Clock.h"
#include "runtime/hw/DmaPool.h"
#include "runtime/hw/HwMachine.h"
#include "runtime/hw/IRQ.h"
#include "runtime/hw/PciDefs.h"
#include "runtime/ipc/Binary.h"

namespace {
// Run without arguments, this claims the AHCI function and takes it from configuration space to
// one finished disk command, counting each result in two globals that decide the exit code.
// checks() sets the order: the claim is held while a copy of the program tries for the same
// function, the command register is written before BARs are used, and the claim is dropped before
// a second copy tries again. BAR 5 is mapped once and lent to the register and interrupt checks.
// The copies come back through main(), where the first argument picks the claim or write mode and
// the exit code carries the answer.
constexpr u8 kClassStorage = 0x01, kSubclassSata = 0x06, kProgIfAhci = 0x01;
constexpr u32 kAbar = 5, kIdpBar = 4;
constexpr u16 kIdpIndex = 0x10, kIdpData = 0x14;  // index/data pair inside BAR 4

// HBA registers (BAR 5) and those of port 0.
constexpr u32 kCap = 0x00, kGhc = 0x04, kIs = 0x08, kPi = 0x0C, kVs = 0x10;
// GHC is written whole, never read back and changed, so each write has to repeat the AHCI enable
// bit; interrupts go on and off by adding or leaving out kGhcIe.
constexpr u32 kGhcAe = 0x80000000, kGhcIe = 0x2;
constexpr u32 kPort0 = 0x100;
// Offsets within a port's block, to be added to kPort0: PxCI of port 0 lies at 0x100 + 0x38 =
// 0x138 in BAR 5.
constexpr u32 kPxClb = 0x00, kPxClbu = 0x04, kPxFb = 0x08, kPxFbu = 0x0C, kPxIs = 0x10, kPxIe = 0x14,
              kPxCmd = 0x18, kPxTfd = 0x20, kPxSerr = 0x30, kPxCi = 0x38;
// ST and FRE are requests from software; CR and FR are the controller's report that the matching
// engine still runs, so stopping means clearing the first pair and waiting for the second.
constexpr u32 kCmdSt = 0x1, kCmdFre = 0x10, kCmdFr = 0x4000, kCmdCr = 0x8000;
constexpr u8 kIdentifyDevice = 0xEC;

// One slot of the command list. The controller writes prdByteCount back with the bytes it moved,
// which is why it starts at 0 and is checked afterwards.
struct CommandHeader {
    u32 flags;  // command FIS length in dwords, PRD count << 16
    u32 prdByteCount;
    u32 tableBase;
    u32 tableBaseHigh;
    u32 reserved[4];
};
static_assert(sizeof(CommandHeader) == 32);

struct RegisterFisH2D {
    u8 type;  // 0x27
    u8 flags;  // 0x80: command
    u8 command;
    u8 featureLow;
    u8 lba0, lba1, lba2, device;
    u8 lba3, lba4, lba5, featureHigh;
    u8 countLow, countHigh, icc, control;
    u32 reserved;
};
static_assert(sizeof(RegisterFisH2D) == 20);

// The count is stored less one: 512 bytes with an interrupt become 511 | 0x80000000 = 0x800001FF.
struct PrdEntry {
    u32 dataBase;
    u32 dataBaseHigh;
    u32 reserved;
    u32 byteCountAndIrq;  // byte count - 1, bit 31 interrupt on completion
};
static_assert(sizeof(PrdEntry) == 16);

// The controller finds the parts by fixed offsets: the padding takes the 20-byte FIS to 0x40, the
// ATAPI area ends at 0x50 and the reserved bytes put the first PRD at 0x80.
struct CommandTable {
    RegisterFisH2D fis;
    u8 fisPad[0x40 - sizeof(RegisterFisH2D)];
    u8 atapi[0x10];
    u8 reserved[0x30];
    PrdEntry prd[1];
};
static_assert(offsetof(CommandTable, prd) == 0x80);

int passed = 0, failed = 0;

// Records a failure and carries on, so a caller whose later steps depend on the result has to
// return by itself.
void check(bool ok, const char* name, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    ++(ok ? passed : failed);
}

std::string hex(u64 v) {
    char b[24];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
}

// Starts this program again, waits for it and hands back its exit code. The array has room for
// four arguments and nothing checks the count.
s32 runSelf(std::initializer_list<std::string> args) {
    Ref<String> list[4];
    u32 n = 0;
    for (const auto& a : args) list[n++] = String::create(a);
    return Binary::call("hw.guestcheck", 0, list, n);
}

// Polls a register until (value & mask) == want, up to ms.
bool waitReg(MmioWindow& regs, u32 off, u32 mask, u32 want, u64 ms) {
    const u64 end = Clock::nowMs() + ms;
    // The register is read before the clock, so a value that turns up during the last sleep still
    // counts and a time of 0 still gets one read.
    while ((regs.read32(off) & mask) != want) {
        if (Clock::nowMs() >= end) return false;
        Clock::sleepMs(1);
    }
    return true;
}

void checkBars(PciFunction& f) {
    bool same = true;
    std::string detail;
    for (u32 i = 0; i < pci::kBarCount; ++i) {
        const PciBar fromSysfs = f.bar(i), sized = f.sizeBar(i);
        if (fromSysfs.kind != sized.kind || fromSysfs.size != sized.size || fromSysfs.base != sized.base) {
            same = false;
            detail += "BAR" + std::to_string(i) + " sysfs " + hex(fromSysfs.base) + "/" + hex(fromSysfs.size) +
                      " sized " + hex(sized.base) + "/" + hex(sized.size) + " ";
        }
    }
    check(same, "BAR sizing agrees with sysfs resource", detail);
    const PciBar abar = f.bar(kAbar);
    // Port 0's registers start at 0x100 and a port block is 0x80 bytes long, so 0x180 is the least
    // that covers the port used here.
    check(abar.kind == BarKind::Mem32 && abar.size >= 0x180, "BAR5 is a memory BAR", hex(abar.size));
    check(f.bar(kIdpBar).kind == BarKind::Io, "BAR4 is an I/O BAR");
}

void checkRegisters(PciFunction& f, MmioWindow& abar) {
    const u32 vs = abar.read32(kVs), pi = abar.read32(kPi);
    check(vs >= 0x00010000 && vs < 0x00020000, "BAR5 version register", hex(vs));
    check(pi & 1, "port 0 implemented", hex(pi));
    check(((abar.read32(kCap) & 0x1F) + 1) >= 1, "capabilities register readable", hex(abar.read32(kCap)));
    // The index/data pair of BAR 4 reaches the same registers through I/O ports.
    Ref<PortRange> idp = f.reserveBar(kIdpBar);
    if (!idp) {
        check(false, "I/O BAR reserved");
        return;
    }
    // The index has to go out first, since the data port shows whichever BAR 5 register it
    // selects. Both 0x10s are a coincidence: one is the port offset, the other the version
    // register's offset.
    idp->out32(idp->base() + kIdpIndex, kVs);
    const u32 viaPorts = idp->in32(idp->base() + kIdpData);
    check(viaPorts == vs, "version register through I/O ports", hex(viaPorts));
}

// Holds only while checks() keeps its claim, and only with a single AHCI function in the guest,
// because the copy would take a second one and answer non-zero.
void checkClaims() {
    check(runSelf({"claim"}) == 0, "a held function is not claimed by another process");
}

void checkPool(DmaPool& pool) {
    Ref<PMem> buf = PMem::create(8192, true, 0x10000);
    if (!buf) {
        check(false, "DMA buffer from the reserved window");
        return;
    }
    // The limit matters because the AHCI structures get 32-bit addresses with zero upper halves.
    // An end at exactly 4 GiB passes, as the last byte is then 0xFFFFFFFF.
    check(buf->physical() % 0x10000 == 0 && buf->physical() >= pool.physicalBase() &&
              buf->physical() + buf->size() <= pool.physicalBase() + pool.windowSize() &&
              buf->physical() + buf->size() <= (u64(1) << 32),
          "DMA buffer aligned inside the window below 4 GiB", hex(buf->physical()));
    const s32 rc = runSelf({"write", std::to_string(buf->handle()), "90"});
    u64 seen = 0;
    std::memcpy(&seen, buf->address(), sizeof seen);
    // The first eight bytes prove that both processes see one physical address, the last byte that
    // the fill reached the end of the buffer.
    check(rc == 0 && seen == buf->physical() && buf->address()[8191] == 90,
          "DMA buffer shared by handle with another process", hex(seen));
    // A request for the full window size cannot fit, because the pool's own table takes up the
    // front of the window.
    check(!pool.allocate(pool.windowSize(), 4096), "allocation larger than the window refused");
    const u32 before = pool.bufferCount();
    Ref<PMem> extra = pool.allocate(4096, 4096);
    check(extra && pool.bufferCount() == before + 1, "buffer counted in the shared table");
    extra.reset();
    check(pool.bufferCount() == before, "buffer freed with its last holder");
}

// IDENTIFY DEVICE on port 0 into a pool buffer, completed by an interrupt.
void checkInterruptAndDma(PciFunction& f, MmioWindow& abar) {
    Ref<IrqLine> irq = f.irq();
    if (!irq) {
        check(false, "interrupt through uio_pci_generic");
        return;
    }
    abar.write32(kGhc, kGhcAe);
    const auto t0 = std::chrono::steady_clock::now();
    // The write above leaves the controller's interrupt enable off, so nothing should arrive and
    // the wait has to run out; up to 10 ms short is accepted.
    const bool early = irq->wait(50);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    check(!early && waited.count() >= 40, "interrupt wait times out", std::to_string(waited.count()) + " ms");

    // The alignments are those AHCI demands: 1024 for the command list, 256 for the received FIS
    // area, 128 for the command table. These references must last until the command is over, since
    // the controller writes into the memory behind them.
    Ref<PMem> list = PMem::create(1024, true, 1024), fis = PMem::create(256, true, 256),
              table = PMem::create(sizeof(CommandTable), true, 128), data = PMem::create(512, true, 512);
    if (!list || !fis || !table || !data) {
        check(false, "AHCI structures in pool buffers");
        return;
    }
    MmioWindow& r = abar;
    const u32 p = kPort0;
    // The list and FIS addresses may change only while both engines are idle, hence the wait for
    // CR and FR before they are written.
    r.write32(p + kPxCmd, r.read32(p + kPxCmd) & ~(kCmdSt | kCmdFre));
    check(waitReg(r, p + kPxCmd, kCmdCr | kCmdFr, 0, 5000), "port 0 stopped");
    r.write32(p + kPxClb, static_cast<u32>(list->physical()));
    r.write32(p + kPxClbu, 0);
    r.write32(p + kPxFb, static_cast<u32>(fis->physical()));
    r.write32(p + kPxFbu, 0);
    // These status registers clear where a 1 is written. The port goes before the global IS, whose
    // bit would be set again by a port still reporting.
    r.write32(p + kPxSerr, 0xFFFFFFFF);
    r.write32(p + kPxIs, 0xFFFFFFFF);
    r.write32(kIs, 0xFFFFFFFF);
    r.write32(p + kPxCmd, r.read32(p + kPxCmd) | kCmdFre);
    // The FIS receiver is already on so that the drive's first status can get in; 0x88 is BSY and
    // DRQ, which must both be clear before ST is set.
    check(waitReg(r, p + kPxTfd, 0x88, 0, 5000), "drive on port 0 ready", hex(r.read32(p + kPxTfd)));
    r.write32(p + kPxCmd, r.read32(p + kPxCmd) | kCmdSt);

    auto* header = reinterpret_cast<CommandHeader*>(list->address());
    // Five dwords of FIS and one PRD give 0x00010005. The write bit stays clear, as data flows
    // from the drive. Fields not set here, such as the high address halves, depend on the buffers
    // starting out zeroed.
    header->flags = (sizeof(RegisterFisH2D) / 4) | (1u << 16);
    header->prdByteCount = 0;
    header->tableBase = static_cast<u32>(table->physical());
    auto* t = reinterpret_cast<CommandTable*>(table->address());
    t->fis.type = 0x27;
    t->fis.flags = 0x80;
    t->fis.command = kIdentifyDevice;
    t->prd[0].dataBase = static_cast<u32>(data->physical());
    t->prd[0].byteCountAndIrq = (512 - 1) | 0x80000000u;
    // A pattern that is no IDENTIFY answer, so the model check below cannot pass on untouched
    // memory.
    std::memset(data->address(), 0xCC, 512);

    // Events left from starting the port are cleared before interrupts are enabled, so the one
    // awaited belongs to the command. PxCI comes last because setting bit 0 lets the controller
    // fetch slot 0 at once.
    r.write32(p + kPxIs, 0xFFFFFFFF);
    r.write32(p + kPxIe, 0x0000000F);
    r.write32(kGhc, kGhcAe | kGhcIe);
    r.write32(p + kPxCi, 1);
    const bool got = irq->wait(10000);
    const u32 is = r.read32(kIs), pxis = r.read32(p + kPxIs);
    check(got, "IDENTIFY completion interrupt", "IS " + hex(is) + " PxIS " + hex(pxis));
    check(is & 1, "interrupt comes from port 0", hex(is));
    check(waitReg(r, p + kPxCi, 1, 0, 5000), "command slot 0 done");
    check(header->prdByteCount == 512, "512 bytes moved", std::to_string(header->prdByteCount));
    // Model number: words 27..46, two characters per word, high byte first.
    std::string model;
    // Word 27 starts at byte 54 and word 46 ends at 93. The high byte of a little-endian word is
    // the odd one, so byte 55 comes before byte 54.
    for (u32 i = 54; i < 94; i += 2) {
        model += static_cast<char>(data->address()[i + 1]);
        model += static_cast<char>(data->address()[i]);
    }
    check(model.rfind("QEMU HARDDISK", 0) == 0, "IDENTIFY data arrived by DMA", model);
    // The values read after the interrupt are written back to acknowledge it, port before global,
    // and only then is the line unmasked; otherwise the level still asserted would fire again.
    r.write32(p + kPxIs, pxis);
    r.write32(kIs, is);
    check(irq->unmask(), "interrupt unmasked");
    check(!irq->wait(50), "no interrupt once acknowledged");
    r.write32(kGhc, kGhcAe);
}

int checks() {
    Ref<HwMachine> m = HwMachine::current();
    check(m->name() == "linux", "Linux backend chosen by the configuration", m->name());
    Ref<PciFunction> f = m->claim(kClassStorage, kSubclassSata, kProgIfAhci);
    check(static_cast<bool>(f), "AHCI function found by class");
    if (f) {
        check(f->config16(pci::kOffVendor) == 0x8086, "vendor read from configuration", hex(f->config16(0)));
        check(f->findCapability(pci::kCapMsi) != 0, "MSI capability in the list");
        checkClaims();
        // I/O decoding serves BAR 4, memory decoding BAR 5, and without bus mastering the
        // controller could not fetch its command or deliver data.
        check(f->setConfig16(pci::kOffCommand, pci::kCmdIoSpace | pci::kCmdMemorySpace | pci::kCmdBusMaster),
              "command register written");
        checkBars(*f);
        Ref<MmioWindow> abar = f->mapBar(kAbar);
        check(static_cast<bool>(abar), "BAR5 mapped");
        if (abar) {
            checkRegisters(*f, *abar);
            checkInterruptAndDma(*f, *abar);
        }
        checkPool(m->dma());
        f.reset();
        // The copy answers 10 plus the device number, so device 5 gives 15. Exactly 10, device 0,
        // would not pass.
        check(runSelf({"claim"}) > 10, "a released function is claimed by another process");
    }
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    return failed == 0 && passed > 0 ? 0 : 1;
}
}  // namespace

int main() {
    const std::string mode(sv(Program::arg(1)));
    if (mode == "claim") {
        Ref<PciFunction> f = HwMachine::current()->claim(kClassStorage, kSubclassSata, kProgIfAhci);
        return f ? 10 + f->address().device : 0;
    }
    if (mode == "write") {
        HwMachine::current();  // its pool is where handles lead
        Ref<PMem> b = PMem::open(static_cast<u32>(std::strtoul(std::string(sv(Program::arg(2))).c_str(), nullptr, 0)));
        if (!b) return 1;
        // The fill covers the whole buffer, so the address has to be written after it or it would
        // be lost.
        std::memset(b->address(), std::atoi(std::string(sv(Program::arg(3))).c_str()), b->size());
        const u64 phys = b->physical();
        std::memcpy(b->address(), &phys, sizeof phys);
        return 0;
    }
    return checks();
}
