#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "engine/ThreadPool.h"
#include "engine/base/RunOnce.h"
#include "engine/tests/TaskWait.h"
#include "runtime/core/Clock.h"

namespace {

using enginetest::eventually;

TEST(ThreadPoolTest, ThreeWorkersRunTenJobsAtMostThreeAtOnceInOrder) {
    Ref<ThreadPool> pool = ThreadPool::create(3);
    ASSERT_EQ(pool->workerCount(), 3u);
    std::atomic<int> active{0}, peak{0}, done{0};
    std::mutex orderMutex;
    std::vector<int> started;
    for (int i = 0; i < 10; ++i)
        pool->submit(FnExec::create([&, i] {
            {
                std::lock_guard<std::mutex> g(orderMutex);
                started.push_back(i);
            }
            const int now = ++active;
            int p = peak.load();
            while (now > p && !peak.compare_exchange_weak(p, now)) {}
            Thd::sleep(20);
            --active;
            ++done;
        }));
    ASSERT_TRUE(eventually([&] { return done.load() == 10; }));
    EXPECT_LE(peak.load(), 3);
    EXPECT_EQ(peak.load(), 3);
    std::lock_guard<std::mutex> g(orderMutex);
    // Each job starts after every job submitted before it was taken: starts follow the
    // submission order except for ties between workers starting at the same moment.
    ASSERT_EQ(started.size(), 10u);
    for (size_t i = 0; i < started.size(); ++i) EXPECT_LE(std::abs(started[i] - int(i)), 2);
    pool->shutdown();
}

TEST(ThreadPoolTest, ShutdownEndsIdleWorkersAndLeavesQueuedJobsUnrun) {
    Thd::waitForOthers(); // threads of earlier tests may still be ending
    const u32 before = Thd::liveCount();
    Ref<ThreadPool> pool = ThreadPool::create(4);
    ASSERT_TRUE(eventually([&] { return Thd::liveCount() == before + 4; }));
    pool->shutdown();
    EXPECT_EQ(pool->workerCount(), 0u);
    ASSERT_TRUE(eventually([&] { return Thd::liveCount() == before; }));
    // No worker is left to run what comes now.
    std::atomic<bool> ran{false};
    pool->submit(FnExec::create([&] { ran = true; }));
    Thd::sleep(30);
    EXPECT_FALSE(ran.load());
}

class Slow : public virtual Object {
public:
    bool work(u32 index) {
        gate->wait();
        calls.fetch_add(index);
        return true;
    }
    Ref<String> name(Ref<String> prefix) { return prefix->concat("-done"); }
    bool both(Ref<String> a, Ref<String> b) { return a->equals(b); }
    Ref<Sem> gate = Sem::create(0);
    std::atomic<u32> calls{0};
};

TEST(RunOnceTest, ResultIsReadyAfterJoin) {
    Ref<Slow> target = makeRef<Slow>();
    auto r = RunOnce<Slow, Ref<String>, Ref<String>>::create(target, &Slow::name, str("vol"));
    ASSERT_TRUE(r);
    r->join();
    EXPECT_TRUE(r->done());
    EXPECT_EQ(sv(r->result()), "vol-done");
    auto two = RunOnce<Slow, bool, Ref<String>, Ref<String>>::create(target, &Slow::both, str("a"), str("a"));
    ASSERT_TRUE(two);
    EXPECT_TRUE(two->join(5000));
    EXPECT_TRUE(two->result());
}

TEST(RunOnceTest, JoinTimesOutWithEmptyResultAndTheLateThreadEndsSafely) {
    Thd::waitForOthers(); // threads of earlier tests may still be ending
    const u32 before = Thd::liveCount();
    Ref<Slow> target = makeRef<Slow>();
    Ref<Sem> gate = target->gate;
    {
        auto r = RunOnce<Slow, bool, u32>::create(target, &Slow::work, 7);
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->join(30));
        EXPECT_FALSE(r->result());
        EXPECT_FALSE(r->done());
    }
    // The creator gave up and dropped both the RunOnce and the target; the thread still
    // holds them and finishes the call when it can.
    WeakRef<Slow> weak(target);
    target.reset();
    gate->post();
    ASSERT_TRUE(eventually([&] { return Thd::liveCount() == before; }));
    EXPECT_FALSE(weak.lock()) << "the target is released once the late call ended";
}

} // namespace
