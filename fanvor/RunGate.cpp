/*
 * Keeps the pause and stop flags under one mutex and condition variable, on which the task thread
 * waits in checkpoint() and sleep().
 */
#include "fanvor/RunGate.h"

#include "runtime/core/Clock.h"

void RunGate::pause() {
    std::lock_guard<std::mutex> g(mutex_);
    paused_ = true;
}

void RunGate::resume() {
    std::lock_guard<std::mutex> g(mutex_);
    paused_ = false;
    cv_.notify_all();
}

void RunGate::stop() {
    std::lock_guard<std::mutex> g(mutex_);
    // Set under the mutex so that it cannot fall between a waiter's test and its wait, which would
    // lose the wakeup.
    stop_.store(true, std::memory_order_release);
    cv_.notify_all();
}

bool RunGate::checkpoint() {
    std::unique_lock<std::mutex> l(mutex_);
    if (paused_ && !stopRequested()) {
        held_.store(true, std::memory_order_release);
        cv_.wait(l, [&] { return !paused_ || stopRequested(); });
        held_.store(false, std::memory_order_release);
    }
    return !stopRequested();
}

bool RunGate::sleep(u64 ms) {
    std::unique_lock<std::mutex> l(mutex_);
    Clock::waitFor(cv_, l, ms, [&] { return stopRequested(); });
    return !stopRequested();
}
