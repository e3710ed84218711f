#pragma once
// Memory-mapped registers as driver programs map them: a window over physical register
// memory of the current machine, read and written by offset.
#include "runtime/hw/HwMachine.h"

class QRT_API VMem : public virtual Object {
public:
    // Null when no device decodes the range. writable false refuses writes; cached is
    // accepted for the callers' sake: register windows are never cached.
    static Ref<VMem> map(u64 physical, u64 size, bool writable = true, bool cached = false);

    u64 size() const noexcept { return window_->size(); }
    u8 read8(u64 off) { return window_->read8(off); }
    u16 read16(u64 off) { return window_->read16(off); }
    u32 read32(u64 off) { return window_->read32(off); }
    void write8(u64 off, u8 v) { if (writable_) window_->write8(off, v); }
    void write16(u64 off, u16 v) { if (writable_) window_->write16(off, v); }
    void write32(u64 off, u32 v) { if (writable_) window_->write32(off, v); }

private:
    VMem(Ref<MmioWindow> window, bool writable) : window_(std::move(window)), writable_(writable) {}
    Ref<MmioWindow> window_;
    bool writable_;
};
