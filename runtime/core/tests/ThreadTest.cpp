/*
 * Exercises threads, semaphores, monitors and the virtual clock with real threads. Jobs report
 * through atomics or semaphores that live in the test body, so each test waits for its jobs before
 * those go out of scope. The last test replaces real time with a clock that it moves by hand.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "runtime/core/Clock.h"
#include "runtime/core/Thread.h"

namespace {

// Holds the thread at go until the test posts, and counts its own destruction, so the test can see
// when the thread lets go of its job.
struct CountingExec : Exec {
    CountingExec(std::atomic<int>& r, std::atomic<int>& d, Ref<Sem> go) : runs(r), destroyed(d), go(std::move(go)) {}
    ~CountingExec() override { ++destroyed; }
    void run() override {
        go->wait();
        ++runs;
    }
    std::atomic<int>& runs;
    std::atomic<int>& destroyed;
    Ref<Sem> go;
};

TEST(Thd, OutlivesItsCreatorsReferences) {
    std::atomic<int> runs{0}, destroyed{0};
    Ref<Sem> go = Sem::create();
    {
        Ref<Thd> t = Thd::spawn("outlive", 8, Thd::kDefaultStack, Ref<Exec>(new CountingExec(runs, destroyed, go)));
        ASSERT_TRUE(t);
    }  // every outside reference is gone while the thread still waits
    EXPECT_EQ(destroyed, 0);
    go->post();
    // No Thd reference is left to join, so the test polls for the destructor, for about two
    // seconds at most.
    for (int i = 0; i < 2000 && destroyed == 0; ++i) Clock::sleepMs(1);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(destroyed, 1);
}

TEST(Thd, CooperativeCancelAndJoin) {
    std::atomic<int> steps{0};
    Ref<Thd> t = Thd::spawn("cancel", 8, Thd::kDefaultStack, FnExec::create([&] {
        while (!Thd::cancelled()) {
            ++steps;
            Thd::sleep(1);
        }
    }));
    ASSERT_TRUE(t);
    // The job loops until it is cancelled, so this short join has to time out.
    EXPECT_FALSE(t->join(20));
    t->cancel();
    EXPECT_TRUE(t->join(5000));
    EXPECT_TRUE(t->hasEnded());
}

TEST(Thd, CurrentNamesTheRunningThread) {
    Ref<Thd> seen;
    Ref<Thd> t = Thd::create("me", 8, Thd::kDefaultStack, FnExec::create([&] { seen = Thd::current(); }));
    ASSERT_TRUE(t->start());
    t->join();
    // The join makes reading seen safe to compare: the job assigned it before its thread ended.
    EXPECT_EQ(seen.get(), t.get());
    EXPECT_TRUE(seen->name()->equals("me"));
    EXPECT_FALSE(t->start());  // a thread runs once
}

TEST(Sem, CountsAndTimesOut) {
    Ref<Sem> s = Sem::create(2);
    // Two counts are there: the zero time-out takes the first without waiting, tryWait takes the
    // second, and the next attempts find none.
    EXPECT_TRUE(s->wait(0));
    EXPECT_TRUE(s->tryWait());
    EXPECT_FALSE(s->tryWait());
    EXPECT_FALSE(s->wait(10));
    s->post();
    EXPECT_TRUE(s->wait(10));
}

TEST(Mon, ReentrantWaitAndNotify) {
    Ref<Mon> m = Mon::create();
    std::atomic<bool> flag{false};
    Ref<Thd> t = Thd::spawn("notifier", 8, Thd::kDefaultStack, FnExec::create([&] {
        MonGuard g(*m);
        flag = true;
        m->notifyAll();
    }));
    {
        MonGuard outer(*m);
        MonGuard inner(*m);  // re-entry
        while (!flag) m->wait(1000);
    }
    t->join();
    EXPECT_TRUE(flag);
}

class VirtualClock : public ::testing::Test {
protected:
    void SetUp() override { Clock::useVirtual(1000); }
    // The clock is process-wide, so real time is restored for the tests that follow.
    void TearDown() override { Clock::useReal(); }
};

TEST_F(VirtualClock, DrivesSleepsAndTimeouts) {
    EXPECT_EQ(Clock::nowMs(), 1000u);
    Ref<Sem> s = Sem::create();
    std::atomic<bool> timedOut{false}, done{false};
    Ref<Thd> waiter = Thd::spawn("waiter", 8, Thd::kDefaultStack, FnExec::create([&] {
        // Starting at 1000, this wait is due at 6000 and the sleeper at 4000. The first advance
        // reaches 4000 and ends only the sleeper; the second reaches 6000 and ends the wait.
        timedOut = !s->wait(5000);
        done = true;
    }));
    Ref<Thd> sleeper = Thd::spawn("sleeper", 8, Thd::kDefaultStack, FnExec::create([&] { Thd::sleep(3000); }));
    Clock::sleepMs(0);
    // Real time passes, virtual time does not: nothing may end yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(done);
    EXPECT_FALSE(sleeper->hasEnded());
    Clock::advance(3000);
    // Polls in real time, because a sleep on the virtual clock would itself need an advance to
    // end.
    for (int i = 0; i < 1000 && !sleeper->hasEnded(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(sleeper->hasEnded());
    EXPECT_FALSE(done);
    Clock::advance(2000);
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(done);
    EXPECT_TRUE(timedOut);
}

}  // namespace
