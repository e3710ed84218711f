#pragma once
// Waiting in the engine's tests: for a condition, and for a started task to end, each
// bounded on the runtime clock.
#include "engine/CopyTask.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Thread.h"

namespace enginetest {

// Whether pred came to hold within timeoutMs.
template <class Pred>
bool eventually(Pred pred, u64 timeoutMs = 10000) {
    const u64 end = Clock::nowMs() + timeoutMs;
    while (!pred()) {
        if (Clock::nowMs() > end) return false;
        Thd::sleep(1);
    }
    return true;
}

// Whether a started task ended within timeoutMs.
inline bool waitForEnd(const Ref<CopyTask>& task, u64 timeoutMs = 60000) {
    return eventually([&] { return task->finished(); }, timeoutMs);
}

}  // namespace enginetest
