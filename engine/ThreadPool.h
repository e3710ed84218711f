#pragma once
// A fixed set of worker threads taking jobs from one queue in submission order. The pool
// and its workers reference each other; shutdown breaks the cycle: each worker ends after
// its current job, jobs still queued are not run, and the pool goes when the last worker
// lets it go.
#include <deque>
#include <vector>

#include "engine/base/SievraApi.h"
#include "runtime/core/Thread.h"

class ThreadPool;

class SIEVRA_API ThreadPoolWorker : public Exec {
public:
    static constexpr u32 kPriority = 8;
    // Null when the thread could not be started.
    [[nodiscard]] static Ref<ThreadPoolWorker> create(Ref<ThreadPool> pool);
    // Until the thread is cancelled: take a job and run it.
    void run() override;
    // Asks the worker's thread to end after its current job.
    void cancel();

private:
    friend struct ::Creation;
    explicit ThreadPoolWorker(Ref<ThreadPool> pool) : pool_(std::move(pool)) {}
    // Weak: the thread holds the worker as its job.
    WeakRef<Thd> thread_;
    Ref<ThreadPool> pool_;
};

class SIEVRA_API ThreadPool : public virtual Object {
public:
    // A pool with count workers, each started at once.
    [[nodiscard]] static Ref<ThreadPool> create(u32 count);

    void submit(Ref<Exec> job);
    // Waits for a job; null when the calling thread has been cancelled.
    [[nodiscard]] Ref<Exec> take();
    // Cancels every worker and wakes each one; does not wait for them.
    void shutdown();
    [[nodiscard]] u32 workerCount();

private:
    ThreadPool();

    Ref<Mon> monitor_;
    Ref<Sem> jobsPosted_;
    std::deque<Ref<Exec>> jobs_;
    std::vector<Ref<ThreadPoolWorker>> workers_;
};
