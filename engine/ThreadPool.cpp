/*
 * Hands queued jobs to worker threads through a semaphore that gets one post for each job. A
 * worker loops in run, sleeps in take until a post arrives, and runs the job with the monitor
 * released. Shutdown uses the same semaphore to wake workers that have been cancelled.
 */
#include "engine/ThreadPool.h"

Ref<ThreadPoolWorker> ThreadPoolWorker::create(Ref<ThreadPool> pool) {
    Ref<ThreadPoolWorker> w = Creation::make<ThreadPoolWorker>(std::move(pool));
    if (!w) return nullptr;
    Ref<Thd> t = Thd::create("ThreadPoolWorker::ThreadPoolWorker", kPriority, Thd::kDefaultStack, w);
    if (!t) return nullptr;
    w->thread_ = t;
    if (!t->start()) {
        // The run that would drop the pool never happens here.
        w->pool_.reset();
        return nullptr;
    }
    return w;
}

void ThreadPoolWorker::cancel() {
    if (Ref<Thd> t = thread_.lock()) t->cancel();
}

void ThreadPoolWorker::run() {
    while (!Thd::cancelled()) {
        if (Ref<Exec> job = pool_->take()) job->run();
    }
    pool_.reset();
}

ThreadPool::ThreadPool() : monitor_(Mon::create()), jobsPosted_(Sem::create(0)) {}

Ref<ThreadPool> ThreadPool::create(u32 count) {
    Ref<ThreadPool> pool(new ThreadPool);
    MonGuard guard(*pool->monitor_);
    for (u32 i = 0; i < count; ++i)
        if (Ref<ThreadPoolWorker> w = ThreadPoolWorker::create(pool)) pool->workers_.push_back(std::move(w));
    return pool;
}

void ThreadPool::submit(Ref<Exec> job) {
    {
        MonGuard guard(*monitor_);
        jobs_.push_back(std::move(job));
    }
    // Posted after the push, so a woken worker finds the job.
    jobsPosted_->post();
}

Ref<Exec> ThreadPool::take() {
    jobsPosted_->wait();
    if (Thd::cancelled()) return nullptr;
    MonGuard guard(*monitor_);
    if (jobs_.empty()) return nullptr;
    Ref<Exec> job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void ThreadPool::shutdown() {
    std::vector<Ref<ThreadPoolWorker>> workers;
    {
        MonGuard guard(*monitor_);
        workers.swap(workers_);
    }
    // Cancelled before the posts, so a worker woken by one leaves take without a job.
    for (const Ref<ThreadPoolWorker>& w : workers) w->cancel();
    jobsPosted_->post(u32(workers.size()));
}

u32 ThreadPool::workerCount() {
    MonGuard guard(*monitor_);
    return u32(workers_.size());
}
