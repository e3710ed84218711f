#pragma once
// Waiting in the engine's tests for a started task to end, bounded on the runtime clock.
#include <gtest/gtest.h>

#include "engine/CopyTask.h"
#include "runtime/testkit/Eventually.h"
#include "runtime/testkit/GateBlockDev.h"

namespace enginetest {

using testkit::eventually;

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
