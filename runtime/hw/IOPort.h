#pragma once
// I/O ports as driver programs reserve them: count ports from a base, released when the
// object goes away (or by unres).
#include "runtime/hw/HwMachine.h"

class QRT_API IOPort : public virtual Object {
public:
    // Null when the range cannot be reserved; an exclusive range overlaps no other.
    static Ref<IOPort> res(u16 base, bool exclusive, u32 count);
    // Gives the ports back; later accesses read all ones and write nothing.
    void unres() { ports_.reset(); }

    u16 base() const noexcept { return base_; }
    u8 in8(u16 port) { return ports_ ? ports_->in8(port) : 0xFF; }
    u16 in16(u16 port) { return ports_ ? ports_->in16(port) : 0xFFFF; }
    u32 in32(u16 port) { return ports_ ? ports_->in32(port) : 0xFFFFFFFF; }
    void out8(u16 port, u8 v) { if (ports_) ports_->out8(port, v); }
    void out16(u16 port, u16 v) { if (ports_) ports_->out16(port, v); }
    void out32(u16 port, u32 v) { if (ports_) ports_->out32(port, v); }
    void in16s(u16 port, u16* words, u32 count) { if (ports_) ports_->in16s(port, words, count); }
    void out16s(u16 port, const u16* words, u32 count) { if (ports_) ports_->out16s(port, words, count); }

private:
    IOPort(Ref<PortRange> ports, u16 base) : ports_(std::move(ports)), base_(base) {}
    Ref<PortRange> ports_;
    u16 base_;
};
