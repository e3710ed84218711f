#pragma once
// Pause, resume and stop of the copier's task thread. The caller's thread only sets
// flags; the task thread stops at its pause points and sleeps its throttle here, so a
// stop wakes it from either at once. A resume without a pause is forgotten, so it cannot
// let a later pause pass.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "runtime/core/Types.h"

class RunGate {
public:
    void pause();
    void resume();
    void stop();

    bool stopRequested() const noexcept { return stop_.load(std::memory_order_acquire); }
    const std::atomic<bool>& stopFlag() const noexcept { return stop_; }
    // Whether the task thread waits at a pause point right now.
    bool held() const noexcept { return held_.load(std::memory_order_acquire); }

    // A pause point: holds while paused; false once a stop was asked for.
    [[nodiscard]] bool checkpoint();
    // The throttle's sleep on the runtime clock; false once a stop was asked for.
    [[nodiscard]] bool sleep(u64 ms);

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool paused_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> held_{false};
};
