#pragma once
// Small devices and helpers shared by the engine's device tests.
#include <mutex>
#include <vector>

#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Mem.h"

// Records every transfer that reaches the inner device.
class RecordingBlockDev : public ForwardingBlockDev {
public:
    struct Io {
        char kind; // 'r' read, 'R' read to buffer, 'w' write, 'W' write from buffer, 'h' read-ahead hint
        u64 lba;
        u32 count;
        bool operator==(const Io&) const = default;
    };
    explicit RecordingBlockDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    u32 read(u64 lba, u32 count, void* dst) override { return note('r', lba, count, inner()->read(lba, count, dst)); }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        return note('R', lba, count, inner()->readToBuffer(lba, count, offset));
    }
    u32 write(u64 lba, u32 count, const void* src) override { return note('w', lba, count, inner()->write(lba, count, src)); }
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override {
        return note('W', lba, count, inner()->writeFromBuffer(lba, count, offset));
    }
    void readAhead(u64 lba, u32 count) override {
        (void)note('h', lba, count, 0);
        inner()->readAhead(lba, count);
    }
    std::vector<Io> log() {
        std::lock_guard<std::mutex> g(mutex_);
        return log_;
    }
    void clear() {
        std::lock_guard<std::mutex> g(mutex_);
        log_.clear();
    }

private:
    u32 note(char kind, u64 lba, u32 count, u32 moved) {
        std::lock_guard<std::mutex> g(mutex_);
        log_.push_back({kind, lba, count});
        return moved;
    }
    std::mutex mutex_;
    std::vector<Io> log_;
};

// Fills sector lba of a 512-byte-sector device with a byte pattern of its number.
inline void fillSector(u8* p, u64 lba, u8 salt = 0) {
    for (u32 i = 0; i < 512; ++i) p[i] = u8(lba * 7 + i + salt);
}

inline Ref<MemoryBlockDev> patternedDevice(u64 sectors) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(sectors);
    std::vector<u8> s(512);
    for (u64 lba = 0; lba < sectors; ++lba) {
        fillSector(s.data(), lba);
        if (d->write(lba, 1, s.data()) != 1) return nullptr;  // a memory device takes every write
    }
    return d;
}
