/*
 * Runs jobs on one thread and trades them with the task thread through three semaphores: work_
 * announces a job, done_ answers it, and release_ lets an overlapped worker begin. Each give needs
 * one await and one result before the next give; that order keeps both threads from touching
 * jobs_, bufferIndex_ and last_ at once.
 */
#include "fanvor/BlockWorker.h"

BlockWorker::BlockWorker(Ref<BlockDev> device, const WorkerSettings& settings)
    : device_(std::move(device)), settings_(settings), io_(device_.get(), settings.buffers) {}

BlockWorker::~BlockWorker() = default;

JobResult BlockWorker::clip(u32 buffer, u64 lba, u32 count) const {
    return {true, buffer, lba, count, BlockDev::clip(lba, count, device_->sectorCount()), 0};
}

bool BlockWorker::launch(const char* name) {
    thread_ = Thd::spawn(name, 0, Thd::kDefaultStack, Ref<Exec>(this));
    return thread_ != nullptr;
}

void BlockWorker::give(u32 buffer, u64 lba, u32 count) {
    bufferIndex_ = buffer & 1;
    jobs_[bufferIndex_] = {lba, count};
    work_->post();
}

void BlockWorker::await() { done_->wait(); }

JobResult BlockWorker::result() {
    if (!settings_.overlapped) return last_;
    JobResult r = first_ ? JobResult{} : last_;
    first_ = false;
    // Posted only after last_ was copied, because the released worker overwrites it.
    release_->post();
    return r;
}

void BlockWorker::finish() {
    if (!thread_) return;
    // Set before both posts, so the worker finds it at whichever semaphore it wakes from.
    stop_.store(true, std::memory_order_release);
    work_->post();
    release_->post();
    thread_->join();
    thread_.reset();
}

void BlockWorker::run() {
    const bool overlapped = settings_.overlapped;
    for (;;) {
        work_->wait();
        // Local copies: with overlap the task may give the next job while this one is still
        // moving.
        const u32 buffer = bufferIndex_;
        const Job job = jobs_[buffer];
        if (overlapped) done_->post();
        if (stopping()) break;
        if (overlapped) {
            release_->wait();
            if (stopping()) break;
        }
        last_ = work(buffer, job.lba, job.count);
        if (!overlapped) done_->post();
    }
    done_->post();
}
