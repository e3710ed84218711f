// The pieces under the passes: bisection of a short chunk, and the copy worker's
// protocol with and without overlap.
#include <gtest/gtest.h>

#include <set>

#include "fanvor/ChunkRecovery.h"
#include "fanvor/CopyWorker.h"
#include "fanvor/tests/CopierTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/core/Mem.h"

using namespace fanvortest;

namespace {

TEST(Bisection, MovesEveryGoodSectorAndNamesEveryBadOneOnce) {
    struct Case {
        u32 n;
        std::set<u32> bad;
    };
    const Case cases[] = {
        {1, {}}, {1, {0}}, {2, {1}}, {7, {0, 6}}, {32, {5}}, {128, {0, 1, 2, 64, 127}},
        {128, {}}, {100, {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        std::vector<u32> moves(c.n, 0);
        u32 calls = 0;
        // Plays a medium that stops at the first bad sector. A short answer marks nothing as
        // moved: with sector 5 bad, a request for 0..31 returns 5, yet sectors 0..4 count only
        // once a later request covering them succeeds in full.
        const ChunkMove move = [&](u32 pos, u32 count) {
            ++calls;
            u32 got = 0;
            while (got < count && !c.bad.count(pos + got)) ++got;
            if (got == count)
                for (u32 i = 0; i < count; ++i) ++moves[pos + i];
            return got;
        };
        std::set<u32> lost;
        // The insert fails on a repeated position, so a sector reported lost twice is caught here,
        // which comparing the sets could not show.
        const ChunkOutcome o = bisectChunk(c.n, move, [&](u32 pos) { EXPECT_TRUE(lost.insert(pos).second); }, {});
        EXPECT_EQ(lost, c.bad);
        EXPECT_EQ(o.lost, c.bad.size());
        EXPECT_EQ(o.moved, c.n - c.bad.size());
        for (u32 i = 0; i < c.n; ++i) EXPECT_EQ(moves[i], c.bad.count(i) ? 0u : 1u) << i;
        // Keeps the work linear in the chunk's size: at most 516 calls for 128 sectors, however
        // the bad ones are spread.
        EXPECT_LE(calls, 4 * c.n + 4);
    }
}

TEST(Bisection, RetriesStopAtFiveAndAStopEndsTheWork) {
    u32 calls = 0;
    const ChunkMove failing = [&](u32, u32) { return ++calls, 0u; };
    RecoveryRules rules;
    rules.retries = 100;
    // The stop is set before the work begins, so the move must not be called even once.
    std::atomic<bool> stop{true};
    rules.stop = &stop;
    EXPECT_EQ(recoverChunk(64, failing, [](u32) {}, rules).moved, 0u);
    EXPECT_EQ(calls, 0u);
    stop = false;
    u32 whole = 0;
    // The comparison binds tighter than +=, so this adds 1 for each request of all 64 sectors and
    // then reports that nothing moved.
    const ChunkMove dead = [&](u32, u32 count) { return whole += count == 64, 0u; };
    const ChunkOutcome o = recoverChunk(64, dead, [](u32) {}, rules);
    // The limit of 100 is cut to 5. The count also shows that bisection starts with smaller
    // pieces, as another request for the whole chunk would make it 6.
    EXPECT_EQ(whole, 5u);  // five whole-chunk re-tries, then bisection
    EXPECT_EQ(o.lost, 64u);
    EXPECT_EQ(o.moved, 0u);
}

// The settings hold pointers into the rig, so a test declares it before its worker and it is
// destroyed after it.
struct WorkerRig {
    BlockBuffers buffers;
    std::atomic<u64> progress{0};
    std::atomic<u32> millis{0};
    WorkerSettings settings(bool overlapped, bool retryPass = false) {
        WorkerSettings s;
        s.overlapped = overlapped;
        s.retries = 2;
        s.retryPass = retryPass;
        s.chunkSectors = 16;
        s.buffers = &buffers;
        s.progress = &progress;
        s.errorMillis = &millis;
        return s;
    }
    WorkerRig() {
        EXPECT_TRUE(buffers.allocateHeap(2, 64 * 512));
        // Each buffer gets its own fill byte, 0xA0 or 0xA1, so the target's contents tell which
        // buffer a sector came from.
        for (u32 b = 0; b < 2; ++b) Mem::fill(buffers.address(b), u8(0xA0 + b), 64 * 512);
    }
};

// With overlap the result returned is that of the job given before this one; without overlap it is
// this job's own.
JobResult job(CopyWorker& w, u32 buffer, u64 lba, u32 count) {
    w.give(buffer, lba, count);
    w.await();
    return w.result();
}

TEST(CopyWorker, EachOverlappedResultNamesTheBlockItBelongsTo) {
    WorkerRig rig;
    Ref<MemoryBlockDev> inner = MemoryBlockDev::create(1000);
    Ref<FaultBlockDev> target = FaultBlockDev::create(inner);
    target->setWriteFailFrom(100);  // inside the second job
    Ref<CopyWorker> w = CopyWorker::create(target, rig.settings(true));
    ASSERT_TRUE(w->launch("CopyWorker"));
    const JobResult first = job(*w, 0, 0, 64);
    // No job came before the first one, so there is no result to hand over yet.
    EXPECT_FALSE(first.valid);
    const JobResult second = job(*w, 1, 64, 64);
    EXPECT_TRUE(second.valid);
    EXPECT_EQ(second.lba, 0u);
    EXPECT_EQ(second.buffer, 0u);
    EXPECT_EQ(second.done, 64u);
    const JobResult third = job(*w, 0, 128, 64);
    EXPECT_EQ(third.lba, 64u);
    EXPECT_EQ(third.buffer, 1u);
    EXPECT_EQ(third.expected, 64u);
    // The job covers sectors 64..127 and writes fail from 100. Two chunks of 16 go through whole
    // and the third gives its first 4 sectors, which makes 36.
    EXPECT_EQ(third.done, 36u);
    // An empty job writes nothing but brings out the result of the third, which lay wholly past
    // the failure.
    const JobResult last = job(*w, 1, 0, 0);
    EXPECT_EQ(last.lba, 128u);
    EXPECT_EQ(last.done, 0u);
    w->finish();
    std::vector<u8> got = readSectors(inner, 0, 100);
    for (u64 i = 0; i < 100 * 512; ++i) ASSERT_EQ(got[i], i < 64 * 512 ? 0xA0 : 0xA1) << i;
}

TEST(CopyWorker, JobsPastASmallerTargetsEndExpectOnlyWhatFits) {
    WorkerRig rig;
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(100);
    Ref<CopyWorker> w = CopyWorker::create(target, rig.settings(false));
    ASSERT_TRUE(w->launch("CopyWorker"));
    const JobResult across = job(*w, 0, 64, 64);
    // Sectors 64..99 fit on the target, so 36 are expected. A job starting at 128 expects none,
    // and neither counts as a shortfall.
    EXPECT_EQ(across.expected, 36u);
    EXPECT_EQ(across.done, 36u);
    const JobResult beyond = job(*w, 0, 128, 64);
    EXPECT_EQ(beyond.expected, 0u);
    EXPECT_EQ(beyond.done, 0u);
    w->finish();
}

TEST(CopyWorker, BeforeARetryPassAShortChunkEndsTheJobUntried) {
    WorkerRig rig;
    Ref<FaultBlockDev> target = FaultBlockDev::create(MemoryBlockDev::create(1000));
    target->setWriteFailFrom(20);
    Ref<CopyWorker> w = CopyWorker::create(target, rig.settings(false, true));
    ASSERT_TRUE(w->launch("CopyWorker"));
    const JobResult r = job(*w, 0, 0, 64);
    // The first chunk of 16 is written whole and the second stops after 4. The job ends there,
    // leaving the rest to the retry pass, and no error time is added.
    EXPECT_EQ(r.done, 20u);
    EXPECT_EQ(rig.millis.load(), 0u);
    w->finish();
    // An idle worker ends on finish.
    Ref<CopyWorker> idle = CopyWorker::create(target, rig.settings(true));
    ASSERT_TRUE(idle->launch("CopyWorker"));
    idle->finish();
}

}  // namespace
