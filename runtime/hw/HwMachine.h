#pragma once
// The hardware a driver program talks to, behind one interface with two backends: device
// models in this process (ModelMachine) and the host's own PCI bus from Linux user space
// (LinuxMachine). The runtime configuration's [hw] section picks the backend.
//
// Drivers never touch register memory through raw pointers: every register access goes
// through PciFunction, MmioWindow and PortRange, so the same driver code runs on both.
// DMA memory comes from the machine's DmaPool; once a machine is current, PMem::create
// and PMem::open hand out and open pool buffers.
#include <string>
#include <vector>

#include "runtime/core/Object.h"
#include "runtime/core/PMem.h"

class DmaPool;
class HwMachine;

struct PciAddress {
    u16 domain = 0;
    u8 bus = 0, device = 0, function = 0;
    // "0000:00:1f.2", the form sysfs uses.
    std::string text() const;
    bool operator==(const PciAddress&) const = default;
};

enum class BarKind : u8 { None, Io, Mem32, Mem64 };

struct PciBar {
    BarKind kind = BarKind::None;
    u64 base = 0;  // port number or physical address
    u64 size = 0;
    bool prefetchable = false;
};

// A mapped window of memory-mapped registers. Accesses outside it read as all ones and
// write nothing (with a log line).
class QRT_API MmioWindow : public virtual Object {
public:
    virtual u64 base() const noexcept = 0;
    virtual u64 size() const noexcept = 0;
    u8 read8(u64 offset) { return static_cast<u8>(checkedRead(offset, 1)); }
    u16 read16(u64 offset) { return static_cast<u16>(checkedRead(offset, 2)); }
    u32 read32(u64 offset) { return checkedRead(offset, 4); }
    void write8(u64 offset, u8 value) { checkedWrite(offset, 1, value); }
    void write16(u64 offset, u16 value) { checkedWrite(offset, 2, value); }
    void write32(u64 offset, u32 value) { checkedWrite(offset, 4, value); }

protected:
    // One access of bytes (1, 2 or 4) inside the window.
    virtual u32 read(u64 offset, u32 bytes) = 0;
    virtual void write(u64 offset, u32 bytes, u32 value) = 0;

private:
    u32 checkedRead(u64 offset, u32 bytes);
    void checkedWrite(u64 offset, u32 bytes, u32 value);
};

// A reserved range of I/O ports, addressed by port number. Ports outside the range read
// as all ones and write nothing (with a log line).
class QRT_API PortRange : public virtual Object {
public:
    virtual u16 base() const noexcept = 0;
    virtual u32 count() const noexcept = 0;
    u8 in8(u16 port) { return static_cast<u8>(checkedIn(port, 1)); }
    u16 in16(u16 port) { return static_cast<u16>(checkedIn(port, 2)); }
    u32 in32(u16 port) { return checkedIn(port, 4); }
    void out8(u16 port, u8 value) { checkedOut(port, 1, value); }
    void out16(u16 port, u16 value) { checkedOut(port, 2, value); }
    void out32(u16 port, u32 value) { checkedOut(port, 4, value); }
    // String I/O: count 16-bit words from or to one port.
    void in16s(u16 port, u16* words, u32 count);
    void out16s(u16 port, const u16* words, u32 count);

protected:
    // One access of bytes (1, 2 or 4) inside the range.
    virtual u32 in(u16 port, u32 bytes) = 0;
    virtual void out(u16 port, u32 bytes, u32 value) = 0;
    // String I/O inside the range; one access per word unless the backend has better.
    virtual void inWords(u16 port, u16* words, u32 count);
    virtual void outWords(u16 port, const u16* words, u32 count);

private:
    bool inside(u16 port, u32 bytes) const;
    u32 checkedIn(u16 port, u32 bytes);
    void checkedOut(u16 port, u32 bytes, u32 value);
};

// A reserved interrupt line. The line is level-triggered: an interrupt masks it until
// unmask(), which the driver calls once it has quieted its device.
class QRT_API IrqLine : public virtual Object {
public:
    static constexpr u64 kForever = ~u64(0);
    virtual u32 line() const noexcept = 0;
    // Waits up to timeoutMs for the next interrupt; false on time-out.
    [[nodiscard]] virtual bool wait(u64 timeoutMs) = 0;
    [[nodiscard]] virtual bool unmask() = 0;
};

// One claimed PCI function: held exclusively by this process until it goes away.
class QRT_API PciFunction : public virtual Object {
public:
    virtual PciAddress address() const = 0;
    // The machine the function sits on.
    virtual Ref<HwMachine> machine() const = 0;
    // Configuration space; reads that are unaligned, past 256 bytes or that fail give all
    // ones, such writes fail.
    u8 config8(u32 offset) { return static_cast<u8>(checkedConfig(offset, 1)); }
    u16 config16(u32 offset) { return static_cast<u16>(checkedConfig(offset, 2)); }
    u32 config32(u32 offset) { return checkedConfig(offset, 4); }
    [[nodiscard]] bool setConfig8(u32 offset, u8 value) { return checkedSetConfig(offset, 1, value); }
    [[nodiscard]] bool setConfig16(u32 offset, u16 value) { return checkedSetConfig(offset, 2, value); }
    [[nodiscard]] bool setConfig32(u32 offset, u32 value) { return checkedSetConfig(offset, 4, value); }

    // A base address register as the platform reports it (index 0..5; a 64-bit BAR's
    // upper half reads as None).
    virtual PciBar bar(u32 index);
    // The same found by sizing: all ones written to the register (decoding off
    // meanwhile) and the original value written back.
    PciBar sizeBar(u32 index);
    // The capability at which a capability of this id starts; 0 when there is none.
    u8 findCapability(u8 id);
    u8 interruptLine() { return config8(0x3C); }
    // Whether the register is the upper half of the 64-bit BAR below it.
    bool isUpperHalf(u32 index);

    // The function's interrupt, reserved for this process; null when it has none.
    virtual Ref<IrqLine> irq() = 0;
    // Maps a memory BAR over its full size; null for an I/O or absent BAR.
    Ref<MmioWindow> mapBar(u32 index);
    // Reserves an I/O BAR's ports; null for a memory or absent BAR.
    Ref<PortRange> reserveBar(u32 index);

protected:
    // One aligned access of bytes (1, 2 or 4) below 256.
    virtual bool readConfig(u32 offset, u32 bytes, u32& value) = 0;
    virtual bool writeConfig(u32 offset, u32 bytes, u32 value) = 0;

private:
    u32 checkedConfig(u32 offset, u32 bytes);
    bool checkedSetConfig(u32 offset, u32 bytes, u32 value);
};

class QRT_API HwMachine : public virtual Object {
public:
    // The process's machine, made from the runtime configuration on first use (the
    // model backend with an empty bus unless [hw] says otherwise). Never null.
    static Ref<HwMachine> current();
    // Makes machine the process's own and its DMA pool the source of PMem buffers;
    // null goes back to the configured machine on the next current().
    static void install(Ref<HwMachine> machine);

    // Claims the next function of the class that no one holds yet; progIf -1 matches
    // any programming interface. Null when there is none. A claim is released when the
    // function object goes away or the process ends.
    Ref<PciFunction> claim(u8 classCode, u8 subclass, int progIf = -1);

    // Every function on the bus, in bus order.
    virtual std::vector<PciAddress> functions() = 0;
    // The function's class word (class << 16 | subclass << 8 | progIf), unclaimed.
    virtual u32 classOf(const PciAddress& address) = 0;
    // Maps physical register memory (part of a memory BAR).
    virtual Ref<MmioWindow> mapMmio(u64 physical, u64 size) = 0;
    // Reserves count ports from base; an exclusive range overlaps no other.
    virtual Ref<PortRange> reservePorts(u16 base, u32 count, bool exclusive) = 0;
    // Reserves an interrupt line; a shared line may have other holders.
    virtual Ref<IrqLine> reserveIrq(u32 line, bool shared) = 0;
    // The physically contiguous memory below 4 GiB that devices may reach.
    virtual DmaPool& dma() = 0;
    // Names the machine's claim locks, so machines of one kind share claims.
    virtual std::string name() const = 0;

protected:
    // Opens a function that the claim lock already holds for this process.
    virtual Ref<PciFunction> openClaimed(const PciAddress& address, Ref<Object> claimLock) = 0;
};
