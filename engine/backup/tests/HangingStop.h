#pragma once
// The stop of an image task (backup or restore) whose device request never answers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/CopyTask.h"
#include "engine/tests/TaskWait.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/GateBlockDev.h"

namespace imagetasktest {

// Starts task with its first request held at the shut gate, pauses and stops it while
// that request hangs: the stop gives the task up once its wait has run out on the
// virtual clock, a failure with nothing complete. The request then fails late; the
// thread ends on its own and changes none of the answers.
inline void expectStopGivesUpTheHangingTask(const Ref<CopyTask>& task, testkit::GateBlockDev& gate) {
    const u32 threads = Thd::liveCount();
    gate.shut();
    task->start();
    ASSERT_TRUE(gate.waitForHeld(1));
    task->pause();
    Clock::useVirtual(Clock::nowMs());
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        task->stop();
        stopped = true;
    });
    while (!stopped.load()) {
        Clock::advance(100);
        std::this_thread::yield();
    }
    stopper.join();
    Clock::useReal();
    EXPECT_GE(gate.held(), 1u) << "the stop gave up while requests still hang";
    const u32 live = Thd::liveCount();
    auto expectFailed = [&] {
        EXPECT_TRUE(task->finished());
        EXPECT_EQ(task->state(), u32(kTaskStateIdle));
        EXPECT_FALSE(task->copyCompleted());
        EXPECT_FALSE(task->verifyCompleted());
        EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
        EXPECT_TRUE(task->targetFailed(0));
    };
    expectFailed();
    task->start();  // over for good: no second thread beside the one that hangs
    EXPECT_LE(Thd::liveCount(), live);
    expectFailed();
    gate.cut();
    ASSERT_TRUE(enginetest::eventually([&] { return Thd::liveCount() <= threads; }));
    expectFailed();
}

}  // namespace imagetasktest
