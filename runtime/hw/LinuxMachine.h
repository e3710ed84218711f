#pragma once
// The host's PCI bus from Linux user space (root only):
//   - configuration space through sysfs "config", BARs from "resource", memory BARs
//     mapped through "resourceN";
//   - I/O ports through ioperm (ports below 0x400) or iopl;
//   - a function's interrupt through uio_pci_generic, bound to the function when it is
//     first asked for (read /dev/uioN to wait; unmasked through the command register,
//     as that driver offers no unmask of its own);
//   - DMA memory from a window of physical memory reserved at boot (kernel argument
//     memmap=<size>$<base>), mapped through /dev/mem.
// I/O permissions belong to the thread that reserves them and to threads it creates
// afterwards: reserve ports before starting the threads that use them.
#include <mutex>
#include <string>
#include <vector>

#include "runtime/hw/DmaPool.h"
#include "runtime/hw/HwMachine.h"

// Where the backend finds the PCI bus and physical memory; tests point them at files.
struct LinuxHwPaths {
    std::string pci = "/sys/bus/pci";  // holds devices/ and drivers_probe
    std::string memory = "/dev/mem";
};

class QRT_API LinuxMachine : public HwMachine {
public:
    // Null (with a log line) when there is no PCI bus in sysfs or the DMA window cannot
    // be mapped.
    static Ref<LinuxMachine> create(u64 dmaBase, u64 dmaSize, const LinuxHwPaths& paths = {});

    std::vector<PciAddress> functions() override;
    u32 classOf(const PciAddress& address) override;
    Ref<MmioWindow> mapMmio(u64 physical, u64 size) override;
    Ref<PortRange> reservePorts(u16 base, u32 count, bool exclusive) override;
    Ref<IrqLine> reserveIrq(u32 line, bool shared) override;
    DmaPool& dma() override { return *pool_; }
    std::string name() const override { return "linux"; }

    // The sysfs folder of a function.
    std::string deviceDir(const PciAddress& address) const;
    // A function's BARs as sysfs "resource" states them.
    PciBar resourceBar(const PciAddress& address, u32 index) const;
    // Opens the function's interrupt (binding uio_pci_generic when needed).
    Ref<IrqLine> openUio(const PciAddress& address, u32 line);

    // Called by claimed functions as they come and go: interrupt lines are found
    // through them.
    void noteClaimed(const PciAddress& address, u8 line, bool held);

protected:
    Ref<PciFunction> openClaimed(const PciAddress& address, Ref<Object> claimLock) override;

private:
    LinuxMachine(Ref<DmaPool> pool, LinuxHwPaths paths) : pool_(std::move(pool)), paths_(std::move(paths)) {}
    Ref<DmaPool> pool_;
    const LinuxHwPaths paths_;
    std::mutex mutex_;
    std::vector<std::pair<PciAddress, u8>> claimed_;
};
