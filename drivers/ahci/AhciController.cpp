/*
 * Brings an AHCI HBA up in a fixed order: PCI memory access and bus mastering first, then AE on
 * and interrupts off, then the ports, and last the interrupt enable. From then on one thread waits
 * for the IRQ line, or polls IS without one, and passes each set IS bit to the port of that
 * number. The callers of the ports wait on their own, so the thread merely wakes them.
 */
#include "drivers/ahci/AhciController.h"

#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"

using namespace ahci;

namespace {
constexpr u32 kPollCommand = 0x4006;
constexpr u16 kQuirkVendor = 0x197B;
constexpr u32 kIrqWaitMs = 50;  // how often the interrupt thread looks for its end
}  // namespace

// A 0x180-byte ABAR leaves 0x80 after the global registers and so holds one port; 0x1100 bytes
// hold 32. A window that ends within the global registers gives 0.
u32 AHCIController::portsInAbar(u64 abarBytes) noexcept {
    if (abarBytes <= kPortBase) return 0;
    const u64 fit = (abarBytes - kPortBase) / kPortStride;
    return fit * kPortStride > 0x1000 ? kMaxPorts : static_cast<u32>(std::min<u64>(fit, kMaxPorts));
}

bool AHCIController::needsQuirk(u16 vendor, u16 device) noexcept {
    if (vendor != kQuirkVendor || device < 0x2360) return false;
    const u32 d = device - 0x2360u;
    return d == 0 || d == 1 || d == 3 || d == 5 || d == 6;
}

Ref<AHCIController> AHCIController::create(Ref<PCISpace> space) {
    if (!space) return nullptr;
    Ref<PciFunction> f = space->function();
    if (!f->setConfig16(pci::kOffCommand, f->config16(pci::kOffCommand) | pci::kCmdIoSpace | pci::kCmdMemorySpace |
                                              pci::kCmdBusMaster))
        return nullptr;
    const u16 vendor = f->config16(pci::kOffVendor), device = f->config16(pci::kOffVendor + 2);
    const bool quirk = needsQuirk(vendor, device);
    if (quirk && (!f->setConfig32(0x40, 0x80C0A131) || !f->setConfig32(0x80, 0x01200000))) return nullptr;
    Ref<MmioWindow> abar = f->mapBar(kAbarIndex);
    if (!abar) return nullptr;
    Ref<AHCIController> c(new AHCIController(std::move(space), std::move(abar)));
    c->setGhc(c->ghc() | kGhcAe);
    Clock::sleepMs(10);
    c->setGhc(c->ghc() & ~kGhcIe);
    if (quirk) {
        c->setGhc(c->ghc() | kGhcHr);
        do {
            Clock::sleepMs(1000);
        } while (c->ghc() & kGhcHr);
        // An HBA reset puts GHC back to its defaults, so AE and IE have to be set up again.
        c->setGhc(c->ghc() | kGhcAe);
        c->setGhc(c->ghc() & ~kGhcIe);
    }
    if (!c->construct()) return nullptr;
    c->startPorts();
    return c;
}

bool AHCIController::construct() {
    maxPorts_ = portsInAbar(abar_->size());
    abar_->write32(offsetof(HbaRegisters, is), 0xFFFFFFFF);
    const u8 line = space_->function()->interruptLine();
    if (line >= 1 && line <= 15) irq_ = space_->function()->irq();
    started_ = Sem::create(0);
    return true;
}

void AHCIController::startPorts() {
    abar_->write32(offsetof(HbaRegisters, is), 0xFFFFFFFF);
    thread_ = Thd::spawn("ahci.irq", kInterruptPriority, Thd::kDefaultStack, Ref<Exec>(this));
    if (thread_) started_->wait();
    const u32 pi = abar_->read32(offsetof(HbaRegisters, pi));
    for (u32 i = 0; i < maxPorts_; ++i) {
        if (!(pi & (1u << i))) continue;
        Ref<AHCIPort> p = AHCIPort::create(abar_, i);
        if (!p) continue;
        // The port is kept twice: with PI 0x5, port 2 is ports_[1] for callers but byNumber_[2]
        // for its IS bit.
        byNumber_[i] = p;
        ports_.push_back(p);
        portMask_ |= 1u << i;
    }
    if (irq_) setGhc(ghc() | kGhcIe);
}

AHCIController::~AHCIController() { stopInterrupts(); }

void AHCIController::stopInterrupts() {
    if (!thread_) return;
    thread_->cancel();
    // A thread that joined itself would wait forever.
    if (Thd::current().get() != thread_.get()) thread_->join();
    thread_.reset();
}

u32 AHCIController::nextInterrupt() {
    while (!Thd::cancelled()) {
        if (irq_) {
            if (!irq_->wait(kIrqWaitMs)) continue;
        } else {
            (void)Sys::command(kPollCommand);
            Clock::sleepMs(1);
        }
        if (const u32 is = readIs()) return is;
        // With IS at 0 run() gets no value and would not unmask the line, so it is done here.
        if (irq_) (void)irq_->unmask();
    }
    return 0;
}

void AHCIController::run() {
    started_->post();
    while (const u32 is = nextInterrupt()) {
        for (u32 i = 0; i < maxPorts_; ++i) {
            if (!(is & (1u << i))) continue;
            if (byNumber_[i]) byNumber_[i]->onInterrupt();
            // The port comes first: it masks its pending causes, which would otherwise set this
            // bit again right after the clear.
            abar_->write32(offsetof(HbaRegisters, is), 1u << i);
        }
        if (irq_) (void)irq_->unmask();
    }
}

void AHCIController::switchOff() {
    setGhc(ghc() & ~kGhcAe);
    Clock::sleepMs(10);
    setGhc(ghc() & ~kGhcIe);
    Clock::sleepMs(10);
}
