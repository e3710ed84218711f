/*
 * Holds transfers at a gate in front of another device. All four transfer methods go through
 * pass() and reach the inner device only when it answers true. One mutex guards the flags and
 * counters, and one condition variable wakes both held transfers and waiting tests. The lock is
 * released before forwarding, so transfers can overlap in the inner device.
 */
#include "runtime/testkit/GateBlockDev.h"

#include <chrono>

namespace testkit {

Ref<GateBlockDev> GateBlockDev::create(Ref<BlockDev> inner) {
    return inner ? Ref<GateBlockDev>(new GateBlockDev(std::move(inner))) : nullptr;
}

void GateBlockDev::shut() {
    std::lock_guard<std::mutex> g(mutex_);
    shut_ = true;
    // Drops what an earlier letThrough left over, which would otherwise still admit transfers.
    allowance_ = 0;
}

void GateBlockDev::open() {
    std::lock_guard<std::mutex> g(mutex_);
    shut_ = false;
    changed_.notify_all();
}

void GateBlockDev::cut() {
    std::lock_guard<std::mutex> g(mutex_);
    cut_ = true;
    changed_.notify_all();
}

void GateBlockDev::letThrough(u64 n) {
    std::lock_guard<std::mutex> g(mutex_);
    shut_ = true;
    // Replaces any remaining allowance instead of adding to it.
    allowance_ = n;
    changed_.notify_all();
}

u64 GateBlockDev::arrived() const {
    std::lock_guard<std::mutex> g(mutex_);
    return arrived_;
}

u64 GateBlockDev::held() const {
    std::lock_guard<std::mutex> g(mutex_);
    return held_;
}

template <class Pred>
bool GateBlockDev::waitUntil(u64 timeoutMs, Pred pred) const {
    std::unique_lock<std::mutex> g(mutex_);
    // pred runs with mutex_ held, so it must read the counters directly; calling arrived() or
    // held() there would lock twice.
    return changed_.wait_for(g, std::chrono::milliseconds(timeoutMs), pred);
}

bool GateBlockDev::waitForArrived(u64 n, u64 timeoutMs) const {
    return waitUntil(timeoutMs, [&] { return arrived_ >= n; });
}

bool GateBlockDev::waitForHeld(u64 n, u64 timeoutMs) const {
    return waitUntil(timeoutMs, [&] { return held_ >= n; });
}

bool GateBlockDev::pass() {
    std::unique_lock<std::mutex> g(mutex_);
    ++arrived_;
    ++held_;
    changed_.notify_all();
    // If the gate is open this returns without releasing the lock, so waiting tests never see that
    // brief rise of held_.
    changed_.wait(g, [&] { return cut_ || !shut_ || allowance_ > 0; });
    --held_;
    if (cut_) return false;
    // Taken under the same lock as the test above, so with three transfers held, letThrough(2)
    // admits exactly two.
    if (shut_) --allowance_;
    changed_.notify_all();
    return true;
}

u32 GateBlockDev::read(u64 lba, u32 count, void* dst) { return pass() ? ForwardingBlockDev::read(lba, count, dst) : 0; }

u32 GateBlockDev::readToBuffer(u64 lba, u32 count, u32 offset) {
    return pass() ? ForwardingBlockDev::readToBuffer(lba, count, offset) : 0;
}

u32 GateBlockDev::write(u64 lba, u32 count, const void* src) {
    return pass() ? ForwardingBlockDev::write(lba, count, src) : 0;
}

u32 GateBlockDev::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    return pass() ? ForwardingBlockDev::writeFromBuffer(lba, count, offset) : 0;
}

}  // namespace testkit
