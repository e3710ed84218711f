// The copy, error-retry and verification passes over memory and fault devices.
#include "engine/copy/tests/CopyTestKit.h"

#include "engine/base/WindowBlockDev.h"
#include "engine/tests/DeviceTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"

using namespace copytest;

namespace {

// With the 128-sector chunks used by several tests, 3000 sectors make 23 full chunks and a last
// one of 56.
constexpr u64 kSectors = 3000;  // not a multiple of the chunk: the last chunk is short

// The devices of one test. `plain` and `targets` start out referring to the same memory devices; a
// test may replace an entry of `targets` with a wrapper that injects faults or records requests,
// and still inspect the stored data through `plain`.
struct Devices {
    Ref<MemoryBlockDev> source = patterned(kSectors);
    std::vector<Ref<MemoryBlockDev>> plain;
    std::vector<Ref<BlockDev>> targets;
    // `sectors` sizes the targets only. The source stays at kSectors, so a test with another
    // length has to bring its own source.
    explicit Devices(u32 n, u64 sectors = kSectors) {
        for (u32 i = 0; i < n; ++i) {
            plain.push_back(MemoryBlockDev::create(sectors));
            targets.push_back(plain.back());
        }
    }
};

// Runs the full copy and verification for each pairing of overlap mode and buffer size. The sizes
// are picked to reach the lower bound, the middle range and the upper cap of the verification
// buffer.
TEST(CopyPassTest, EveryTargetReceivesTheWholeSourceWithAndWithoutOverlap) {
    for (bool overlap : {true, false}) {
        for (u32 buffer : {0u, 0x10000u, 0x80000u}) {
            SCOPED_TRACE(testing::Message() << "overlap " << overlap << " buffer " << buffer);
            Devices s(3);
            ListTask::Options o;
            o.overlapIo = overlap;
            o.bufferBytes = buffer;
            o.usedOnly = false;
            Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
            ASSERT_TRUE(runToEnd(task));
            // The verification's chunk: its buffer holds two halves per device.
            const u64 verifyBuffer = std::min<u64>(std::max<u64>(2ull * buffer * 4, 2 * 4096 * 4), 0x300000);
            // One source and three targets make four devices, hence eight halves. A request of 0
            // is raised to 0x8000 bytes and gives a block of 0x1000; 0x10000 gives 0x80000 / 8 =
            // 0x10000; 0x80000 would need 0x400000, is capped at 0x300000 and gives 0x60000. The
            // mask keeps the block a multiple of 4096.
            EXPECT_EQ(task->blockBytes(), (verifyBuffer / 8) & ~0xFFFull);
            EXPECT_TRUE(task->copyCompleted());
            EXPECT_TRUE(task->verifyCompleted());
            EXPECT_EQ(task->state(), kTaskStateIdle);
            EXPECT_EQ(task->resultCode(), 0u);
            EXPECT_EQ(task->readErrors() + task->writeErrors() + task->verifyErrors(), 0u);
            for (u32 t = 0; t < 3; ++t) {
                EXPECT_TRUE(sameSectors(s.source, 0, s.targets[t], 0, kSectors)) << "target " << t;
                EXPECT_EQ(task->sectorsWritten(t), kSectors);
                EXPECT_EQ(task->targetPosition(t), kSectors);
                EXPECT_FALSE(task->targetFailed(t));
            }
            EXPECT_EQ(task->postWorkRuns.load(), 0) << "no area list, no post-copy work";
        }
    }
}

// `usedOnly` keeps its default here, so the callback's list decides what is copied. Each extent
// lands at the same sector number on the target as on the source.
TEST(CopyPassTest, UsedExtentsLandAtTheirShiftsAndNothingElseIsWritten) {
    Devices s(2);
    ListTask::Options o;
    Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o, [](u64) {
        return std::vector<SectorExtent>{{0, 9}, {100, 299}, {2990, 2999}};
    });
    ASSERT_TRUE(runToEnd(task));
    // Both ends of an extent are inclusive: 10 + 200 + 10 = 220 sectors.
    EXPECT_EQ(task->sectorsToCopy(), 220u);
    for (u32 t = 0; t < 2; ++t) {
        EXPECT_TRUE(sameSectors(s.source, 0, s.targets[t], 0, 10));
        EXPECT_TRUE(sameSectors(s.source, 100, s.targets[t], 100, 200));
        EXPECT_TRUE(sameSectors(s.source, 2990, s.targets[t], 2990, 10));
        // The two gaps, 10 to 99 and 300 to 2989, must still read as zeros, which shows that the
        // copy did not write source data there.
        EXPECT_TRUE(allZero(s.targets[t], 10, 90));
        EXPECT_TRUE(allZero(s.targets[t], 300, 2690));
        EXPECT_EQ(task->sectorsWritten(t), 220u);
        EXPECT_EQ(task->targetVerifyErrors(t), 0u);
    }
}

// The source is told in advance where each range after a gap begins, as sectors of the
// device under its window, before that range is read; within the window only, and
// without changing what the targets receive.
TEST(CopyPassTest, TheSourceIsToldOfTheRangesAfterGapsBeforeTheyAreRead) {
    // The window starts at sector 64 of the recorded device, so sector 100 of the window shows up
    // in the log as 164.
    constexpr u64 kStart = 64, kLength = 19000;
    Ref<MemoryBlockDev> mem = patterned(20000);
    Ref<RecordingBlockDev> rec = makeRef<RecordingBlockDev>(mem);
    // The recorder sits below the window, so its log holds device sectors with the window's start
    // already added.
    Ref<BlockDev> window = WindowBlockDev::create(rec, false, kStart, kLength);
    Devices s(1, kLength);
    ListTask::Options o;  // 128-sector chunks
    // Ranges at 100 and 9100 touch: only the openings of 100, 12000 and 15000 are named,
    // the last two once the copy has come within reach of them.
    const std::vector<SectorExtent> used{{0, 9}, {100, 9099}, {9100, 9199}, {12000, 12003}, {15000, kLength - 1}};
    Ref<ListTask> task = ListTask::create(whole(window), media(s.targets), o, [&](u64) { return used; });
    ASSERT_TRUE(runToEnd(task));
    for (const SectorExtent& e : used) EXPECT_TRUE(sameSectors(window, e.first, s.targets[0], e.first, e.last - e.first + 1));

    const std::vector<RecordingBlockDev::Io> log = rec->log();
    // Index of the first logged read that covers `lba`, or the log's size if there is none. Log
    // indexes serve as the time order between hints and reads.
    const auto firstRead = [&](u64 lba) {
        for (size_t i = 0; i < log.size(); ++i)
            if (log[i].kind == 'r' && log[i].lba <= lba && lba < log[i].lba + log[i].count) return i;
        return log.size();
    };
    std::vector<RecordingBlockDev::Io> hints;
    std::vector<size_t> at;
    for (size_t i = 0; i < log.size(); ++i) {
        if (log[i].kind != 'h') continue;
        hints.push_back(log[i]);
        at.push_back(i);
    }
    // The range at 0 follows no gap and gets no hint. The touching ranges count as one of 9100
    // sectors, and its hint is cut to 2048, as is the one for the last range of 4000 sectors. The
    // range 12000 to 12003 is named at its full length of 4.
    const std::vector<RecordingBlockDev::Io> expect{
        {'h', kStart + 100, 2048}, {'h', kStart + 12000, 4}, {'h', kStart + 15000, 2048}};
    // This has to be an ASSERT: the checks below index `at` and would run past its end if there
    // were fewer hints.
    ASSERT_EQ(hints, expect);
    for (size_t h = 0; h < hints.size(); ++h) EXPECT_LT(at[h], firstRead(hints[h].lba)) << "hint " << h;
    EXPECT_GT(at[1], firstRead(kStart + 100)) << "a range far along the list is named once the copy nears it";
}

// Runs the same faults through both ways of retrying: bisecting a failed chunk at once, or noting
// it in the retry list for a later pass. The data and the error counts must come out the same.
TEST(CopyPassTest, BisectionRecoversEveryReadableSectorAndZeroesTheBadOnes) {
    for (bool retryPass : {false, true}) {
        SCOPED_TRACE(retryPass ? "error-retry pass" : "retry at once");
        Devices s(2);
        Ref<FaultBlockDev> src = FaultBlockDev::create(s.source);
        // The set covers two neighbours in the first chunk, a single sector in the second (128 to
        // 255), and the very last sector of the device, which ends the short chunk from 2944 to
        // 2999.
        const std::set<u64> bad{5, 6, 130, 2999};
        for (u64 b : bad) src->addUnreadable(b);
        ListTask::Options o;
        o.errorRetryPass = retryPass;
        o.usedOnly = false;
        o.bufferBytes = 0x10000;  // 128-sector chunks
        Ref<ListTask> task = ListTask::create(whole(src), media(s.targets), o);
        ASSERT_TRUE(runToEnd(task));
        // The list keeps its entries after the run, so it tells which of the two ways was taken.
        EXPECT_EQ(task->retryList().empty(), !retryPass);
        // Only what stayed unread counts, whichever pass retried it.
        EXPECT_EQ(task->readErrors(), bad.size());
        EXPECT_EQ(task->unreadableSectors(), bad.size());
        EXPECT_TRUE(task->copyCompleted());
        for (u32 t = 0; t < 2; ++t) {
            for (u64 lba = 0; lba < kSectors; ++lba) {
                if (bad.count(lba)) {
                    ASSERT_TRUE(allZero(s.targets[t], lba, 1)) << "bad sector " << lba << " is zeroed";
                } else if (!sameSectors(s.source, lba, s.targets[t], lba, 1)) {
                    // FAIL leaves the test at the first differing sector, so one bad chunk does
                    // not produce a message for each of its sectors.
                    FAIL() << "readable sector " << lba << " of target " << t << " differs";
                }
            }
            // The bad sectors fail to read again, so only they are left uncompared.
            EXPECT_EQ(task->targetVerifyErrors(t), 0u) << "a short source read compares only what both read";
        }
    }
}

// One broken target must neither stop its neighbours nor go on receiving requests once it has been
// given up.
TEST(CopyPassTest, ATargetThatFailsEveryWriteIsGivenUpWhileTheOthersFinish) {
    for (bool retryPass : {false, true}) {
        SCOPED_TRACE(retryPass ? "error-retry pass" : "retry at once");
        Devices s(3);
        Ref<FaultBlockDev> broken = FaultBlockDev::create(s.plain[1]);
        broken->setWriteFailFrom(0);
        // The counter wraps the faulty device from outside, so it also sees the writes that the
        // device refuses.
        Ref<WriteCountingDev> counted = makeRef<WriteCountingDev>(broken);
        s.targets[1] = counted;
        Ref<FaultBlockDev> src = FaultBlockDev::create(s.source);
        src->addUnreadable(2000);  // so that the retry pass has work
        ListTask::Options o;
        o.errorRetryPass = retryPass;
        o.usedOnly = false;
        // Every sector of this target fails, so the count goes 128, 256, 384 and passes 300 in the
        // third chunk. That chunk ends at sector 383, which is why the highest sector written to
        // is expected below 384.
        o.writeErrorLimit = 300;
        Ref<ListTask> task = ListTask::create(whole(src), media(s.targets), o);
        ASSERT_TRUE(runToEnd(task));
        EXPECT_TRUE(task->targetFailed(1));
        EXPECT_GE(task->targetWriteErrors(1), 300u) << "the errors stay counted after the retry pass";
        EXPECT_EQ(task->targetVerifyErrors(1), 0u) << "a given-up target is not verified";
        EXPECT_LT(counted->highestLba.load(), 3u * 128) << "no writes after the chunk that reached the limit";
        for (u32 t : {0u, 2u}) {
            EXPECT_FALSE(task->targetFailed(t));
            EXPECT_EQ(task->targetWriteErrors(t), 0u);
            // Sector 2000 is left out of the comparison because the source cannot deliver it.
            EXPECT_TRUE(sameSectors(s.source, 0, s.targets[t], 0, 2000));
            EXPECT_TRUE(sameSectors(s.source, 2001, s.targets[t], 2001, kSectors - 2001));
        }
        EXPECT_TRUE(task->verifyCompleted());
        EXPECT_TRUE(task->copyCompleted());
    }
}

TEST(CopyPassTest, WhenEveryTargetIsGivenUpTheCopyStopsWithoutVerifying) {
    Devices s(2);
    // The loop variable is a reference, so each entry of `targets` is replaced by its failing
    // wrapper in place.
    for (Ref<BlockDev>& t : s.targets) {
        Ref<FaultBlockDev> f = FaultBlockDev::create(t);
        f->setWriteFailFrom(0);
        t = f;
    }
    ListTask::Options o;
    o.usedOnly = false;
    // With a limit of 1 the first sector that fails is enough to give a target up.
    o.writeErrorLimit = 1;
    Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_FALSE(task->copyCompleted()) << "an aborted copy is not complete";
    EXPECT_FALSE(task->verifyCompleted());
    EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
    EXPECT_TRUE(task->targetFailed(0) && task->targetFailed(1));
}

// Moves the altered target through all three positions, so an error booked to the wrong index is
// noticed.
TEST(CopyPassTest, AVerifyMismatchIsFoundOnTheTargetThatHoldsItOnly) {
    for (u32 bad = 0; bad < 3; ++bad) {
        SCOPED_TRACE(testing::Message() << "altered target " << bad);
        Devices s(3);
        // The memory below holds the correct data; only what is read back through the wrapper
        // differs, at sector 1234.
        s.targets[bad] = makeRef<AlteringReadDev>(s.plain[bad], 1234);
        ListTask::Options o;
        o.usedOnly = false;
        Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
        ASSERT_TRUE(runToEnd(task));
        for (u32 t = 0; t < 3; ++t) EXPECT_EQ(task->targetVerifyErrors(t), t == bad ? 1u : 0u) << "target " << t;
        EXPECT_EQ(task->verifyErrors(), 1u);
        // The altered read itself succeeds, so it counts as a mismatch and not as a read error.
        EXPECT_EQ(task->verifyReadErrors(), 0u);
    }
}

// Being too small is not a write failure: the missing sectors have a count of their own and the
// target stays in use.
TEST(CopyPassTest, ATargetSmallerThanTheSourceIsCountedForWhatItMissed) {
    Devices s(2);
    s.plain[1] = MemoryBlockDev::create(1000);
    s.targets[1] = s.plain[1];
    ListTask::Options o;
    o.usedOnly = false;
    Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_EQ(task->targetSectorsMissed(1), kSectors - 1000);
    EXPECT_EQ(task->targetSectorsMissed(0), 0u);
    // The end falls inside a chunk: with 128 sectors each, seven chunks cover 896 sectors, and of
    // the eighth only the first 104 still fit.
    EXPECT_EQ(task->sectorsWritten(1), 1000u);
    EXPECT_TRUE(sameSectors(s.source, 0, s.targets[1], 0, 1000));
    EXPECT_EQ(task->targetVerifyErrors(1), 0u) << "verified up to its end only";
    EXPECT_FALSE(task->targetFailed(1));
}

TEST(CopyPassTest, TargetsOfAnotherSectorSizeAreRefused) {
    Devices s(2);
    // 375 sectors of 4096 bytes hold as much as 3000 of 512, so the capacity matches and only the
    // sector size can be the reason for the refusal.
    s.targets[1] = MemoryBlockDev::create(kSectors / 8, 4096);
    ListTask::Options o;
    o.usedOnly = false;
    Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
    ASSERT_TRUE(runToEnd(task));
    EXPECT_TRUE(task->targetFailed(1));
    // One refused target sets the result code of the whole task, although the other target
    // receives a full copy.
    EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
    EXPECT_TRUE(allZero(s.targets[1], 0, kSectors / 8));
    EXPECT_TRUE(sameSectors(s.source, 0, s.targets[0], 0, kSectors));
}

// Both cases must end the task with an error before anything reaches the target: in one no buffer
// can be allocated, in the other the caller supplies one that is too small.
TEST(CopyPassTest, UnusableTransferBuffersFailTheTaskCleanly) {
    struct Case {
        const char* name;
        u64 pmemLimit;
        u32 dmaBytes;
    };
    const Case cases[] = {
        {"no memory for any buffer", 4096, 0},
        {"a given buffer of half a chunk", u64(1) << 40, 4096},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices s(1);
        ListTask::Options o;
        o.usedOnly = false;
        // The caller's buffer is created before the limit is set, so the limit under test does not
        // affect it.
        if (c.dmaBytes) o.dmaBuffer = PMem::create(c.dmaBytes);
        PMem::setLimit(c.pmemLimit);
        Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
        const bool ended = runToEnd(task);
        // The limit is static and outlives the test. It is raised again before the ASSERT, because
        // a failing ASSERT returns at once and would leave the low limit to the tests that follow.
        PMem::setLimit(u64(1) << 40);
        ASSERT_TRUE(ended);
        EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
        EXPECT_FALSE(task->copyCompleted());
        EXPECT_TRUE(allZero(s.targets[0], 0, kSectors));
    }
}

TEST(CopyPassTest, AHugeBufferRequestIsCutToWhatCanBeHad) {
    Devices s(1);
    ListTask::Options o;
    o.usedOnly = false;
    // Doubling 0x80000000 gives 0x100000000, which becomes 0 in 32 bits, so the size has to be
    // computed in a wider type.
    o.bufferBytes = 0x80000000u;  // twice that does not fit 32 bits
    // Without verification, `blockBytes` reports the chunk of the copy itself; otherwise the
    // verification's chunk would be seen at the end.
    o.verify = false;
    PMem::setLimit(0x100000);
    Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
    const bool ended = runToEnd(task);
    PMem::setLimit(u64(1) << 40);
    ASSERT_TRUE(ended);
    // Two halves of 0x80000 bytes use up exactly the 0x100000 that the limit allows.
    EXPECT_EQ(task->blockBytes(), 0x80000u);
    EXPECT_TRUE(task->copyCompleted());
    EXPECT_TRUE(sameSectors(s.source, 0, s.targets[0], 0, kSectors));
}

}  // namespace

namespace {

// The block shrinks as devices are added, since the capped buffer is split into two halves for
// each of them.
TEST(CopyPassTest, VerificationBufferIsSharedByAllDevicesAndCapped) {
    struct Case {
        u32 targets;
        u32 expectedBlock;
    };
    // One target makes two devices: 2 * 0x80000 * 2 = 0x200000 stays under the cap of 0x300000,
    // and a quarter of it is 0x80000. Eight targets make nine devices: 0x900000 is capped to
    // 0x300000, an eighteenth of that is 0x2AAAA, and rounding down to 4096 leaves 0x2A000.
    for (const Case& c : {Case{1, 0x80000}, Case{8, 0x2A000}}) {
        SCOPED_TRACE(testing::Message() << c.targets << " targets");
        Ref<MemoryBlockDev> source = patterned(600);
        std::vector<Ref<BlockDev>> targets;
        for (u32 i = 0; i < c.targets; ++i) targets.push_back(MemoryBlockDev::create(600));
        ListTask::Options o;
        o.usedOnly = false;
        o.bufferBytes = 0x80000;
        Ref<ListTask> task = ListTask::create(whole(source), media(targets), o);
        ASSERT_TRUE(runToEnd(task));
        EXPECT_EQ(task->blockBytes(), c.expectedBlock);
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_TRUE(sameSectors(source, 0, targets.back(), 0, 600));
    }
}

}  // namespace

namespace {

TEST(CopyPassTest, TargetSectorsThatDoNotReadBackCountAndGiveTheTargetUpAtTheLimit) {
    struct Case {
        u32 limit;
        bool failed;
    };
    // A limit of 0 means no limit, so ten unreadable sectors do not fail the target; with a limit
    // of 5 they do.
    for (const Case& c : {Case{0, false}, Case{5, true}}) {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        Devices s(2);
        Ref<FaultBlockDev> flaky = FaultBlockDev::create(s.plain[0]);
        flaky->addUnreadable(700, 10);  // written fine, unreadable afterwards
        s.targets[0] = flaky;
        ListTask::Options o;
        o.usedOnly = false;
        o.writeErrorLimit = c.limit;
        Ref<ListTask> task = ListTask::create(whole(s.source), media(s.targets), o);
        ASSERT_TRUE(runToEnd(task));
        // All ten sectors are expected in the count even with the limit of 5, so reaching the
        // limit does not cut the count short.
        EXPECT_EQ(task->targetVerifyReadErrors(0), 10u);
        EXPECT_EQ(task->targetVerifyErrors(0), 0u) << "counted once, as read errors, not as mismatches too";
        EXPECT_EQ(task->verifyErrors() + task->verifyReadErrors(), 10u);
        EXPECT_EQ(task->targetFailed(0), c.failed);
        EXPECT_EQ(task->targetVerifyErrors(1), 0u);
        EXPECT_FALSE(task->targetFailed(1));
        // Compared through the memory device below the wrapper, since reads of sectors 700 to 709
        // through `flaky` fail.
        EXPECT_TRUE(sameSectors(s.source, 0, s.plain[0], 0, kSectors)) << "the data itself reached the target";
    }
}

// Errors are the sectors that finally did not arrive: a device that takes only a few
// sectors per request gets a perfect copy without a single error, while a target that
// lost half its writes has failed even with an unlimited error limit.
TEST(CopyPassTest, ErrorsCountWhatFinallyDidNotArriveAndATargetMissingSectorsHasFailed) {
    // `fault` is applied to the target. `failed` is the expected outcome and also selects the rest
    // of the setup: whether the source is restricted as well and whether one sector reads back
    // altered.
    struct Case {
        const char* name;
        bool retryPass;
        std::function<void(FaultBlockDev&)> fault;
        u64 writeErrors;
        bool failed;
    };
    const std::vector<Case> cases{
        {"seven sectors per request", false, [](FaultBlockDev& d) { d.setMaxSectorsPerRequest(7); }, 0, false},
        {"seven sectors per request, retry pass", true, [](FaultBlockDev& d) { d.setMaxSectorsPerRequest(7); }, 0, false},
        {"second half unwritable", false, [](FaultBlockDev& d) { d.setWriteFailFrom(kSectors / 2); }, kSectors / 2, true},
        {"second half unwritable, retry pass", true, [](FaultBlockDev& d) { d.setWriteFailFrom(kSectors / 2); },
         kSectors / 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices s(1);
        Ref<FaultBlockDev> src = FaultBlockDev::create(s.source);
        Ref<FaultBlockDev> dst = FaultBlockDev::create(s.plain[0]);
        c.fault(*dst);
        // In the cases that should succeed both sides take at most seven sectors per request, so
        // reading, writing and verifying all have to work in small pieces.
        if (!c.failed) src->setMaxSectorsPerRequest(7);
        ListTask::Options o;
        o.usedOnly = false;
        o.errorRetryPass = c.retryPass;
        o.writeErrorLimit = 0;  // unlimited
        // One sector that reads back altered, past the first few of its chunk: the whole
        // chunk is compared even when each request moves only a few sectors.
        Ref<BlockDev> target = c.failed ? Ref<BlockDev>(dst) : Ref<BlockDev>(makeRef<AlteringReadDev>(dst, 100));
        Ref<ListTask> task = ListTask::create(whole(src), media({target}), o);
        ASSERT_TRUE(runToEnd(task));
        EXPECT_EQ(task->readErrors(), 0u);
        // Writes fail from sector 1500 on, inside the chunk from 1408 to 1535. Its first 92
        // sectors must still arrive and 36 count as errors; with the 1464 sectors after that chunk
        // this makes 1500.
        EXPECT_EQ(task->targetWriteErrors(0), c.writeErrors);
        EXPECT_EQ(task->targetFailed(0), c.failed);
        EXPECT_EQ(task->resultCode(), c.failed ? u32(kResultTargetFailed) : 0u);
        EXPECT_TRUE(sameSectors(s.source, 0, s.plain[0], 0, c.failed ? kSectors / 2 : kSectors));
        if (!c.failed) {
            EXPECT_TRUE(task->verifyCompleted());
            // Sector 100 lies well past the first seven of its chunk, so a comparison that ended
            // after one short request would report 0 here.
            EXPECT_EQ(task->verifyErrors(), 1u);
            EXPECT_EQ(task->verifyReadErrors(), 0u);
        }
    }
}

}  // namespace
