/*
 * Claims a PCI function by class for a driver and takes a snapshot of its header and BARs.
 */
#include "runtime/hw/PCISpace.h"

Ref<PCISpace> PCISpace::create(u8 classCode, u8 subclass, int progIf) {
    Ref<PciFunction> f = HwMachine::current()->claim(classCode, subclass, progIf);
    return f ? Ref<PCISpace>(new PCISpace(std::move(f))) : nullptr;
}

Ref<PCIHeader> PCIHeader::create(const Ref<PCISpace>& space) {
    if (!space) return nullptr;
    Ref<PCIHeader> h(new PCIHeader);
    auto* words = reinterpret_cast<u32*>(&h->header_);
    // Sixteen dword reads fill the 64 bytes; later changes in the device do not show here.
    for (u32 i = 0; i < sizeof(pci::ConfigHeader) / 4; ++i) words[i] = space->read32(4 * i);
    for (u32 i = 0; i < pci::kBarCount; ++i) h->bars_[i] = space->function()->bar(i);
    return h;
}
