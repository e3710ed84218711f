// Pause, resume, stop and throttling of a running copy, judged by a gate on the source:
// the copy is caught in a known read, told what to do, and let go.
#include <gtest/gtest.h>

#include "fanvor/tests/CopierTestKit.h"

using namespace fanvortest;

namespace {

constexpr u64 kSectors = 8192;
constexpr u32 kChunk = 32;
constexpr u64 kGateLba = 2048;
constexpr u64 kTakeEffectMs = 250;

struct Rig {
    Ref<MemoryBlockDev> plain = patterned(kSectors);
    Ref<GateDev> source{new GateDev(plain, kGateLba)};
    Ref<BlockDev> a = MemoryBlockDev::create(kSectors);
    Ref<BlockDev> b = MemoryBlockDev::create(kSectors);
    Ref<CopierMult> c;
    explicit Rig(u32 overlapped = 1, bool verify = true) {
        c = copier(source, {a, b});
        EXPECT_TRUE(c->configure(overlapped, 1, false, verify, 0x10000, kChunk, false, false, 0));
    }
};

TEST(CopierControl, PauseHoldsAtTheNextChunkAndResumeGoesOn) {
    Rig r;
    r.c->start();
    ASSERT_TRUE(r.source->waitArrived());
    r.c->pause();
    const u64 readsBefore = r.source->reads();
    const u64 t0 = Clock::nowMs();
    r.source->open();
    ASSERT_TRUE(eventually([&] { return r.c->held(); }));
    const u64 pauseMs = Clock::nowMs() - t0;
    EXPECT_LT(pauseMs, kTakeEffectMs);
    // Held at the pause point right after the chunk that was in flight.
    EXPECT_EQ(r.source->reads(), readsBefore);
    EXPECT_EQ(r.c->sectorsCopied(), kGateLba);
    EXPECT_FALSE(r.c->finished());
    const u64 t1 = Clock::nowMs();
    r.c->resume();
    ASSERT_TRUE(eventually([&] { return !r.c->held(); }));
    EXPECT_LT(Clock::nowMs() - t1, kTakeEffectMs);
    ASSERT_TRUE(eventually([&] { return r.c->finished(); }));
    EXPECT_TRUE(r.c->verifyCompleted());
    EXPECT_TRUE(same(r.plain, r.a, 0, kSectors));
    EXPECT_TRUE(same(r.plain, r.b, 0, kSectors));
}

TEST(CopierControl, StopEndsTheJobRunningOrPaused) {
    for (bool paused : {false, true}) {
        SCOPED_TRACE(paused);
        Rig r;
        // Running, the copy sleeps 20 ms after every chunk: it cannot end by itself first.
        if (!paused) r.c->setThrottle(20, 1);
        r.c->start();
        ASSERT_TRUE(r.source->waitArrived());
        if (paused) r.c->pause();
        r.source->open();
        if (paused) {
            ASSERT_TRUE(eventually([&] { return r.c->held(); }));
        }
        const u64 readsBefore = r.source->reads();
        const u64 t0 = Clock::nowMs();
        r.c->stop();
        ASSERT_TRUE(eventually([&] { return r.c->finished(); }));
        EXPECT_LT(Clock::nowMs() - t0, kTakeEffectMs);
        if (paused) {
            EXPECT_EQ(r.source->reads(), readsBefore);
        }
        EXPECT_FALSE(r.c->copyCompleted());
        EXPECT_FALSE(r.c->verifyCompleted());
        EXPECT_LT(r.c->sectorsWritten(0), kSectors);
        EXPECT_TRUE(zeros(r.a, kSectors - 64, 64));
    }
}

TEST(CopierControl, ResumeWithoutPauseDoesNotLetALaterPausePass) {
    Rig r;
    r.c->resume();
    r.c->resume();
    r.c->start();
    ASSERT_TRUE(r.source->waitArrived());
    r.c->pause();
    r.source->open();
    ASSERT_TRUE(eventually([&] { return r.c->held(); }));
    r.c->stop();
    ASSERT_TRUE(eventually([&] { return r.c->finished(); }));
}

TEST(CopierControl, ThrottleSleepsAfterEveryNChunks) {
    // 2048 sectors in chunks of 32: 64 chunks read, so every second chunk sleeps 5 ms:
    // at least 160 ms however fast the devices are.
    constexpr u64 kSmall = 2048;
    Ref<MemoryBlockDev> source = patterned(kSmall);
    Ref<BlockDev> t = MemoryBlockDev::create(kSmall);
    Ref<CopierMult> c = copier(source, {t});
    ASSERT_TRUE(c->configure(0, 0, false, false, 0x4000, kChunk, false, false, 0));
    c->setThrottle(5, 2);
    const u64 t0 = Clock::nowMs();
    ASSERT_TRUE(runToEnd(c));
    EXPECT_GE(Clock::nowMs() - t0, 32u * 5u);
    EXPECT_TRUE(same(source, t, 0, kSmall));

    // A stop wakes a throttled copy from its sleep.
    Ref<CopierMult> slow = copier(source, {MemoryBlockDev::create(kSmall)});
    slow->setThrottle(600000, 1);
    slow->start();
    ASSERT_TRUE(eventually([&] { return slow->state() == u32(kCopierCopying); }));
    const u64 t1 = Clock::nowMs();
    slow->stop();
    ASSERT_TRUE(eventually([&] { return slow->finished(); }));
    EXPECT_LT(Clock::nowMs() - t1, kTakeEffectMs);
}

TEST(CopierControl, StartingTwiceRunsOneJob) {
    Rig r(0, false);
    r.source->open();
    r.c->start();
    r.c->start();
    ASSERT_TRUE(eventually([&] { return r.c->finished(); }));
    EXPECT_EQ(r.source->reads(), kSectors / kChunk);
    EXPECT_TRUE(same(r.plain, r.a, 0, kSectors));
}

}  // namespace
