// The hardware interface on the model backend: a toy device found by class, read and
// written through its BARs, interrupting and doing DMA; BAR sizing and capabilities.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "runtime/core/Clock.h"
#include "runtime/hw/IOPort.h"
#include "runtime/hw/PCISpace.h"
#include "runtime/hw/VMem.h"
#include "runtime/hw/tests/HwFixture.h"

// Drives a toy PCI device through the function claimed from the fixture's machine_ and compares
// the answers with the toy's constants. Each test plugs its devices first and then claims by
// class; registers answer once enable() or a direct command register write has turned decoding on.
// Traffic then goes through windows and port ranges made from the BARs, and DMA completion comes
// back through the interrupt line. The last test repeats the register and port access through
// PCISpace, VMem and IOPort.
TEST_F(HwTest, ToyFoundByClassAnswersThroughItsBars) {
    plugOther();
    const PciAddress toyAt = plugToy();
    Ref<PciFunction> f = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->address(), toyAt);
    EXPECT_EQ(f->config16(pci::kOffVendor), toy::kVendor);
    EXPECT_EQ(f->config16(pci::kOffVendor + 2), toy::kDevice);
    EXPECT_EQ(f->interruptLine(), 11);
    EXPECT_FALSE(machine_->claim(toy::kClass, toy::kSubclass, 0x01)) << "programming interface must match";

    // Decoding is off until the command register turns it on.
    Ref<MmioWindow> regs = f->mapBar(toy::kRegBar);
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->read32(toy::kRegId), 0xFFFFFFFFu);
    enable(f);
    EXPECT_EQ(regs->read32(toy::kRegId), toy::kIdValue);
    regs->write32(toy::kRegScratch, 0xA5A50F0F);
    EXPECT_EQ(regs->read32(toy::kRegScratch), 0xA5A50F0Fu);
    EXPECT_EQ(regs->read32(regs->size()), 0xFFFFFFFFu) << "outside the window";

    Ref<MmioWindow> ram = f->mapBar(toy::kRamBar);
    ASSERT_TRUE(ram);
    // 0x3FFE is the last 16-bit slot: 0x3FFE + 2 = 0x4000, the RAM's size, so the toy's bound
    // check just passes.
    ram->write16(0x3FFE, 0xBEEF);
    EXPECT_EQ(ram->read16(0x3FFE), 0xBEEF);

    Ref<PortRange> ports = f->reserveBar(toy::kIoBar);
    ASSERT_TRUE(ports);
    EXPECT_FALSE(machine_->reservePorts(ports->base(), 4, true)) << "ports already held";
    const u16 base = ports->base();
    ports->out32(base + toy::kPortScratch, 0x12345678);
    EXPECT_EQ(ports->in8(base + toy::kPortScratch), 0x78);
    u16 words[4] = {};
    // All four reads hit the same port, whose counter steps after each read, giving 0, 1, 2, 3.
    // The array starts zeroed, so it is words[3] that proves the reads happened.
    ports->in16s(base + toy::kPortData, words, 4);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[3], 3);
    EXPECT_EQ(ports->in8(base + toy::kIoSize), 0xFF) << "past the reserved range";
}

TEST_F(HwTest, ToyInterruptsAndMovesDataByDma) {
    plugToy();
    Ref<PciFunction> f = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(f);
    enable(f);
    Ref<MmioWindow> regs = f->mapBar(toy::kRegBar);
    Ref<IrqLine> irq = f->irq();
    ASSERT_TRUE(regs && irq);
    // The installed machine's pool is where PMem buffers come from.
    Ref<PMem> buf = PMem::create(0x2000, true, 0x10000);
    ASSERT_TRUE(buf);
    EXPECT_EQ(buf->physical() % 0x10000, 0u);
    // The toy's address register holds 32 bits, so the buffer must end below 4 GiB or the cast
    // below would cut its address.
    EXPECT_LT(buf->physical() + buf->size(), u64(1) << 32);

    regs->write32(toy::kRegIntEnable, 1);
    // Fill byte, address and length go in before the control write, since that write starts the
    // transfer with whatever they hold.
    regs->write32(toy::kRegFill, 0x40);
    regs->write32(toy::kRegDmaAddress, static_cast<u32>(buf->physical() + 0x100));
    regs->write32(toy::kRegDmaLength, 0x200);
    // Another thread waits, as a driver's interrupt thread does.
    bool got = false;
    std::thread waiter([&] { got = irq->wait(kPatience); });
    regs->write32(toy::kRegControl, toy::kCtlFill);
    // got is written by the other thread, so it may be read only after the join.
    waiter.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(regs->read32(toy::kRegStatus), toy::kStDone);
    EXPECT_TRUE(f->config16(pci::kOffStatus) & pci::kStatusIntx);
    // The fill covers 0x200 bytes from 0x100, so 0x100 to 0x2FF change and the neighbours 0xFF and
    // 0x300 stay zero. The last byte is 0x40 + 0x1FF = 0x23F, cut to 0x3F.
    EXPECT_EQ(buf->address()[0xFF], 0);
    EXPECT_EQ(buf->address()[0x100], 0x40);
    EXPECT_EQ(buf->address()[0x2FF], static_cast<u8>(0x40 + 0x1FF));
    EXPECT_EQ(buf->address()[0x300], 0);

    // Writing the set bit back clears it and drops the line. This comes before unmask() because
    // INTx is level-triggered: a line still raised would interrupt again at once.
    regs->write32(toy::kRegStatus, toy::kStDone);
    EXPECT_FALSE(f->config16(pci::kOffStatus) & pci::kStatusIntx);
    ASSERT_TRUE(irq->unmask());
    std::memset(buf->address(), 1, 0x80);
    regs->write32(toy::kRegDmaAddress, static_cast<u32>(buf->physical()));
    regs->write32(toy::kRegDmaLength, 0x80);
    regs->write32(toy::kRegControl, toy::kCtlSum);
    EXPECT_TRUE(irq->wait(kPatience));
    EXPECT_EQ(regs->read32(toy::kRegResult), 0x80u);
}

TEST_F(HwTest, BarSizingFindsKindBaseAndSizeAndRestoresTheRegisters) {
    plugOther();
    plugToy();
    Ref<PciFunction> f = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(f);
    enable(f);
    u32 before[pci::kBarCount];
    // Sizing a BAR overwrites its register for a moment, so the raw values and the command
    // register are kept to compare after the probing.
    for (u32 i = 0; i < pci::kBarCount; ++i) before[i] = f->config32(pci::kOffBar0 + 4 * i);
    const u16 command = f->config16(pci::kOffCommand);
    struct Case {
        u32 index;
        BarKind kind;
        u64 size;
        bool prefetchable;
    } cases[] = {
        {toy::kIoBar, BarKind::Io, toy::kIoSize, false},
        {toy::kRegBar, BarKind::Mem32, toy::kRegSize, false},
        {toy::kRamBar, BarKind::Mem64, toy::kRamSize, true},
        {3, BarKind::None, 0, false},  // upper half of the 64-bit BAR
        {4, BarKind::None, 0, false},
        {5, BarKind::None, 0, false},
        {6, BarKind::None, 0, false},  // no such register
    };
    for (const Case& c : cases) {
        const PciBar b = f->bar(c.index);
        EXPECT_EQ(b.kind, c.kind) << "BAR " << c.index;
        EXPECT_EQ(b.size, c.size) << "BAR " << c.index;
        EXPECT_EQ(b.prefetchable, c.prefetchable) << "BAR " << c.index;
        if (c.size) {
            EXPECT_EQ(b.base % c.size, 0u) << "BAR " << c.index << " aligned to its size";
        }
    }
    // The low bits of a BAR are flags, not address: two in an I/O BAR, four in a memory BAR.
    EXPECT_EQ(f->bar(toy::kIoBar).base, before[toy::kIoBar] & ~3u);
    EXPECT_EQ(f->bar(toy::kRegBar).base, before[toy::kRegBar] & ~0xFu);
    for (u32 i = 0; i < pci::kBarCount; ++i) EXPECT_EQ(f->config32(pci::kOffBar0 + 4 * i), before[i]) << i;
    EXPECT_EQ(f->config16(pci::kOffCommand), command);
    // The two devices' BARs never overlap.
    Ref<PciFunction> other = machine_->claim(0x01, 0x06);
    ASSERT_TRUE(other);
    const PciBar a = f->bar(toy::kRegBar), o = other->bar(5);
    EXPECT_TRUE(a.base + a.size <= o.base || o.base + o.size <= a.base);
}

namespace {
// A device whose capability list points back at itself.
class LoopDevice : public DeviceModel {
public:
    // The class code 0x088000 equals the toy's class, subclass and interface, so the same claim
    // finds both devices. The byte after a capability's ID is the offset of the next one; it is
    // made writable, then set to the capability's own offset.
    LoopDevice() : DeviceModel(0x1D0F, 0x7071, 0x088000) {
        const u8 at = addCapability(pci::kCapPowerManagement, {0, 0});
        setWritable(at + 1u, 1, 0xFF);
        configWrite(at + 1u, 1, at);
    }
};
}  // namespace

TEST_F(HwTest, CapabilityListIsWalkedAndLoopsEnd) {
    plugToy();
    machine_->plug(Ref<DeviceModel>(new LoopDevice), 0);
    Ref<PciFunction> f = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->findCapability(pci::kCapPowerManagement), pci::kCapFirstOffset);
    const u8 msi = f->findCapability(pci::kCapMsi);
    EXPECT_GT(msi, pci::kCapFirstOffset);
    EXPECT_EQ(msi % 4, 0);
    EXPECT_EQ(f->findCapability(0x10), 0);
    // The toy is already held by f, so the same class now gives the loop device. Its list never
    // reaches a zero pointer and has no MSI entry, so the search must stop by itself and report 0.
    Ref<PciFunction> loop = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->findCapability(pci::kCapMsi), 0);
}

TEST_F(HwTest, ConfigurationWritesKeepReadOnlyBits) {
    plugToy();
    Ref<PciFunction> f = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(f);
    // A write to read-only bits still reports success; the bits just keep their value.
    EXPECT_TRUE(f->setConfig32(pci::kOffVendor, 0));
    EXPECT_EQ(f->config16(pci::kOffVendor), toy::kVendor);
    EXPECT_TRUE(f->setConfig8(pci::kOffInterruptLine, 5));
    EXPECT_EQ(f->interruptLine(), 5);
    EXPECT_FALSE(f->setConfig32(2, 0)) << "unaligned";
    EXPECT_EQ(f->config32(3), 0xFFFFFFFFu);
    EXPECT_EQ(f->config8(pci::kConfigSize), 0xFF);
}

TEST_F(HwTest, DriverWrappersReachTheCurrentMachine) {
    plugToy();
    Ref<PCISpace> space = PCISpace::create(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(space);
    ASSERT_TRUE(space->write16(pci::kOffCommand, pci::kCmdIoSpace | pci::kCmdMemorySpace));
    Ref<PCIHeader> header = PCIHeader::create(space);
    ASSERT_TRUE(header);

    const PciBar regBar = header->bar(toy::kRegBar);
    Ref<VMem> regs = VMem::map(regBar.base, regBar.size);
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->read32(toy::kRegId), toy::kIdValue);
    regs->write32(toy::kRegScratch, 7);
    // This mapping starts at the scratch register, so its offset 0 is the register that just
    // received 7.
    Ref<VMem> readOnly = VMem::map(regBar.base + toy::kRegScratch, 4, false);
    ASSERT_TRUE(readOnly);
    readOnly->write32(0, 9);
    EXPECT_EQ(readOnly->read32(0), 7u) << "a read-only mapping writes nothing";

    const u16 ioBase = static_cast<u16>(header->bar(toy::kIoBar).base);
    Ref<IOPort> ports = IOPort::res(ioBase, true, toy::kIoSize);
    ASSERT_TRUE(ports);
    EXPECT_FALSE(IOPort::res(ioBase + 4, true, 4)) << "overlaps an exclusive range";
    ports->out16(ioBase + toy::kPortScratch, 0x1234);
    EXPECT_EQ(ports->in16(ioBase + toy::kPortScratch), 0x1234);
    // After unres() the object can still be called but reads all ones, and the range refused above
    // can be reserved.
    ports->unres();
    EXPECT_EQ(ports->in16(ioBase + toy::kPortScratch), 0xFFFF);
    EXPECT_TRUE(IOPort::res(ioBase + 4, true, 4)) << "free once given back";
}
