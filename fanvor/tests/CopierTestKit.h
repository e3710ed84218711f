#pragma once
// Devices, fixtures and helpers shared by the copier's tests.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "fanvor/CopierMult.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/Eventually.h"

namespace fanvortest {

inline u8 patternByte(u64 lba, u32 i) { return u8(lba * 29 + i * 3 + (lba >> 9)); }

// A memory device whose every sector holds a pattern of its own number.
inline Ref<MemoryBlockDev> patterned(u64 sectors) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(sectors);
    std::vector<u8> chunk(512 * 128);
    for (u64 lba = 0; lba < sectors; lba += 128) {
        const u32 n = u32(std::min<u64>(128, sectors - lba));
        for (u32 s = 0; s < n; ++s)
            for (u32 i = 0; i < 512; ++i) chunk[s * 512 + i] = patternByte(lba + s, i);
        EXPECT_EQ(d->write(lba, n, chunk.data()), n);
    }
    return d;
}

inline std::vector<u8> readSectors(const Ref<BlockDev>& d, u64 first, u64 count) {
    std::vector<u8> out(count * 512);
    for (u64 at = 0; at < count; at += 1024) {
        const u32 n = u32(std::min<u64>(1024, count - at));
        EXPECT_EQ(d->read(first + at, n, out.data() + at * 512), n);
    }
    return out;
}

inline bool same(const Ref<BlockDev>& a, const Ref<BlockDev>& b, u64 first, u64 count) {
    return readSectors(a, first, count) == readSectors(b, first, count);
}

inline bool zeros(const Ref<BlockDev>& d, u64 first, u64 count) {
    for (u8 v : readSectors(d, first, count)) {
        if (v) return false;
    }
    return true;
}

using testkit::eventually;

inline Ref<CopierMult> copier(const Ref<BlockDev>& source, const std::vector<Ref<BlockDev>>& targets) {
    return CopierMult::create(source, targets.data(), u32(targets.size()));
}

// Runs a copier to its end.
inline bool runToEnd(const Ref<CopierMult>& c, u64 timeoutMs = 60000) {
    c->start();
    return eventually([&] { return c->finished(); }, timeoutMs);
}

// Holds the nth read that touches a sector until the test opens the gate; waitArrived
// tells that the read is held. Counts every read that reached it.
class GateDev : public ForwardingBlockDev {
public:
    GateDev(Ref<BlockDev> inner, u64 lba, u32 nth = 1) : ForwardingBlockDev(std::move(inner)), lba_(lba), nth_(nth) {}
    u32 read(u64 lba, u32 count, void* dst) override {
        hold(lba, count);
        return inner()->read(lba, count, dst);
    }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        hold(lba, count);
        return inner()->readToBuffer(lba, count, offset);
    }
    bool waitArrived(u64 timeoutMs = 30000) {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return arrived_; });
    }
    void open() {
        std::lock_guard<std::mutex> g(m_);
        open_ = true;
        cv_.notify_all();
    }
    u64 reads() const { return reads_.load(); }

private:
    void hold(u64 lba, u32 count) {
        reads_.fetch_add(1);
        if (lba > lba_ || lba + count <= lba_) return;
        std::unique_lock<std::mutex> l(m_);
        if (++touches_ != nth_) return;
        arrived_ = true;
        cv_.notify_all();
        cv_.wait(l, [&] { return open_; });
    }
    u64 lba_;
    u32 nth_;
    u32 touches_ = 0;
    std::atomic<u64> reads_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool arrived_ = false, open_ = false;
};

// Hands back one sector altered in every read of it (a target whose medium does not hold
// what was written), for heap and shared-buffer reads alike.
class AlteringDev : public ForwardingBlockDev {
public:
    AlteringDev(Ref<BlockDev> inner, u64 lba) : ForwardingBlockDev(std::move(inner)), lba_(lba) {}
    bool setBuffer(Ref<PMem> b) override {
        std::lock_guard<std::mutex> g(m_);
        buffer_ = b;
        return inner()->setBuffer(std::move(b));
    }
    u32 read(u64 lba, u32 count, void* dst) override {
        const u32 r = inner()->read(lba, count, dst);
        if (lba <= lba_ && lba_ < lba + r) static_cast<u8*>(dst)[(lba_ - lba) * 512 + 7] ^= 0x40;
        return r;
    }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override {
        const u32 r = inner()->readToBuffer(lba, count, offset);
        std::lock_guard<std::mutex> g(m_);
        if (buffer_ && lba <= lba_ && lba_ < lba + r) buffer_->address()[offset + (lba_ - lba) * 512 + 7] ^= 0x40;
        return r;
    }

private:
    u64 lba_;
    std::mutex m_;
    Ref<PMem> buffer_;
};

// The settings a test varies; the rest stay at the copier's defaults.
struct Mode {
    const char* name;
    u32 overlapped;
    bool shared;
    bool retryPass;
    u32 retries;
};

inline bool configure(const Ref<CopierMult>& c, const Mode& m, bool verify, u32 bufferBytes = 0x10000,
                      u32 blockSectors = 32, u32 limit = 0) {
    return c->configure(m.overlapped, m.retries, m.retryPass, verify, bufferBytes, blockSectors, m.shared, false, limit);
}

}  // namespace fanvortest
