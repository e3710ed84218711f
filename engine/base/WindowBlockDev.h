#pragma once
// A window of sectors [start, start + length) of another block device, presented as a
// device of its own. Every request is bounded by the window: nothing at or past its
// length, a request running past it is cut there. A window keeps its own transfer
// buffer, so two windows over one device never disturb each other's binding; its buffer
// transfers address that buffer and move the data with the inner device's plain
// transfers. A read-only window answers 0 for every write without touching the device.
#include <mutex>

#include "engine/base/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/blockdev/IdentityForwarder.h"
#include "runtime/ipc/BlockDevice.h"

template <class Interface>
class WindowDevice : public IdentityForwarder<Interface> {
public:
    static constexpr u64 kAll = ~u64(0);

    [[nodiscard]] u32 sectorSize() override { return inner_->sectorSize(); }
    [[nodiscard]] u64 sectorCount() override { return length_; }
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override {
        const u32 n = BlockDev::clip(lba, count, length_);
        return n ? inner_->read(start_ + lba, n, dst) : 0;
    }
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override {
        const u32 n = writable_ ? BlockDev::clip(lba, count, length_) : 0;
        return n ? inner_->write(start_ + lba, n, src) : 0;
    }
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        u8* p = bufferSpan(lba, count, offset);
        return p ? read(lba, count, p) : 0;
    }
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override {
        if (!writable_) return 0;
        u8* p = bufferSpan(lba, count, offset);
        return p ? write(lba, count, p) : 0;
    }
    void readAhead(u64 lba, u32 count) override {
        if (const u32 n = BlockDev::clip(lba, count, length_)) inner_->readAhead(start_ + lba, n);
    }
    [[nodiscard]] bool setBuffer(Ref<PMem> buffer) override {
        std::lock_guard<std::mutex> guard(bufferMutex_);
        buffer_ = std::move(buffer);
        return true;
    }

    [[nodiscard]] u64 start() const noexcept { return start_; }
    [[nodiscard]] bool writable() const noexcept { return writable_; }
    [[nodiscard]] Ref<PMem> buffer() const {
        std::lock_guard<std::mutex> guard(bufferMutex_);
        return buffer_;
    }

protected:
    // start all ones means 0; the length is cut to what the inner device has behind start.
    WindowDevice(Ref<BlockDev> inner, bool writable, u64 start, u64 length)
        : IdentityForwarder<Interface>(std::move(inner)), writable_(writable), start_(start == kAll ? 0 : start) {
        const u64 total = inner_->sectorCount();
        const u64 room = start_ < total ? total - start_ : 0;
        length_ = length < room ? length : room;
    }

private:
    // The bytes of the buffer for the part of the request inside the window, or null.
    [[nodiscard]] u8* bufferSpan(u64 lba, u32 count, u32 offset) {
        const u32 n = BlockDev::clip(lba, count, length_);
        Ref<PMem> b = buffer();
        const u64 bytes = u64(n) * sectorSize();
        if (n == 0 || !b || !b->contains(offset, bytes)) return nullptr;
        return b->address() + offset;
    }

    using IdentityForwarder<Interface>::inner_;
    bool writable_;
    u64 start_;
    u64 length_;
    mutable std::mutex bufferMutex_;
    Ref<PMem> buffer_;
};

// The window as a client block device (also what the used-blocks task opens a medium as).
class SIEVRA_API WindowBlockDev : public WindowDevice<BlockDev> {
public:
    // Null for a null device. start all ones means 0; length all ones reaches the end.
    [[nodiscard]] static Ref<WindowBlockDev> create(Ref<BlockDev> device, bool writable, u64 start, u64 length);

private:
    using WindowDevice::WindowDevice;
};

// The same window in the served form, with the largest transfer it takes.
class SIEVRA_API SubRangeDevice : public WindowDevice<BlockDevice> {
public:
    [[nodiscard]] static Ref<SubRangeDevice> create(Ref<BlockDev> inner, bool writable, u64 start, u64 length);
    [[nodiscard]] u32 maxTransfer() override { return sectorCount() < 0xFFFFFFFFull ? u32(sectorCount()) : 0xFFFFFFFFu; }

private:
    using WindowDevice::WindowDevice;
};
