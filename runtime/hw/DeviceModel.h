#pragma once
// The base of every device model on a model machine's PCI bus: a configuration space
// with writable bits per byte (so BAR sizing works as on hardware), a capability list,
// register handlers for its BARs, its interrupt and bounds-checked DMA.
#include <initializer_list>

#include "runtime/core/Object.h"
#include "runtime/hw/HwMachine.h"
#include "runtime/hw/PciDefs.h"

class ModelMachine;

class QRT_API DeviceModel : public virtual Object {
public:
    // classWord: class << 16 | subclass << 8 | programming interface.
    DeviceModel(u16 vendorId, u16 deviceId, u32 classWord);

    // Configuration space as the bus reads and writes it (bytes 1, 2 or 4, aligned).
    u32 configRead(u32 offset, u32 bytes) const;
    void configWrite(u32 offset, u32 bytes, u32 value);

    // Where a BAR decodes now; kind None when it is absent or its decoding is off.
    PciBar decodedBar(u32 index) const;
    const PciBar& barLayout(u32 index) const { return bars_[index]; }

    // Register handlers: offset inside the BAR, bytes 1, 2 or 4.
    virtual u32 regRead(u32 bar, u64 offset, u32 bytes);
    virtual void regWrite(u32 bar, u64 offset, u32 bytes, u32 value);
    // I/O ports decoded outside the BARs (a controller's fixed compatibility ports):
    // true when the model answers port, with the region (handed to regRead/regWrite in
    // place of a BAR index, kFixedRegion and up) and the offset inside it.
    static constexpr u32 kFixedRegion = 8;
    virtual bool decodesFixedPort(u64 port, u32& region, u64& offset) const;

protected:
    // Layout, set up by the model's constructor. A BAR's size is a power of two.
    void defineBar(u32 index, BarKind kind, u64 size, bool prefetchable = false);
    // Appends a capability (id, next pointer and body) to the list; its offset.
    u8 addCapability(u8 id, std::initializer_list<u8> body);
    void setWritable(u32 offset, u32 bytes, u32 mask);
    void setInterruptPin(u8 pin);

    // The device side: its interrupt line asserted or not (masked by the command
    // register's interrupt-disable bit), DMA to and from memory as bus master.
    void setIrq(bool asserted);
    // A fixed interrupt line outside the PCI one (a compatibility channel's).
    void setFixedIrq(u32 line, bool asserted);
    [[nodiscard]] bool dmaRead(u64 physical, void* out, u64 bytes);
    [[nodiscard]] bool dmaWrite(u64 physical, const void* in, u64 bytes);
    u16 command() const { return static_cast<u16>(configRead(pci::kOffCommand, 2)); }

private:
    friend class ModelMachine;
    void plugged(ModelMachine* machine, u8 irqLine);
    void assignBar(u32 index, u64 base);
    void updateIrq();

    u8 config_[pci::kConfigSize] = {};
    u8 writable_[pci::kConfigSize] = {};
    PciBar bars_[pci::kBarCount];
    u8 nextCap_ = pci::kCapFirstOffset;
    u8 lastCap_ = 0;
    bool asserted_ = false;
    ModelMachine* machine_ = nullptr;
};
