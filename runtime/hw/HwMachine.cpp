/*
 * Holds the process's current machine and the device access logic that both backends share.
 * current() fills an empty slot from the configuration and install() replaces its content; both go
 * through adopt(), which switches the PMem source together with the machine. A driver then claims
 * a function by class and maps or reserves its BARs. Register and port accesses are range-checked
 * here before they reach a backend's virtual methods.
 */
#include "runtime/hw/HwMachine.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "runtime/hw/DmaPool.h"
#include "runtime/hw/HwLog.h"
#include "runtime/hw/LinuxMachine.h"
#include "runtime/hw/ModelMachine.h"
#include "runtime/hw/PciClaim.h"
#include "runtime/hw/PciDefs.h"
#include "runtime/io/RuntimeConfig.h"

namespace {
struct Current {
    std::mutex mutex;
    Ref<HwMachine> machine;
};
Current& slot() {
    static Current* c = new Current;  // never destroyed: drivers run until the process ends
    return *c;
}

// The machine's DMA pool as the source of PMem buffers.
class PoolSource : public PMemSource {
public:
    explicit PoolSource(Ref<HwMachine> machine) : machine_(std::move(machine)) {}
    Ref<PMem> createMem(u64 size, u64 align) override { return machine_->dma().allocate(size, align); }
    Ref<PMem> openMem(u32 handle) override { return machine_->dma().open(handle); }

private:
    Ref<HwMachine> machine_;
};

// Runs with the slot's mutex held, so nothing reached from here may call HwMachine::current(): the
// mutex is not recursive. A failed Linux backend and an unknown backend name both end in a model
// machine.
Ref<HwMachine> fromConfig() {
    const HwConfig& hw = RuntimeConfig::current()->hw();
    if (hw.backend == "linux") {
        if (Ref<HwMachine> m = LinuxMachine::create(hw.dmaBase, hw.dmaSize)) return m;
        hwLog("Linux hardware backend not available, using an empty model machine");
    } else if (hw.backend != "model") {
        hwLog("unknown hardware backend: ", hw.backend);
    }
    return ModelMachine::create("model");
}

// Callers hold c.mutex. A null machine clears the PMem source too, so PMem does not keep the old
// pool.
void adopt(Current& c, Ref<HwMachine> machine) {
    c.machine = std::move(machine);
    PMem::setSource(c.machine ? std::make_shared<PoolSource>(c.machine) : nullptr);
}
}  // namespace

std::string PciAddress::text() const {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04x:%02x:%02x.%x", domain, bus, device, function);
    return buf;
}

Ref<HwMachine> HwMachine::current() {
    Current& c = slot();
    std::lock_guard<std::mutex> g(c.mutex);
    if (!c.machine) adopt(c, fromConfig());
    return c.machine;
}

void HwMachine::install(Ref<HwMachine> machine) {
    Current& c = slot();
    std::lock_guard<std::mutex> g(c.mutex);
    adopt(c, std::move(machine));
}

Ref<PciFunction> HwMachine::claim(u8 classCode, u8 subclass, int progIf) {
    for (const PciAddress& a : functions()) {
        const u32 cls = classOf(a);
        if ((cls >> 16) != classCode || ((cls >> 8) & 0xFF) != subclass) continue;
        if (progIf >= 0 && (cls & 0xFF) != static_cast<u32>(progIf)) continue;
        // The lock comes before the open, so the function is opened under a claim already held. If
        // the open fails, this reference to the lock ends with the iteration and the search moves
        // on.
        Ref<PciClaim> lock = PciClaim::take(name(), a);
        if (!lock) continue;  // held by an earlier claim
        if (Ref<PciFunction> f = openClaimed(a, lock)) return f;
    }
    return nullptr;
}

namespace {
// Shifts out the bytes not read: 1 gives 0xFF, 2 gives 0xFFFF, 4 gives 0xFFFFFFFF.
u32 allOnes(u32 bytes) { return 0xFFFFFFFF >> (8 * (4 - bytes)); }
}  // namespace

u32 MmioWindow::checkedRead(u64 offset, u32 bytes) {
    // Testing offset first keeps size() - offset from wrapping. In a 0x1000-byte window, 4 bytes
    // at 0xFFE fail because 2 remain.
    if (offset <= size() && bytes <= size() - offset) return read(offset, bytes);
    hwLog("register read outside the mapped window at ", hwHex(base() + offset));
    return allOnes(bytes);
}

void MmioWindow::checkedWrite(u64 offset, u32 bytes, u32 value) {
    if (offset <= size() && bytes <= size() - offset) write(offset, bytes, value);
    else hwLog("register write outside the mapped window at ", hwHex(base() + offset));
}

bool PortRange::inside(u16 port, u32 bytes) const {
    // The last byte must fit too: with base 0x1F0 and 8 ports, 2 bytes at 0x1F6 pass (6 + 2 = 8)
    // and at 0x1F7 they do not.
    if (port >= base() && u32(port - base()) + bytes <= count()) return true;
    hwLog("access to an unreserved port ", hwHex(port));
    return false;
}

u32 PortRange::checkedIn(u16 port, u32 bytes) { return inside(port, bytes) ? in(port, bytes) : allOnes(bytes); }

void PortRange::checkedOut(u16 port, u32 bytes, u32 value) {
    if (inside(port, bytes)) out(port, bytes, value);
}

void PortRange::in16s(u16 port, u16* words, u32 count) {
    // One check covers the whole transfer, as the port number does not advance.
    if (inside(port, 2)) inWords(port, words, count);
    else std::fill(words, words + count, 0xFFFF);
}

void PortRange::out16s(u16 port, const u16* words, u32 count) {
    if (inside(port, 2)) outWords(port, words, count);
}

void PortRange::inWords(u16 port, u16* words, u32 count) {
    for (u32 i = 0; i < count; ++i) words[i] = static_cast<u16>(in(port, 2));
}

void PortRange::outWords(u16 port, const u16* words, u32 count) {
    for (u32 i = 0; i < count; ++i) out(port, 2, words[i]);
}

u32 PciFunction::checkedConfig(u32 offset, u32 bytes) {
    u32 v = 0;
    // An aligned access that starts inside the space also ends inside it, so checking the start is
    // enough; 4 bytes at 0xFE fail on alignment.
    if (offset % bytes || offset >= pci::kConfigSize || !readConfig(offset, bytes, v)) return allOnes(bytes);
    return v;
}

bool PciFunction::checkedSetConfig(u32 offset, u32 bytes, u32 value) {
    return offset % bytes == 0 && offset < pci::kConfigSize && writeConfig(offset, bytes, value);
}

PciBar PciFunction::bar(u32 index) { return sizeBar(index); }

PciBar PciFunction::sizeBar(u32 index) {
    PciBar bar;
    if (index >= pci::kBarCount) return bar;
    const u32 off = pci::kOffBar0 + 4 * index;
    if (isUpperHalf(index)) return bar;
    const u32 original = config32(off);
    const bool io = original & pci::kBarIoSpace;
    const bool is64 = !io && (original & pci::kBarMemTypeMask) == pci::kBarMem64 && index + 1 < pci::kBarCount;
    const u16 command = config16(pci::kOffCommand);
    // Decoding stays off while the register holds all ones.
    bool ok = setConfig16(pci::kOffCommand, command & ~(pci::kCmdIoSpace | pci::kCmdMemorySpace));
    // The write stands left of && ok so that it runs even after an earlier failure; the restoring
    // writes below rely on the same order.
    ok = setConfig32(off, 0xFFFFFFFF) && ok;
    const u32 lowMask = config32(off);
    ok = setConfig32(off, original) && ok;
    u32 highOriginal = 0, highMask = 0;
    if (is64) {
        highOriginal = config32(off + 4);
        ok = setConfig32(off + 4, 0xFFFFFFFF) && ok;
        highMask = config32(off + 4);
        ok = setConfig32(off + 4, highOriginal) && ok;
    }
    ok = setConfig16(pci::kOffCommand, command) && ok;
    if (!ok) {
        hwLog("BAR sizing failed for ", address().text());
        return bar;
    }
    // Address bits that read back as 0 give the size: a memory readback of 0xFFFFF000 becomes
    // 0xFFFFFFFFFFFFF000, and ~mask + 1 is 0x1000. An I/O BAR may leave its upper 16 bits at 0, so
    // they are set here; 0xFFE1 then yields 0x20 ports.
    u64 mask = io ? (lowMask & pci::kBarIoAddressMask) | 0xFFFF0000u : lowMask & pci::kBarMemAddressMask;
    if (is64) mask |= u64(highMask) << 32;
    else mask |= ~u64(0xFFFFFFFF);
    if (lowMask == 0 || (mask & 0xFFFFFFFF) == 0) return bar;  // not implemented
    bar.size = ~mask + 1;
    bar.kind = io ? BarKind::Io : (is64 ? BarKind::Mem64 : BarKind::Mem32);
    bar.base = io ? (original & pci::kBarIoAddressMask & 0xFFFF)
                  : ((u64(highOriginal) << 32) | (original & pci::kBarMemAddressMask));
    bar.prefetchable = !io && (original & pci::kBarPrefetchable);
    return bar;
}

bool PciFunction::isUpperHalf(u32 index) {
    // Walks up from BAR 0 because an upper half holds plain address bits that could pass for a
    // type. With a 64-bit BAR 0, index 1 gives true, while index 2 steps over register 1.
    for (u32 i = 0; i < index; ++i) {
        const u32 v = config32(pci::kOffBar0 + 4 * i);
        if (!(v & pci::kBarIoSpace) && (v & pci::kBarMemTypeMask) == pci::kBarMem64) {
            if (i + 1 == index) return true;
            ++i;
        }
    }
    return false;
}

u8 PciFunction::findCapability(u8 id) {
    if (!(config16(pci::kOffStatus) & pci::kStatusCapList)) return 0;
    // The low two bits of a list pointer are reserved and dropped. A failed read gives 0xFF, hence
    // 0xFC, and the step limit ends that walk.
    u8 at = config8(pci::kOffCapPtr) & 0xFC;
    // A list longer than the space can hold is a loop.
    for (u32 steps = 0; at >= pci::kCapFirstOffset && steps < 48; ++steps) {
        if (config8(at) == id) return at;
        at = config8(at + 1u) & 0xFC;
    }
    return 0;
}

Ref<MmioWindow> PciFunction::mapBar(u32 index) {
    const PciBar b = bar(index);
    if (b.kind != BarKind::Mem32 && b.kind != BarKind::Mem64) return nullptr;
    return machine()->mapMmio(b.base, b.size);
}

Ref<PortRange> PciFunction::reserveBar(u32 index) {
    const PciBar b = bar(index);
    // These bounds make both casts below lossless; 0x20 ports at 0xFFE0 end exactly at 0x10000 and
    // still pass.
    if (b.kind != BarKind::Io || b.size > 0x10000 || b.base + b.size > 0x10000) return nullptr;
    return machine()->reservePorts(static_cast<u16>(b.base), static_cast<u32>(b.size), true);
}
