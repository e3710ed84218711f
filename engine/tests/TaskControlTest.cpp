#include <gtest/gtest.h>

#include <atomic>

#include "engine/TaskControl.h"
#include "engine/tests/TaskWait.h"
#include "runtime/core/Clock.h"

namespace {

using enginetest::eventually;

// A task body that loops like the copy loops: between chunks it honours pause (waiting
// for resume) and gives up when cancelled or stopped.
class LoopBody : public Exec {
public:
    explicit LoopBody(Ref<TaskControl> c) : control(std::move(c)) {}
    void run() override {
        while (!control->shouldQuit()) {
            if (!control->running() && !control->waitForResume()) break;
            chunks.fetch_add(1);
            Thd::sleep(1);
        }
        quit = true;
    }
    Ref<TaskControl> control;
    std::atomic<u64> chunks{0};
    std::atomic<bool> quit{false};
};

TEST(TaskControlTest, ResumeAndStopOnlyActWhenPausedWithAThread) {
    Ref<TaskControl> c = TaskControl::create();
    EXPECT_FALSE(c->resume()) << "no thread yet";
    EXPECT_FALSE(c->stop());
    Ref<LoopBody> body = makeRef<LoopBody>(c);
    ASSERT_TRUE(c->start("task", 12, body));
    EXPECT_FALSE(c->start("task", 12, body)) << "a running task starts only one thread";
    EXPECT_FALSE(c->resume()) << "not paused";
    EXPECT_FALSE(c->stop()) << "a running task is not stopped";
    c->pause();
    EXPECT_TRUE(c->resume());
    c->pause();
    EXPECT_TRUE(c->stop(true));
    EXPECT_TRUE(body->quit.load());
    EXPECT_TRUE(c->hasEnded()) << "a stopped task is seen as ended once its thread returned";
    EXPECT_FALSE(c->hasThread());
}

TEST(TaskControlTest, PausedTaskWaitsAndResumesItsLoop) {
    Ref<TaskControl> c = TaskControl::create();
    Ref<LoopBody> body = makeRef<LoopBody>(c);
    ASSERT_TRUE(c->start("task", 12, body));
    ASSERT_TRUE(eventually([&] { return body->chunks.load() > 2; }));
    c->pause();
    Thd::sleep(20);
    const u64 frozen = body->chunks.load();
    Thd::sleep(50);
    EXPECT_LE(body->chunks.load(), frozen + 1);
    c->resume();
    ASSERT_TRUE(eventually([&] { return body->chunks.load() > frozen + 2; }));
    c->pause();
    c->stop(true);
}

// A device worker thread (not the task thread) that reports a recoverable error waits
// for resume; stopping the task must end that wait too, or the task thread that waits
// for the worker never ends.
TEST(TaskControlTest, StopEndsARecoverableWaitOnAnotherThread) {
    Ref<TaskControl> c = TaskControl::create();
    Ref<LoopBody> body = makeRef<LoopBody>(c);
    ASSERT_TRUE(c->start("task", 12, body));
    std::atomic<int> answer{-1};
    Ref<Thd> worker = Thd::spawn("worker", 8, Thd::kDefaultStack, FnExec::create([&] {
        answer = c->report(s32(kResultWriteShort)) ? 1 : 0;
    }));
    ASSERT_TRUE(worker);
    ASSERT_TRUE(eventually([&] { return !c->running(); })) << "the report pauses the task";
    EXPECT_EQ(c->resultCode(), u32(kResultWriteShort));
    Thd::sleep(30);
    EXPECT_EQ(answer.load(), -1) << "still waiting for resume";
    const u64 t0 = Clock::nowMs();
    ASSERT_TRUE(c->stop());
    ASSERT_TRUE(worker->join(2000)) << "the worker's wait ended with the stop";
    EXPECT_EQ(answer.load(), 0);
    EXPECT_LT(Clock::nowMs() - t0, u64(1000));
    ASSERT_TRUE(eventually([&] { return c->hasEnded(); }));
}

TEST(TaskControlTest, RecoverableWaitAnswersTrueOnResume) {
    Ref<TaskControl> c = TaskControl::create();
    Ref<LoopBody> body = makeRef<LoopBody>(c);
    ASSERT_TRUE(c->start("task", 12, body));
    std::atomic<int> answer{-1};
    Ref<Thd> worker = Thd::spawn("worker", 8, Thd::kDefaultStack, FnExec::create([&] {
        answer = c->report(s32(kResultWriteShort)) ? 1 : 0;
    }));
    ASSERT_TRUE(eventually([&] { return !c->running(); }));
    EXPECT_TRUE(c->resume());
    ASSERT_TRUE(worker->join(2000));
    EXPECT_EQ(answer.load(), 1);
    EXPECT_TRUE(c->report(0));
    c->pause();
    c->stop(true);
}

// A fatal report from inside the task thread stops and drops that very thread; the
// owner may then let go of everything while the thread is still unwinding.
class FatalBody : public Exec {
public:
    explicit FatalBody(Ref<TaskControl> c) : control(std::move(c)) {}
    void run() override {
        answer = control->report(s32(kResultTargetFailed)) ? 1 : 0;
        cancelledAfter = Thd::cancelled();
        Thd::sleep(20); // still running after the owner dropped its references
        control->stop(true); // a second stop from inside must neither block nor crash
    }
    Ref<TaskControl> control;
    std::atomic<int> answer{-1};
    std::atomic<bool> cancelledAfter{false};
};

TEST(TaskControlTest, FatalReportFromTheTaskThreadStopsItSafely) {
    Thd::waitForOthers(); // threads of earlier tests may still be ending
    const u32 before = Thd::liveCount();
    Ref<TaskControl> c = TaskControl::create();
    Ref<FatalBody> body = makeRef<FatalBody>(c);
    WeakRef<FatalBody> weakBody(body);
    ASSERT_TRUE(c->start("task", 12, body));
    ASSERT_TRUE(eventually([&] { return body->answer.load() != -1; }));
    EXPECT_EQ(body->answer.load(), 0);
    EXPECT_TRUE(body->cancelledAfter.load());
    EXPECT_FALSE(c->running());
    EXPECT_FALSE(c->hasThread());
    EXPECT_EQ(c->resultCode(), u32(kResultTargetFailed));
    EXPECT_TRUE(isFatalResult(s32(c->resultCode())));
    WeakRef<TaskControl> weakControl(c);
    c.reset();
    body.reset();
    ASSERT_TRUE(eventually([&] { return Thd::liveCount() == before; }));
    EXPECT_FALSE(weakBody.lock());
    EXPECT_FALSE(weakControl.lock());
}

TEST(TaskControlTest, StartAfterStopRunsANewThread) {
    Ref<TaskControl> c = TaskControl::create();
    Ref<LoopBody> first = makeRef<LoopBody>(c);
    ASSERT_TRUE(c->start("task", 12, first));
    c->pause();
    ASSERT_TRUE(c->stop(true));
    Ref<LoopBody> second = makeRef<LoopBody>(c);
    ASSERT_TRUE(c->start("task", 12, second));
    EXPECT_FALSE(c->hasEnded());
    EXPECT_FALSE(c->stopping());
    ASSERT_TRUE(eventually([&] { return second->chunks.load() > 2; }));
    c->pause();
    c->stop(true);
}

} // namespace
