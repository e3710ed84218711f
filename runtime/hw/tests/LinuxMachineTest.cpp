// The Linux backend over a made-up sysfs tree and memory file: functions, classes,
// claims, configuration, BARs from "resource", registers through "resourceN" and the
// DMA window. The real thing runs in the QEMU suite.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "runtime/hw/LinuxMachine.h"
#include "runtime/hw/PciDefs.h"
#include "runtime/ipc/tests/IpcFixture.h"
#include "runtime/testkit/HostFiles.h"

namespace {
// A directory tree and a plain file take the place of sysfs and physical memory, so the backend
// runs without devices. SetUp writes two functions, a storage controller and a network card,
// before creating the machine over them. The tests then compare what the machine reports with the
// bytes written, and read the files back to see that its writes arrive. The DMA window is the
// second MiB of the memory file.
constexpr u64 kDmaBase = 0x100000, kDmaSize = 0x100000;

using testkit::readFileBytes;
using testkit::writeFile;

// Copies the bytes so that any offset works, aligned or not, in the host's little-endian order,
// which is also that of configuration space. The caller keeps off plus the value's size within
// cfg.
template <class T>
void put(std::vector<u8>& cfg, u32 off, T v) {
    std::memcpy(&cfg[off], &v, sizeof v);
}

// One line of "resource" for an unused BAR: start, end and flags. The line's position is the BAR
// number, so empty BARs need their lines too.
const char* kZeros = "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
}  // namespace

class LinuxBackendTest : public IpcTest {
protected:
    void SetUp() override {
        IpcTest::SetUp();
        paths_.pci = file("pci");
        paths_.memory = file("mem");
        mkdir(paths_.pci.c_str(), 0700);
        mkdir((paths_.pci + "/devices").c_str(), 0700);
        // A directory whose name is no PCI address, which the listing must pass over.
        mkdir((paths_.pci + "/devices/not-a-function").c_str(), 0700);
        // Bit 0 of 0xC041 marks an I/O BAR at 0xC040, and the range up to 0xC05F makes it 0x20
        // bytes. BAR 5 runs from 0xFEBF1000 to 0xFEBF1FFF, 0x1000 bytes.
        ahci_ = addFunction("0000:00:05.0", 0x010601, 0x8086, 0x2922,
                            {{4, 0xC041}, {5, 0xFEBF1000}},
                            std::string(kZeros) + kZeros + kZeros + kZeros +
                                "0x000000000000c040 0x000000000000c05f 0x0000000000040101\n"
                                "0x00000000febf1000 0x00000000febf1fff 0x0000000000040200\n");
        // The low bits 0xC mean 64-bit and prefetchable, so BAR 1 is the upper half of this
        // address and has no range of its own.
        addFunction("0000:00:06.0", 0x020000, 0x8086, 0x100E, {{0, 0xFE00000C}},
                    std::string("0x00000000fe000000 0x00000000fe003fff 0x000000000014220c\n") + kZeros);
        // As long as BAR 5 in the resource line, with a known value at 0x10 that the mapping test
        // reads in two ways.
        std::vector<u8> regs(0x1000);
        put<u32>(regs, 0x10, 0x00010000);
        ASSERT_TRUE(writeFile(ahci_ + "/resource5", regs));
        // The file has to reach the end of the window, 0x200000, for the window to be mapped from
        // it.
        ASSERT_TRUE(testkit::makeSparseFile(paths_.memory, kDmaBase + kDmaSize));
        machine_ = LinuxMachine::create(kDmaBase, kDmaSize, paths_);
        ASSERT_TRUE(machine_);
    }

    std::string addFunction(const std::string& name, u32 classWord, u16 vendor, u16 device,
                            std::vector<std::pair<u32, u32>> bars, const std::string& resource) {
        const std::string dir = paths_.pci + "/devices/" + name;
        mkdir(dir.c_str(), 0700);
        std::vector<u8> cfg(pci::kConfigSize);
        put<u16>(cfg, pci::kOffVendor, vendor);
        put<u16>(cfg, pci::kOffVendor + 2, device);
        // The class fills the upper three bytes above the revision: 0x010601 becomes 0x01060100,
        // revision 0.
        put<u32>(cfg, pci::kOffRevision, classWord << 8);
        // Says that a capability list exists. The pointer leads to 0x80, where the MSI entry's
        // next pointer is left at zero and ends the list.
        put<u16>(cfg, pci::kOffStatus, pci::kStatusCapList);
        for (auto [i, v] : bars) put<u32>(cfg, pci::kOffBar0 + 4 * i, v);
        put<u8>(cfg, pci::kOffCapPtr, 0x80);
        put<u8>(cfg, 0x80, pci::kCapMsi);
        put<u8>(cfg, pci::kOffInterruptLine, 11);
        EXPECT_TRUE(writeFile(dir + "/config", cfg));
        char cls[16];
        std::snprintf(cls, sizeof cls, "0x%06x\n", classWord);
        EXPECT_TRUE(writeFile(dir + "/class", cls));
        EXPECT_TRUE(writeFile(dir + "/resource", resource));
        return dir;
    }

    LinuxHwPaths paths_;
    std::string ahci_;
    Ref<LinuxMachine> machine_;
};

TEST_F(LinuxBackendTest, FindsClaimsAndReadsFunctionsFromSysfs) {
    const std::vector<PciAddress> all = machine_->functions();
    ASSERT_EQ(all.size(), 2u) << "names that are no address are skipped";
    EXPECT_EQ(all[0].text(), "0000:00:05.0");
    EXPECT_EQ(machine_->classOf(all[1]), 0x020000u);
    Ref<PciFunction> f = machine_->claim(0x01, 0x06, 0x01);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->address(), all[0]);
    EXPECT_FALSE(machine_->claim(0x01, 0x06)) << "held";
    EXPECT_EQ(f->config16(pci::kOffVendor), 0x8086);
    EXPECT_EQ(f->findCapability(pci::kCapMsi), 0x80);
    EXPECT_EQ(f->interruptLine(), 11);
    ASSERT_TRUE(f->setConfig16(pci::kOffCommand, pci::kCmdMemorySpace | pci::kCmdBusMaster));
    // Reads the file itself, to show that the write went through to configuration space. Both bits
    // fit in the low byte of the register.
    EXPECT_EQ(readFileBytes(ahci_ + "/config")[pci::kOffCommand], pci::kCmdMemorySpace | pci::kCmdBusMaster);
    EXPECT_FALSE(f->setConfig16(pci::kOffCommand + 1, 0)) << "unaligned";
}

TEST_F(LinuxBackendTest, BarsComeFromResourceAndMapThroughResourceN) {
    Ref<PciFunction> ahci = machine_->claim(0x01, 0x06);
    Ref<PciFunction> nic = machine_->claim(0x02, 0x00);
    ASSERT_TRUE(ahci && nic);
    struct Case {
        Ref<PciFunction> f;
        u32 index;
        BarKind kind;
        u64 base, size;
        bool prefetchable;
    } cases[] = {
        {ahci, 0, BarKind::None, 0, 0, false},
        {ahci, 4, BarKind::Io, 0xC040, 0x20, false},
        {ahci, 5, BarKind::Mem32, 0xFEBF1000, 0x1000, false},
        {ahci, 6, BarKind::None, 0, 0, false},
        {nic, 0, BarKind::Mem64, 0xFE000000, 0x4000, true},
        {nic, 1, BarKind::None, 0, 0, false},  // its upper half
    };
    for (const Case& c : cases) {
        const PciBar b = c.f->bar(c.index);
        EXPECT_EQ(b.kind, c.kind) << c.index;
        EXPECT_EQ(b.base, c.base) << c.index;
        EXPECT_EQ(b.size, c.size) << c.index;
        EXPECT_EQ(b.prefetchable, c.prefetchable) << c.index;
    }
    Ref<MmioWindow> regs = ahci->mapBar(5);
    ASSERT_TRUE(regs);
    EXPECT_EQ(regs->read32(0x10), 0x00010000u);
    regs->write32(0x04, 0x80000002);
    u32 written = 0;
    // The register write must be visible to an ordinary read of the file, which takes a shared
    // mapping. The temporary vector lives until the copy is done.
    std::memcpy(&written, readFileBytes(ahci_ + "/resource5").data() + 4, 4);
    EXPECT_EQ(written, 0x80000002u);
    // 0x10 bytes into BAR 5, so offset 0 of this window is the version value again.
    Ref<MmioWindow> inner = machine_->mapMmio(0xFEBF1010, 4);
    ASSERT_TRUE(inner) << "a window inside a BAR, off a page boundary";
    EXPECT_EQ(inner->read32(0), 0x00010000u);
    // 0xFEBF1800 plus 0x1000 ends at 0xFEBF2800, past the BAR's last byte 0xFEBF1FFF, though the
    // start lies inside.
    EXPECT_FALSE(machine_->mapMmio(0xFEBF1800, 0x1000)) << "runs past the BAR";
    EXPECT_FALSE(machine_->mapMmio(0xFD000000, 4)) << "no BAR there";
}

TEST_F(LinuxBackendTest, DmaWindowAndInterruptRefusals) {
    Ref<PMem> b = machine_->dma().allocate(0x1000, 0x1000);
    ASSERT_TRUE(b);
    EXPECT_GE(b->physical(), kDmaBase);
    EXPECT_LE(b->physical() + b->size(), kDmaBase + kDmaSize);
    EXPECT_FALSE(machine_->reserveIrq(11, true)) << "no claimed function uses the line";
    Ref<PciFunction> f = machine_->claim(0x01, 0x06);
    ASSERT_TRUE(f);
    // The link leads nowhere in this tree, so its presence alone has to make the function count as
    // driven.
    ASSERT_EQ(symlink("../../drivers/ahci", (ahci_ + "/driver").c_str()), 0);
    EXPECT_FALSE(f->irq()) << "a function a kernel driver holds is left to it";
    EXPECT_FALSE(LinuxMachine::create(kDmaBase, 0, paths_)) << "no DMA window";
    EXPECT_FALSE(LinuxMachine::create(kDmaBase + 1, kDmaSize, paths_)) << "window not page-aligned";
}
