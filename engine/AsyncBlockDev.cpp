#include "engine/AsyncBlockDev.h"

#include <chrono>
#include <thread>

AsyncBlockDev::AsyncBlockDev(Ref<BlockDev> device, bool target, Ref<PMem> buffer)
    : device_(std::move(device)), buffer_(std::move(buffer)), target_(target) {}

Ref<AsyncBlockDev> AsyncBlockDev::create(Ref<BlockDev> device, bool target, Ref<PMem> buffer) {
    if (!device) return nullptr;
    Ref<AsyncBlockDev> a = Creation::make<AsyncBlockDev>(std::move(device), target, std::move(buffer));
    if (!a || !Thd::spawn("AsyncBlockDev::AsyncBlockDev", kPriority, Thd::kDefaultStack, a)) return nullptr;
    return a;
}

namespace {
void relax() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 8; ++i) __builtin_ia32_pause();
#endif
    // On a busy machine the thread waited for may need this very processor.
    std::this_thread::yield();
}
}  // namespace

void AsyncBlockDev::await(const std::atomic<u32>& word, u32 seen, std::atomic<u32>& sleepers, SpinBudget& spin) {
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(spin.nextUs());
    while (word.load(std::memory_order_acquire) == seen) {
        if (std::chrono::steady_clock::now() >= spinEnd) {
            spin.ended(false);
            // Counted before the last look: a change after it sees the sleeper and wakes it.
            sleepers.fetch_add(1, std::memory_order_seq_cst);
            if (word.load(std::memory_order_seq_cst) == seen) word.wait(seen, std::memory_order_acquire);
            sleepers.fetch_sub(1, std::memory_order_release);
            return;
        }
        relax();
    }
    spin.ended(true);
}

void AsyncBlockDev::wake(std::atomic<u32>& word, const std::atomic<u32>& sleepers) {
    if (sleepers.load(std::memory_order_seq_cst) != 0) word.notify_all();
}

void AsyncBlockDev::post(Command c) {
    command_.store(c, std::memory_order_relaxed);
    posted_.fetch_add(1, std::memory_order_seq_cst);
    wake(posted_, workerSleeps_);
}

bool AsyncBlockDev::answered() const noexcept {
    return (completed_.load(std::memory_order_acquire) & kCountMask) ==
           (posted_.load(std::memory_order_relaxed) & kCountMask);
}

bool AsyncBlockDev::waitDone(bool ignoreCancel) {
    const u32 target = posted_.load(std::memory_order_relaxed) & kCountMask;
    for (u32 c = completed_.load(std::memory_order_acquire);; c = completed_.load(std::memory_order_acquire)) {
        if ((c & kCountMask) == target) return true;
        if ((c & kCancelled) && !ignoreCancel) break;
        await(completed_, c, ownerSleeps_, ownerSpin_);
    }
    // Cancelled: the request gets its grace on the real clock (a device's time runs on
    // it whatever clock the caller's work uses), then counts as hanging.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCancelGraceMs);
    while (!answered()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void AsyncBlockDev::complete() {
    // The count keeps clear of the cancel mark, which another thread may set meanwhile.
    u32 c = completed_.load(std::memory_order_relaxed);
    while (!completed_.compare_exchange_weak(c, (c & kCancelled) | ((c + 1) & kCountMask), std::memory_order_seq_cst,
                                             std::memory_order_relaxed)) {
    }
    wake(completed_, ownerSleeps_);
}

void AsyncBlockDev::cancel() {
    completed_.fetch_or(kCancelled, std::memory_order_acq_rel);
    completed_.notify_all();
}

bool AsyncBlockDev::begin(Command c, u64 lba, u32 count, u32 bufferOffset) {
    if (busy_ || left_ || cancelled()) return false;
    lba_ = lba;
    count_ = count;
    offset_ = bufferOffset;
    pending_ = c;
    busy_ = true;
    post(c);
    return true;
}

bool AsyncBlockDev::readAhead(u64 lba, u32 count) {
    if (busy_ || left_ || aheadCount_ == kMaxReadAhead) return false;
    if (count) ahead_[aheadCount_++] = Span{lba, count};
    return true;
}

bool AsyncBlockDev::beginRead(u64 lba, u32 count, u32 bufferOffset) { return begin(kRead, lba, count, bufferOffset); }
bool AsyncBlockDev::beginWrite(u64 lba, u32 count, u32 bufferOffset) { return begin(kWrite, lba, count, bufferOffset); }

u32 AsyncBlockDev::end(Command c) {
    if (!busy_ || pending_ != c) return 0;
    if (!waitDone()) return 0;
    pending_ = kNone;
    busy_ = false;
    aheadCount_ = 0;  // the worker has passed them on
    return result_;
}

u32 AsyncBlockDev::endRead() { return end(kRead); }
u32 AsyncBlockDev::endWrite() { return end(kWrite); }

void AsyncBlockDev::wait() {
    if (busy_) (void)waitDone();  // a cancelled wait leaves the request outstanding
}

bool AsyncBlockDev::leave() {
    if (left_) return true;
    left_ = true;
    if (busy_ && !waitDone()) {
        // The request may never answer. The worker takes the leave after it, whenever
        // that is, and lets the device and the buffer go itself.
        post(kLeave);
        return false;
    }
    busy_ = false;
    post(kLeave);
    // Once the worker has taken the leave it never touches the device again. The
    // device is let go here, on the owner's thread, so the last reference to it (a file
    // system's file that writes its entry as it closes) is never dropped by the worker
    // while the owner already commits what lies under it. The worker is idle, so this
    // wait ends whatever a cancel says.
    (void)waitDone(true);
    device_ = nullptr;
    buffer_ = nullptr;
    return true;
}

void AsyncBlockDev::run() {
    for (u32 seen = 0;;) {
        for (u32 p = posted_.load(std::memory_order_acquire); p == seen; p = posted_.load(std::memory_order_acquire))
            await(posted_, p, workerSleeps_, workerSpin_);
        ++seen;
        const u32 command = command_.load(std::memory_order_relaxed);
        if (command == kRead || command == kWrite)
            for (u32 i = 0; i < aheadCount_; ++i) device_->readAhead(ahead_[i].lba, ahead_[i].count);
        switch (command) {
        case kRead: result_ = device_->readToBuffer(lba_, count_, offset_); break;
        case kWrite: result_ = device_->writeFromBuffer(lba_, count_, offset_); break;
        case kLeave:
            ended_.store(true, std::memory_order_release);
            complete();
            return;
        default: break;
        }
        complete();
    }
}
