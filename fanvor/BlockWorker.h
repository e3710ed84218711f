#pragma once
// One target's worker thread, fed block by block by the copier's task thread.
//
// The task hands a job (a buffer of the double buffer, first sector, count) with give,
// waits with await, then takes the outcome with result. Without overlap await returns
// once the job is done and result is that job's. With overlap the worker takes the job at once and
// waits; result hands back the job before (invalid the first time) and lets the worker
// start on the new one, so the task reads the next block while the worker moves this
// one. Every outcome names its own block, so nothing is counted against the wrong one.
#include <atomic>

#include "fanvor/BlockBuffers.h"
#include "runtime/core/Thread.h"

struct JobResult {
    bool valid = false;  // false: no job before this one (first result with overlap)
    u32 buffer = 0;      // the double buffer's index (0 or 1)
    u64 lba = 0;
    u32 count = 0;       // sectors of the job
    u32 expected = 0;    // of those, the ones on the device (it may end inside the block)
    u32 done = 0;        // of those, the ones moved
};

struct WorkerSettings {
    bool overlapped = false;
    u32 retries = 0;
    bool retryPass = false;  // a short chunk ends the job: a later pass redoes the block
    u32 chunkSectors = 128;
    u32 bufferBase = 0;      // the worker's buffers are bufferBase and bufferBase + 1
    const BlockBuffers* buffers = nullptr;
    std::atomic<u64>* progress = nullptr;    // the task's progress, moved while re-trying
    std::atomic<u32>* errorMillis = nullptr; // the task's time spent on re-tries
};

class BlockWorker : public Exec {
public:
    ~BlockWorker() override;
    // Starts the thread; false when it could not be started.
    [[nodiscard]] bool launch(const char* name);
    // Hands a job over (count 0: an empty job, which takes back the last outcome with
    // overlap); await then waits until the worker took it (overlap) or did it.
    void give(u32 buffer, u64 lba, u32 count);
    void await();
    JobResult result();
    // Ends the thread, leaving a job it holds at its next chunk; waits for the end.
    void finish();

protected:
    BlockWorker(Ref<BlockDev> device, const WorkerSettings& settings);
    // One job; stopping() tells it to leave between chunks.
    virtual JobResult work(u32 buffer, u64 lba, u32 count) = 0;
    // A job's outcome before any transfer: only the sectors on the device are expected.
    JobResult clip(u32 buffer, u64 lba, u32 count) const;
    bool stopping() const noexcept { return stop_.load(std::memory_order_acquire); }
    const std::atomic<bool>& stopFlag() const noexcept { return stop_; }

    const Ref<BlockDev> device_;
    const WorkerSettings settings_;
    const BufferIo io_;

private:
    void run() override;

    struct Job {
        u64 lba = 0;
        u32 count = 0;
    };
    Ref<Sem> work_ = Sem::create();
    Ref<Sem> release_ = Sem::create();
    Ref<Sem> done_ = Sem::create();
    Ref<Thd> thread_;
    Job jobs_[2];
    u32 bufferIndex_ = 0;
    JobResult last_;
    bool first_ = true;
    std::atomic<bool> stop_{false};
};
