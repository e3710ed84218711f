#pragma once
// Waiting in the engine's tests: for a condition, and for a started task to end, each
// bounded on the runtime clock.
#include <gtest/gtest.h>

#include "engine/CopyTask.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/GateBlockDev.h"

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

// Starts task with its first request held at the shut gate, pauses it while that request
// hangs, lets the request fail and stops it: the task must end and report neither its
// copy nor its verification complete.
inline void expectHangingRequestEndsTheTask(const Ref<CopyTask>& task, testkit::GateBlockDev& gate) {
    gate.shut();
    task->start();
    ASSERT_TRUE(gate.waitForHeld(1));
    task->pause();
    gate.cut();
    task->stop();
    ASSERT_TRUE(waitForEnd(task, 20000));
    EXPECT_FALSE(task->copyCompleted());
    EXPECT_FALSE(task->verifyCompleted());
}

}  // namespace enginetest
