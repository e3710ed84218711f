#pragma once
// Waiting in tests for a condition to come to hold, bounded on the runtime clock. It
// looks again after short real pauses, so it serves under the virtual clock too, where
// time moves only when another thread advances it.
#include <chrono>
#include <thread>

#include "runtime/core/Clock.h"

namespace testkit {

// Whether pred came to hold within timeoutMs on the runtime clock.
template <class Pred>
[[nodiscard]] bool eventually(Pred pred, u64 timeoutMs = 30000) {
    const u64 end = Clock::nowMs() + timeoutMs;
    while (!pred()) {
        if (Clock::nowMs() > end) return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

}  // namespace testkit
