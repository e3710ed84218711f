/*
 * Tests the life of the application and its threads: a program that outlives its main, a worker
 * that changes a widget while a timer reads it, and posted functions that run in order. The first
 * test runs a separate program; the others use the fixture's driver and wait until idle before
 * they judge the result.
 */
#include "GuiTestKit.h"

#include <atomic>

#include "runtime/gui/Label.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/testkit/Fixtures.h"

TEST(App, ProgramLivesOnAfterMainReturnsUntilTheEventLoopEnds) {
    testkit::CommandOptions o;
    o.env = {"QUENDA_DISPLAY=headless"};
    o.timeoutMs = 10000;
    const auto r = testkit::runCommand({RuntimeConfig::executableDir() + "/gui_returning_main"}, o);
    ASSERT_TRUE(r.ok()) << r.describe();
    EXPECT_EQ(r.out, "main returns\ntick 1\ntick 2\ntick 3\n");
}

TEST_F(GuiTest, OtherThreadsTouchWidgetsUnderTheLockWhileTheEventThreadWorks) {
    Ref<Frame> f = window({0, 0, 640, 480}, 0xFFFFFF);
    Ref<Label> label;
    {
        AppLock lock;
        label = Label::create(str("0"));
        f->content()->setLayout(VLayout::create());
        f->content()->add(label);
    }
    // Counted on the event thread and read by the test, hence atomic.
    std::atomic<int> seen{0};
    Ref<WinTimer> t = WinTimer::create(1, FnListener::create([&](const Ref<Event>&) {
        // On the event thread, under the lock: read what the worker writes.
        if (label->text()->length() > 0) ++seen;
    }));
    t->start();
    Ref<Thd> worker = Thd::spawn("worker", 8, Thd::kDefaultStack, FnExec::create([&] {
        for (int i = 0; i < 200; ++i) {
            AppLock lock;
            label->setText(String::fromU64(static_cast<u64>(i)));
        }
    }));
    ASSERT_TRUE(worker);
    // The clock moves 50 ms in steps of 1, so the 1 ms timer keeps coming due while the worker
    // writes.
    for (int i = 0; i < 50; ++i) ui->advance(1);
    // The join comes before the lookup, so the last text, 199, is in place by then.
    worker->join();
    ui->waitIdle();
    t->stop();
    EXPECT_GT(seen.load(), 0);
    EXPECT_TRUE(ui->findByText("199"));
}

TEST_F(GuiTest, InvokeLaterRunsOnTheEventThreadInOrder) {
    std::vector<int> order;
    std::atomic<bool> onEventThread{true};
    for (int i = 0; i < 3; ++i)
        ui->app()->invokeLater([&, i] {
            order.push_back(i);
            if (!App::getApp()->isEventThread()) onEventThread = false;
        });
    // The functions write to locals of this test, so they must have run before order is read.
    ui->waitIdle();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(onEventThread);
}
