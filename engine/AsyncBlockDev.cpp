#include "engine/AsyncBlockDev.h"

AsyncBlockDev::AsyncBlockDev(Ref<BlockDev> device, bool target) : device_(std::move(device)), target_(target) {}

Ref<AsyncBlockDev> AsyncBlockDev::create(Ref<BlockDev> device, bool target) {
    if (!device) return nullptr;
    Ref<AsyncBlockDev> a = Creation::make<AsyncBlockDev>(std::move(device), target);
    if (!a || !Thd::spawn("AsyncBlockDev::AsyncBlockDev", kPriority, Thd::kDefaultStack, a)) return nullptr;
    return a;
}

void AsyncBlockDev::post(Command c) {
    command_ = c;
    posted_.fetch_add(1, std::memory_order_release);
    posted_.notify_one();
}

void AsyncBlockDev::waitDone() {
    const u32 target = posted_.load(std::memory_order_relaxed);
    for (u32 c = completed_.load(std::memory_order_acquire); c != target; c = completed_.load(std::memory_order_acquire))
        completed_.wait(c, std::memory_order_acquire);
}

bool AsyncBlockDev::begin(Command c, u64 lba, u32 count, u32 bufferOffset) {
    if (busy_ || left_) return false;
    lba_ = lba;
    count_ = count;
    offset_ = bufferOffset;
    busy_ = true;
    post(c);
    return true;
}

bool AsyncBlockDev::beginRead(u64 lba, u32 count, u32 bufferOffset) { return begin(kRead, lba, count, bufferOffset); }
bool AsyncBlockDev::beginWrite(u64 lba, u32 count, u32 bufferOffset) { return begin(kWrite, lba, count, bufferOffset); }

u32 AsyncBlockDev::end(Command c) {
    if (!busy_ || command_ != c) return 0;
    waitDone();
    command_ = kNone;
    busy_ = false;
    return result_;
}

u32 AsyncBlockDev::endRead() { return end(kRead); }
u32 AsyncBlockDev::endWrite() { return end(kWrite); }

void AsyncBlockDev::wait() {
    if (busy_) waitDone();
}

void AsyncBlockDev::leave() {
    if (left_) return;
    if (busy_) {
        waitDone();
        busy_ = false;
    }
    left_ = true;
    post(kLeave);
    // Once the worker has taken the leave it never touches the device again. The
    // device is let go here, on the owner's thread, so the last reference to it (a file
    // system's file that writes its entry as it closes) is never dropped by the worker
    // while the owner already commits what lies under it.
    waitDone();
    device_ = nullptr;
}

void AsyncBlockDev::run() {
    for (u32 seen = 0;;) {
        for (u32 p = posted_.load(std::memory_order_acquire); p == seen; p = posted_.load(std::memory_order_acquire))
            posted_.wait(p, std::memory_order_acquire);
        ++seen;
        switch (command_) {
        case kRead: result_ = device_->readToBuffer(lba_, count_, offset_); break;
        case kWrite: result_ = device_->writeFromBuffer(lba_, count_, offset_); break;
        case kLeave:
            completed_.store(seen, std::memory_order_release);
            completed_.notify_one();
            return;
        default: break;
        }
        completed_.store(seen, std::memory_order_release);
        completed_.notify_one();
    }
}
