/*
 * Keeps a device's configuration space as bytes beside a mask of the bits the bus may change.
 * Layout calls and BAR assignment store bytes directly, while bus writes go through the mask,
 * which makes BAR size probing work. BAR decoding, interrupts and DMA look at the command register
 * when they are used, so a change there takes effect without further bookkeeping. Until plugged()
 * supplies a machine, interrupt changes are only recorded and DMA is refused.
 */
#include "runtime/hw/DeviceModel.h"

#include <cstring>

#include "runtime/hw/HwLog.h"
#include "runtime/hw/ModelMachine.h"

DeviceModel::DeviceModel(u16 vendorId, u16 deviceId, u32 classWord) {
    auto put = [this](u32 off, u32 bytes, u32 v) {
        for (u32 i = 0; i < bytes; ++i) config_[off + i] = static_cast<u8>(v >> (8 * i));
    };
    put(pci::kOffVendor, 2, vendorId);
    put(pci::kOffVendor + 2, 2, deviceId);
    // The shift leaves revision 0 in the lowest byte: class word 0x010601 is stored as bytes 00 01
    // 06 01.
    put(pci::kOffRevision, 4, classWord << 8);
    setWritable(pci::kOffCommand, 2,
                pci::kCmdIoSpace | pci::kCmdMemorySpace | pci::kCmdBusMaster | pci::kCmdIntxDisable);
    setWritable(pci::kOffInterruptLine, 1, 0xFF);
}

// Replaces the mask of these bytes rather than adding to it; bytes past the end of the space are
// dropped.
void DeviceModel::setWritable(u32 offset, u32 bytes, u32 mask) {
    for (u32 i = 0; i < bytes && offset + i < pci::kConfigSize; ++i) writable_[offset + i] = static_cast<u8>(mask >> (8 * i));
}

void DeviceModel::setInterruptPin(u8 pin) { config_[pci::kOffInterruptPin] = pin; }

void DeviceModel::defineBar(u32 index, BarKind kind, u64 size, bool prefetchable) {
    // A size that is zero or not a power of two has no address mask, so the call is ignored and
    // the BAR stays absent.
    if (index >= pci::kBarCount || size == 0 || (size & (size - 1))) return;
    bars_[index] = PciBar{kind, 0, size, prefetchable};
    const u32 off = pci::kOffBar0 + 4 * index;
    // Address bits below the size stay read-only. For a 0x1000-byte memory BAR, writing all ones
    // reads back 0xFFFFF000 plus the flag bits, from which the size is found.
    const u64 mask = ~(size - 1);
    if (kind == BarKind::Io) {
        config_[off] = pci::kBarIoSpace;
        setWritable(off, 4, static_cast<u32>(mask) & pci::kBarIoAddressMask & 0xFFFF);
    } else {
        config_[off] = static_cast<u8>((kind == BarKind::Mem64 ? pci::kBarMem64 : 0) |
                                       (prefetchable ? pci::kBarPrefetchable : 0));
        setWritable(off, 4, static_cast<u32>(mask) & pci::kBarMemAddressMask);
        // A 64-bit BAR also takes the next register for its upper address half, so the model must
        // not define a BAR at index + 1.
        if (kind == BarKind::Mem64 && index + 1 < pci::kBarCount) setWritable(off + 4, 4, static_cast<u32>(mask >> 32));
    }
}

u8 DeviceModel::addCapability(u8 id, std::initializer_list<u8> body) {
    const u32 at = nextCap_;
    if (at + 2 + body.size() > pci::kConfigSize) return 0;
    config_[at] = id;
    config_[at + 1] = 0;
    u32 i = at + 2;
    for (u8 b : body) config_[i++] = b;
    // Links the new entry from the previous one, or from the capability pointer if it is the
    // first, so the list keeps the order of the calls.
    if (lastCap_) config_[lastCap_ + 1] = static_cast<u8>(at);
    else config_[pci::kOffCapPtr] = static_cast<u8>(at);
    config_[pci::kOffStatus] |= pci::kStatusCapList;
    lastCap_ = static_cast<u8>(at);
    // Capabilities start on 4-byte boundaries: one at 0x40 with a 3-byte body ends at 0x45, and
    // the next goes to 0x48.
    nextCap_ = static_cast<u8>((i + 3) & ~3u);
    return static_cast<u8>(at);
}

u32 DeviceModel::configRead(u32 offset, u32 bytes) const {
    // Reads outside the space give all ones in the access width, 0xFFFF for two bytes.
    if (offset >= pci::kConfigSize || bytes > pci::kConfigSize - offset) return 0xFFFFFFFF >> (8 * (4 - bytes));
    u32 v = 0;
    for (u32 i = 0; i < bytes; ++i) v |= u32(config_[offset + i]) << (8 * i);
    return v;
}

void DeviceModel::configWrite(u32 offset, u32 bytes, u32 value) {
    if (offset >= pci::kConfigSize || bytes > pci::kConfigSize - offset) return;
    for (u32 i = 0; i < bytes; ++i) {
        const u8 m = writable_[offset + i], b = static_cast<u8>(value >> (8 * i));
        config_[offset + i] = static_cast<u8>((config_[offset + i] & ~m) | (b & m));
    }
    // The write may have changed the interrupt-disable bit, so a pending interrupt has to be
    // raised or lowered now.
    if (offset < pci::kOffCommand + 2 && offset + bytes > pci::kOffCommand) updateIrq();
}

PciBar DeviceModel::decodedBar(u32 index) const {
    if (index >= pci::kBarCount || bars_[index].kind == BarKind::None) return {};
    PciBar b = bars_[index];
    const u16 cmd = command();
    if (b.kind == BarKind::Io ? !(cmd & pci::kCmdIoSpace) : !(cmd & pci::kCmdMemorySpace)) return {};
    // The base comes from the registers, not from bars_, so it follows the latest bus write.
    const u32 off = pci::kOffBar0 + 4 * index;
    const u32 low = configRead(off, 4);
    if (b.kind == BarKind::Io) b.base = low & pci::kBarIoAddressMask;
    else b.base = (low & pci::kBarMemAddressMask) | (b.kind == BarKind::Mem64 ? u64(configRead(off + 4, 4)) << 32 : 0);
    return b;
}

void DeviceModel::assignBar(u32 index, u64 base) {
    const u32 off = pci::kOffBar0 + 4 * index;
    const u32 flags = configRead(off, 4) & (bars_[index].kind == BarKind::Io ? 0x3u : 0xFu);
    // Collects the writable address bits, so that a base which is not a multiple of the size is
    // rounded down: 0x12345678 becomes 0x12345000 for a 0x1000-byte BAR.
    const u32 keep = writable_[off] | writable_[off + 1] << 8 | writable_[off + 2] << 16 | u32(writable_[off + 3]) << 24;
    const u32 low = static_cast<u32>(base) & keep;
    for (u32 i = 0; i < 4; ++i) config_[off + i] = static_cast<u8>((low | flags) >> (8 * i));
    if (bars_[index].kind == BarKind::Mem64)
        for (u32 i = 0; i < 4; ++i) config_[off + 4 + i] = static_cast<u8>((base >> 32) >> (8 * i));
}

void DeviceModel::plugged(ModelMachine* machine, u8 irqLine) {
    machine_ = machine;
    config_[pci::kOffInterruptLine] = irqLine;
}

u32 DeviceModel::regRead(u32, u64, u32 bytes) { return 0xFFFFFFFF >> (8 * (4 - bytes)); }
void DeviceModel::regWrite(u32, u64, u32, u32) {}

bool DeviceModel::decodesFixedPort(u64, u32&, u64&) const { return false; }

// Unlike setIrq, this neither obeys the interrupt-disable bit nor touches the status register.
void DeviceModel::setFixedIrq(u32 line, bool asserted) {
    if (machine_) machine_->setLine(line, this, asserted);
}

void DeviceModel::setIrq(bool asserted) {
    asserted_ = asserted;
    updateIrq();
}

void DeviceModel::updateIrq() {
    // The disable bit holds back only the line. The status bit still shows the device's request,
    // and the request is kept in asserted_ so that clearing the bit raises the line.
    const bool raised = asserted_ && !(command() & pci::kCmdIntxDisable);
    if (asserted_) config_[pci::kOffStatus] |= pci::kStatusIntx;
    else config_[pci::kOffStatus] &= static_cast<u8>(~pci::kStatusIntx);
    if (machine_) machine_->setLine(config_[pci::kOffInterruptLine], this, raised);
}

bool DeviceModel::dmaRead(u64 physical, void* out, u64 bytes) {
    if (!machine_ || !(command() & pci::kCmdBusMaster)) {
        hwLog("DMA without bus mastering refused");
        return false;
    }
    return machine_->dma(physical, out, bytes, false);
}

bool DeviceModel::dmaWrite(u64 physical, const void* in, u64 bytes) {
    if (!machine_ || !(command() & pci::kCmdBusMaster)) {
        hwLog("DMA without bus mastering refused");
        return false;
    }
    // The machine's single DMA entry serves both directions through a non-const pointer, hence the
    // cast.
    return machine_->dma(physical, const_cast<void*>(in), bytes, true);
}
