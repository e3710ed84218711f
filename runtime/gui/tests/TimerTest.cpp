/*
 * Checks when timers tick, using a clock that moves when a test advances it. Ticks that fall due
 * within an advance have been delivered when it returns, so the logs can be read straight
 * afterwards without sleeping.
 */
#include "GuiTestKit.h"

#include <atomic>

#include "runtime/core/Clock.h"

TEST_F(GuiTest, TimerTicksOncePerPeriodOfTheVirtualClock) {
    std::vector<Seen> log;
    // Atomic because the listener runs on the event thread while the test reads the flag from its
    // own.
    std::atomic<bool> onEventThread{true};
    Ref<WinTimer> t = WinTimer::create(100, makeRef<Recorder>("t", &log));
    t->listeners()->add(FnListener::create([&](const Ref<Event>&) {
        if (!App::getApp()->isEventThread()) onEventThread = false;
    }));
    t->start();
    ui->advance(99);
    EXPECT_EQ(log.size(), 0u);
    ui->advance(1);
    EXPECT_EQ(log.size(), 1u);
    // The ticks due at 200, 300 and so on up to 1100 all come within this one step, 10 more after
    // the first.
    ui->advance(1000);
    EXPECT_EQ(log.size(), 11u);
    t->stop();
    ui->advance(1000);
    EXPECT_EQ(log.size(), 11u);
    EXPECT_TRUE(onEventThread);
    EXPECT_EQ(only(log, "timer").size(), 11u);
}

TEST_F(GuiTest, RestartedTimerCountsFromTheStart) {
    std::vector<Seen> log;
    Ref<WinTimer> t = WinTimer::create(1000, makeRef<Recorder>("t", &log));
    t->start();
    ui->advance(900);
    t->start();
    ui->advance(900);
    EXPECT_EQ(log.size(), 0u);
    // The second start at 900 moved the tick from 1000 to 1900, which this step reaches.
    ui->advance(100);
    EXPECT_EQ(log.size(), 1u);
    t->stop();
}

TEST_F(GuiTest, TicksOfSeveralTimersComeInTimeOrder) {
    std::vector<std::string> order;
    auto named = [&](const char* n) { return FnListener::create([&order, n](const Ref<Event>&) { order.push_back(n); }); };
    Ref<WinTimer> fast = WinTimer::create(100, named("fast"));
    Ref<WinTimer> slow = WinTimer::create(250, named("slow"));
    fast->start();
    slow->start();
    ui->advance(500);
    // fast at 100, 200, 300, 400, 500; slow at 250, 500 (ties: either order).
    ASSERT_EQ(order.size(), 7u);
    EXPECT_EQ(order[0], "fast");
    EXPECT_EQ(order[1], "fast");
    EXPECT_EQ(order[2], "slow");
    EXPECT_EQ(order[3], "fast");
    EXPECT_EQ(order[4], "fast");
    fast->stop();
    slow->stop();
}

TEST_F(GuiTest, TimerStoppedFromItsOwnTickTicksNoMore) {
    u32 ticks = 0;
    Ref<WinTimer> t = WinTimer::create(10);
    WinTimer* raw = t.get();
    t->listeners()->add(FnListener::create([&](const Ref<Event>& e) {
        ++ticks;
        EXPECT_EQ(TimerEv::cast(e)->timer().get(), raw);
        raw->stop();
    }));
    t->start();
    // Ten periods pass here, but the stop in the first tick cancels the other nine.
    ui->advance(100);
    EXPECT_EQ(ticks, 1u);
}
