/*
 * Forwards reads and writes to the inner device after cutting each request down to what the
 * current fault rules allow. The four public transfers share two templates: an admit step picks
 * how many leading sectors may pass, the inner device moves them, and pace() makes the request
 * last as long as the delay rules say. Writes also settle their budget in between. One mutex
 * guards the rules, and it is released during the inner transfer and the sleep, so rules can
 * change while a request is under way.
 */
#include "runtime/blockdev/FaultBlockDev.h"

#include <algorithm>

#include "runtime/core/Clock.h"

Ref<FaultBlockDev> FaultBlockDev::create(Ref<BlockDev> inner) {
    if (!inner) return nullptr;
    return Ref<FaultBlockDev>(new FaultBlockDev(std::move(inner)));
}

// Keeps the ranges disjoint and not touching, which firstUnreadable() relies on when it looks at
// one neighbour on each side. With [10, 20) stored, adding 5 sectors at 20 steps back to that
// range, because its end 20 >= 20, and leaves the single range [10, 25). A count that would
// overflow ends at kNone instead.
void FaultBlockDev::addUnreadable(u64 lba, u64 count) {
    if (count == 0) return;
    u64 end = count > kNone - lba ? kNone : lba + count;
    std::lock_guard<std::mutex> g(mutex_);
    // Merge with every range that overlaps or touches [lba, end).
    auto it = unreadable_.upper_bound(lba);
    if (it != unreadable_.begin() && std::prev(it)->second >= lba) --it;
    while (it != unreadable_.end() && it->first <= end) {
        lba = std::min(lba, it->first);
        end = std::max(end, it->second);
        it = unreadable_.erase(it);
    }
    unreadable_.emplace(lba, end);
}

void FaultBlockDev::clearUnreadable() {
    std::lock_guard<std::mutex> g(mutex_);
    unreadable_.clear();
}

void FaultBlockDev::setWriteFailFrom(u64 lba) {
    std::lock_guard<std::mutex> g(mutex_);
    writeFailFrom_ = lba;
}

void FaultBlockDev::setWriteBudget(u64 sectors) {
    std::lock_guard<std::mutex> g(mutex_);
    writeBudget_ = sectors;
}

u64 FaultBlockDev::writeBudgetLeft() const {
    std::lock_guard<std::mutex> g(mutex_);
    return writeBudget_;
}

// Forgetting the used sectors makes a rewrite of anything written earlier cost free space again.
void FaultBlockDev::setFreeSpace(u64 sectors) {
    std::lock_guard<std::mutex> g(mutex_);
    freeSpace_ = sectors;
    usedSpace_.clear();
}

void FaultBlockDev::setMaxSectorsPerRequest(u32 n) {
    std::lock_guard<std::mutex> g(mutex_);
    maxPerRequest_ = n;
}

void FaultBlockDev::setLatencyMs(u32 ms) {
    std::lock_guard<std::mutex> g(mutex_);
    latencyMs_ = ms;
}

void FaultBlockDev::setBandwidth(u64 bytesPerSecond) {
    std::lock_guard<std::mutex> g(mutex_);
    // A backlog computed at the old rate must not delay requests under the new one.
    bandwidth_ = bytesPerSecond;
    busyUntilUs_ = 0;
}

void FaultBlockDev::setIdentifyFails(bool fails) {
    std::lock_guard<std::mutex> g(mutex_);
    identifyFails_ = fails;
}

void FaultBlockDev::clearAll() {
    std::lock_guard<std::mutex> g(mutex_);
    unreadable_.clear();
    writeFailFrom_ = writeBudget_ = freeSpace_ = kNone;
    usedSpace_.clear();
    maxPerRequest_ = latencyMs_ = 0;
    bandwidth_ = busyUntilUs_ = 0;
    identifyFails_ = false;
}

// With [10, 20) unreadable, a request for [5, 15) answers 10, one starting at 12 answers 12, and
// one starting at 20 misses the range because its end is exclusive.
u64 FaultBlockDev::firstUnreadable(u64 lba, u64 end) const {
    auto it = unreadable_.upper_bound(lba);
    if (it != unreadable_.begin() && std::prev(it)->second > lba) return lba;
    return it != unreadable_.end() && it->first < end ? it->first : end;
}

u32 FaultBlockDev::admitRead(u64 lba, u32 count) {
    u32 n = clip(lba, count, sectorCount());
    std::lock_guard<std::mutex> g(mutex_);
    if (maxPerRequest_) n = std::min(n, maxPerRequest_);
    return static_cast<u32>(firstUnreadable(lba, lba + n) - lba);
}

// The order of the limits matters: free space is charged sector by sector, so it comes after the
// limits that can shorten n, and the budget is charged last, for the final n.
u32 FaultBlockDev::admitWrite(u64 lba, u32 count) {
    u32 n = clip(lba, count, sectorCount());
    std::lock_guard<std::mutex> g(mutex_);
    if (maxPerRequest_) n = std::min(n, maxPerRequest_);
    if (writeFailFrom_ != kNone) n = lba >= writeFailFrom_ ? 0 : static_cast<u32>(std::min<u64>(n, writeFailFrom_ - lba));
    if (writeBudget_ != kNone) n = static_cast<u32>(std::min<u64>(n, writeBudget_));
    if (freeSpace_ != kNone) {
        for (u32 i = 0; i < n; ++i) {
            if (usedSpace_.count(lba + i)) continue;
            if (freeSpace_ == 0) {
                n = i;
                break;
            }
            --freeSpace_;
            usedSpace_.insert(lba + i);
        }
    }
    if (writeBudget_ != kNone) writeBudget_ -= n;  // reserved now, refunded if not written
    return n;
}

void FaultBlockDev::settleWrite(u32 admitted, u32 written) {
    if (written >= admitted) return;
    std::lock_guard<std::mutex> g(mutex_);
    // When the budget is off it must stay kNone; adding to it would wrap round to a small budget.
    if (writeBudget_ != kNone) writeBudget_ += admitted - written;
}

// At 1000000 bytes per second, 4096 bytes starting at 5 ms keep the channel busy until 9096 us,
// rounded up to 10 ms. A second such request made at the same time queues behind it and ends at
// 13192 us, so 14 ms. Latency is added afterwards and does not occupy the channel, so the
// latencies of parallel requests overlap.
void FaultBlockDev::pace(u64 bytes) {
    u64 doneAtMs;
    const u64 now = Clock::nowMs();
    {
        std::lock_guard<std::mutex> g(mutex_);
        doneAtMs = now;
        if (bandwidth_) {
            const u64 start = std::max(now * 1000, busyUntilUs_);
            busyUntilUs_ = start + bytes * 1000000 / bandwidth_;
            doneAtMs = (busyUntilUs_ + 999) / 1000;
        }
        doneAtMs += latencyMs_;
    }
    const u64 t = Clock::nowMs();
    if (doneAtMs > t) Clock::sleepMs(doneAtMs - t);
}

template <class Move>
u32 FaultBlockDev::faultyRead(u64 lba, u32 count, Move move) {
    if (count == 0) return 0;
    // IDENTIFY reads skip the sector limits and the delays; only identifyFails_ can stop them.
    if (lba == kIdentifyLba) {
        std::unique_lock<std::mutex> g(mutex_);
        if (identifyFails_) return 0;
        g.unlock();
        return move(count);
    }
    const u32 n = admitRead(lba, count);
    // With nothing admitted the inner device is not called, but the request still takes its
    // latency.
    const u32 r = n ? move(n) : 0;
    pace(u64(r) * sectorSize());
    return r;
}

template <class Move>
u32 FaultBlockDev::faultyWrite(u64 lba, u32 count, Move move) {
    if (count == 0) return 0;
    const u32 n = admitWrite(lba, count);
    const u32 r = n ? move(n) : 0;
    settleWrite(n, r);
    pace(u64(r) * sectorSize());
    return r;
}

u32 FaultBlockDev::read(u64 lba, u32 count, void* dst) {
    // Rules only cut the tail of a request, so dst and the buffer offset stay as given.
    return faultyRead(lba, count, [&](u32 n) { return inner()->read(lba, n, dst); });
}

u32 FaultBlockDev::readToBuffer(u64 lba, u32 count, u32 offset) {
    return faultyRead(lba, count, [&](u32 n) { return inner()->readToBuffer(lba, n, offset); });
}

u32 FaultBlockDev::write(u64 lba, u32 count, const void* src) {
    return faultyWrite(lba, count, [&](u32 n) { return inner()->write(lba, n, src); });
}

u32 FaultBlockDev::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    return faultyWrite(lba, count, [&](u32 n) { return inner()->writeFromBuffer(lba, n, offset); });
}
