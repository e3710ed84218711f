#include "engine/AsyncBlockDev.h"

AsyncBlockDev::AsyncBlockDev(Ref<BlockDev> device, bool target)
    : device_(std::move(device)), target_(target), work_(Sem::create(0)), done_(Sem::create(0)) {}

Ref<AsyncBlockDev> AsyncBlockDev::create(Ref<BlockDev> device, bool target) {
    if (!device) return nullptr;
    Ref<AsyncBlockDev> a(new AsyncBlockDev(std::move(device), target));
    if (!Thd::spawn("AsyncBlockDev::AsyncBlockDev", kPriority, Thd::kDefaultStack, a)) return nullptr;
    return a;
}

bool AsyncBlockDev::begin(Command c, u64 lba, u32 count, u32 bufferOffset) {
    if (busy_ || left_) return false;
    lba_ = lba;
    count_ = count;
    offset_ = bufferOffset;
    command_ = c;
    busy_ = true;
    work_->post();
    return true;
}

bool AsyncBlockDev::beginRead(u64 lba, u32 count, u32 bufferOffset) { return begin(kRead, lba, count, bufferOffset); }
bool AsyncBlockDev::beginWrite(u64 lba, u32 count, u32 bufferOffset) { return begin(kWrite, lba, count, bufferOffset); }

u32 AsyncBlockDev::end(Command c) {
    if (!busy_ || command_ != c) return 0;
    done_->wait();
    command_ = kNone;
    busy_ = false;
    return result_;
}

u32 AsyncBlockDev::endRead() { return end(kRead); }
u32 AsyncBlockDev::endWrite() { return end(kWrite); }

void AsyncBlockDev::wait() {
    if (!busy_) return;
    done_->wait();
    done_->post();
}

void AsyncBlockDev::leave() {
    if (left_) return;
    if (busy_) {
        done_->wait();
        busy_ = false;
    }
    left_ = true;
    command_ = kLeave;
    work_->post();
}

void AsyncBlockDev::run() {
    for (;;) {
        work_->wait();
        switch (command_) {
        case kRead: result_ = device_->readToBuffer(lba_, count_, offset_); break;
        case kWrite: result_ = device_->writeFromBuffer(lba_, count_, offset_); break;
        case kLeave: return;
        default: continue;
        }
        done_->post();
    }
}
