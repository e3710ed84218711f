// Pause, resume, stop and throttling of a running copy, the options and the post-copy
// hook, and what reaches the medium of file targets.
#include "engine/copy/tests/CopyTestKit.h"
#include "engine/copy/tests/DiskImageKit.h"

#include <errno.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/GateBlockDev.h"
#include "runtime/testkit/SyncCountingFile.h"
#include "runtime/testkit/TempDir.h"

using namespace copytest;

namespace {

constexpr u64 kResponseMs = 250;
// What the test machine may add to that bound: the suite runs beside many others, and
// sanitizer builds run several times slower.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr u64 kBusyMachineMs = 750;
#else
constexpr u64 kBusyMachineMs = 250;
#endif

// A source slow enough that a copy of it lasts seconds: 8-sector chunks, 2 ms each.
struct SlowCopy {
    Ref<MemoryBlockDev> source = patterned(20000);
    Ref<FaultBlockDev> slow = FaultBlockDev::create(source);
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(20000);
    Ref<ListTask> task;
    explicit SlowCopy(Ref<AreaList> areas = nullptr) {
        slow->setLatencyMs(2);
        ListTask::Options o;
        o.bufferBytes = 4096;
        o.usedOnly = false;
        o.areas = std::move(areas);
        task = ListTask::create(whole(slow), media({target}), o);
    }
};

// A copy whose source answers only through a gate: the test decides when each read
// completes, and sees every read the task starts.
struct GatedCopy {
    Ref<MemoryBlockDev> source = patterned(20000);
    Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(source);
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(20000);
    Ref<ListTask> task;
    GatedCopy() {
        ListTask::Options o;
        o.bufferBytes = 4096;
        o.usedOnly = false;
        task = ListTask::create(whole(gate), media({target}), o);
    }
    // A task that failed a check must not stay held at the gate.
    ~GatedCopy() { gate->cut(); }
    // Holds the next read at the shut gate.
    bool holdNextRead() {
        gate->shut();
        return gate->waitForHeld(1);
    }
};

TEST(CopyControlTest, APausedCopyStartsNoReadAndAStoppedOneEnds) {
    GatedCopy c;
    c.task->start();
    // Preparation reports progress of its own; wait for the copy pass itself.
    ASSERT_TRUE(eventually([&] { return c.task->state() == kTaskStateCopying && c.task->sectorsCopied() > 100; }));

    // Paused while a read is under way: that read ends, the task parks, and no other
    // read starts until it resumes.
    ASSERT_TRUE(c.holdNextRead());
    c.task->pause();
    c.gate->letThrough(1);
    ASSERT_TRUE(eventually([&] { return c.task->waitingForResume() > 0; })) << "the paused copy parks";
    EXPECT_EQ(c.gate->held(), 0u);
    const u64 pausedAt = c.gate->arrived();
    c.task->resume();
    ASSERT_TRUE(c.gate->waitForArrived(pausedAt + 1)) << "a resumed copy reads on";
    ASSERT_TRUE(c.gate->waitForHeld(1));

    c.task->stop();
    EXPECT_TRUE(!c.task->finished() && c.task->state() == kTaskStateCopying) << "a running task is not stopped";
    c.task->pause();
    c.gate->letThrough(1);
    ASSERT_TRUE(eventually([&] { return c.task->waitingForResume() > 0; }));
    const u64 reads = c.gate->arrived();
    const u64 stopAt = Clock::nowMs();
    c.task->stop();
    EXPECT_EQ(c.task->state(), kTaskStatePreparing) << "a stopped task reports the first phase";
    ASSERT_TRUE(eventually([&] { return c.task->finished(); }, 5000));
    EXPECT_LE(Clock::nowMs() - stopAt, kResponseMs + kBusyMachineMs);
    EXPECT_EQ(c.gate->arrived(), reads) << "no read after the pause";
    EXPECT_FALSE(c.task->copyCompleted()) << "a stopped copy did not complete";
    EXPECT_FALSE(c.task->verifyCompleted());
    EXPECT_LT(c.task->sectorsWritten(0), 20000u);
}

TEST(CopyControlTest, AStoppedResizingCopySkipsThePostCopyWork) {
    for (bool stopIt : {false, true}) {
        SCOPED_TRACE(stopIt ? "stopped" : "run to its end");
        SlowCopy c(AreaList::create());
        c.slow->setLatencyMs(stopIt ? 2 : 0);
        c.task->start();
        if (stopIt) {
            ASSERT_TRUE(eventually([&] { return c.task->sectorsCopied() > 100; }));
            c.task->pause();
            c.task->stop();
        }
        ASSERT_TRUE(eventually([&] { return c.task->finished(); }, 20000));
        EXPECT_EQ(c.task->postWorkRuns.load(), stopIt ? 0 : 1);
        EXPECT_EQ(c.task->copyCompleted(), !stopIt);
    }
}

TEST(CopyControlTest, AStopDuringPreparationWritesNothing) {
    Ref<MemoryBlockDev> source = patterned(2000);
    Ref<MemoryBlockDev> target = MemoryBlockDev::create(2000);
    ListTask::Options o;
    Ref<ListTask> task;
    std::atomic<bool> asked{false};
    // The volume's extents are asked for on the task thread; the user pauses then.
    task = ListTask::create(whole(source), media({target}), o, [&](u64) {
        task->pause();
        asked = true;
        return std::vector<SectorExtent>{{0, 999}, {1500, 1999}};
    });
    task->start();
    ASSERT_TRUE(eventually([&] { return asked.load(); }));
    Thd::sleep(20);
    EXPECT_EQ(task->state(), kTaskStatePreparing);
    task->stop();
    ASSERT_TRUE(eventually([&] { return task->finished(); }));
    EXPECT_TRUE(allZero(target, 0, 2000));
    EXPECT_EQ(task->sectorsWritten(0), 0u);
    task = nullptr;
}

TEST(CopyControlTest, ThrottlingSleepsAfterEveryNthChunkAndEitherZeroSwitchesItOff) {
    struct Case {
        u32 sleepMs, every;
        u64 atLeastMs, atMostMs;
    };
    // 40 chunks of 8 sectors; no verification.
    const Case cases[] = {{30, 4, 300, 5000}, {30, 0, 0, 250}, {0, 4, 0, 250}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sleepMs << " ms every " << c.every);
        Ref<MemoryBlockDev> source = patterned(320);
        Ref<MemoryBlockDev> target = MemoryBlockDev::create(320);
        ListTask::Options o;
        o.bufferBytes = 4096;
        o.usedOnly = false;
        o.verify = false;
        Ref<ListTask> task = ListTask::create(whole(source), media({target}), o);
        task->setThrottle(c.sleepMs, c.every);
        const u64 t0 = Clock::nowMs();
        ASSERT_TRUE(runToEnd(task));
        const u64 took = Clock::nowMs() - t0;
        EXPECT_GE(took, c.atLeastMs);
        EXPECT_LE(took, c.atMostMs);
        EXPECT_TRUE(sameSectors(source, 0, target, 0, 320));
    }
}

TEST(CopyControlTest, OptionsAndOutOfRangeQueries) {
    Ref<ListTask> task = ListTask::create(whole(patterned(10)), media({MemoryBlockDev::create(10)}), ListTask::Options{});
    struct Case {
        u32 value, extra, expected;
    };
    for (const Case& c : {Case{1, 0, 1}, Case{1, 5, 0}, Case{2, 0, 0}, Case{1, 0, 1}}) {
        task->setOption(0, c.value, c.extra);
        EXPECT_EQ(task->getOption(0), c.expected) << c.value << "," << c.extra;
    }
    EXPECT_TRUE(task->hasOption(0));
    EXPECT_FALSE(task->hasOption(1));
    EXPECT_EQ(task->getOption(1), 0u);
    EXPECT_EQ(task->state(), kTaskStatePreparing);
    EXPECT_FALSE(task->finished());
    EXPECT_FALSE(task->targetFailed(1));
    EXPECT_EQ(task->targetWriteErrors(1) + task->sectorsWritten(1) + task->targetPosition(1), 0u);
    EXPECT_EQ(task->targetVerifyErrors(1) + task->targetVerifyReadErrors(1), 0u);
    EXPECT_EQ(task->totalSectors() + task->totalSectorsDone() + task->auxValue(), 0u);
    EXPECT_EQ(task->sectorsToCopy(), 10u);
}

TEST(CopyControlTest, AFatalReportStopsThePausedTaskWithItsCode) {
    SlowCopy c;
    c.task->start();
    ASSERT_TRUE(eventually([&] { return c.task->sectorsCopied() > 50; }));
    EXPECT_FALSE(c.task->report(s32(kResultTargetFailed)));
    EXPECT_EQ(c.task->resultCode(), u32(kResultTargetFailed));
    ASSERT_TRUE(eventually([&] { return c.task->finished(); }, 5000));
    EXPECT_FALSE(c.task->copyCompleted());
}

using testkit::SyncCountingFile;

TEST(CopyControlTest, FileTargetsAreCommittedAfterTheCopyAndReadFromTheMediumToVerify) {
    testkit::TempDir dir;
    const std::string src = dir.file("source.img");
    {
        Ref<MemoryBlockDev> pattern = patterned(4096);
        std::ofstream out(src, std::ios::binary);
        out.write(reinterpret_cast<const char*>(readAll(pattern, 0, 4096).data()), 4096 * 512);
    }
    const std::string before = readFile(src);
    struct Case {
        bool verify, failing;
        int syncsAtLeast, syncsAtMost;
    };
    for (const Case& c : {Case{false, false, 1, 1}, Case{true, false, 2, 3}, Case{true, true, 1, 1}}) {
        SCOPED_TRACE(testing::Message() << "verify " << c.verify << " failing " << c.failing);
        const std::string a = dir.file("a.img"), b = dir.file("b.img");
        ASSERT_TRUE(testkit::makeSparseFile(a, 4096 * 512) && testkit::makeSparseFile(b, 4096 * 512));
        FileBlockDev::Settings ro;
        ro.readOnly = true;
        Ref<FileBlockDev> source = FileBlockDev::open(src, ro);
        Ref<SyncCountingFile> good = SyncCountingFile::open(a, false);
        Ref<SyncCountingFile> other = SyncCountingFile::open(b, c.failing);
        ASSERT_TRUE(source && good && other);
        ListTask::Options o;
        o.usedOnly = false;
        o.verify = c.verify;
        Ref<ListTask> task = ListTask::create(whole(source), media({good, other}), o);
        ASSERT_TRUE(runToEnd(task));
        EXPECT_GE(other->syncs.load(), c.syncsAtLeast);
        EXPECT_LE(other->syncs.load(), c.syncsAtMost);
        EXPECT_EQ(good->syncs.load(), c.verify ? 2 : 1) << "committed once, then once more to drop its cache";
        EXPECT_EQ(task->targetFailed(1), c.failing) << "a target whose data cannot be committed is given up";
        EXPECT_EQ(task->resultCode(), c.failing ? u32(kResultTargetFailed) : 0u);
        EXPECT_EQ(readFile(a), before);
        EXPECT_EQ(task->verifyCompleted(), c.verify);
    }
    EXPECT_EQ(readFile(src), before) << "the source is only read";
}

}  // namespace

namespace {

TEST(CopyControlTest, StartingAgainRunsOneThreadAtATimeOverFreshlyOpenedTargets) {
    SlowCopy c;
    c.task->start();
    c.task->start();  // running: nothing
    ASSERT_TRUE(eventually([&] { return c.task->sectorsCopied() > 100; }));
    c.task->pause();
    c.slow->setLatencyMs(0);
    c.task->start();  // the paused thread ends first, then a new one copies it all
    ASSERT_TRUE(eventually([&] { return c.task->finished(); }, 20000));
    EXPECT_TRUE(c.task->copyCompleted());
    EXPECT_TRUE(sameSectors(c.source, 0, c.target, 0, 20000));

    Ref<MemoryBlockDev> blank = MemoryBlockDev::create(20000);
    ASSERT_EQ(c.target->write(0, 1, readAll(blank, 0, 1).data()), 1u);
    c.task->start();  // a finished task copies again
    ASSERT_TRUE(eventually([&] { return c.task->finished(); }, 20000));
    EXPECT_TRUE(sameSectors(c.source, 0, c.target, 0, 20000));
}

}  // namespace

namespace {

// A copy of which one device answers through a gate, slowed (latencyMs per request)
// so that a pass is surely still running when the gate shuts.
struct HangingCopy {
    Ref<MemoryBlockDev> source, target;
    Ref<testkit::GateBlockDev> gate;
    Ref<ListTask> task;
    HangingCopy(bool hangTarget, u32 latencyMs, u32 bufferBytes = 4096, u64 sectors = 20000)
        : source(patterned(sectors)), target(MemoryBlockDev::create(sectors)) {
        Ref<FaultBlockDev> slow = FaultBlockDev::create(hangTarget ? Ref<BlockDev>(target) : source);
        slow->setLatencyMs(latencyMs);
        gate = testkit::GateBlockDev::create(slow);
        ListTask::Options o;
        o.bufferBytes = bufferBytes;
        o.usedOnly = false;
        task = hangTarget ? ListTask::create(whole(source), media({gate}), o)
                          : ListTask::create(whole(gate), media({target}), o);
    }
    // A task that failed a check must not stay held at the gate.
    ~HangingCopy() { gate->cut(); }
    // Starts the task and, once it is in the given state, lets the device hang.
    [[nodiscard]] bool startAndHangIn(u32 state) {
        task->start();
        if (!eventually([&] { return task->state() == state && task->sectorsCopied() > 100; }, 20000)) return false;
        gate->shut();
        return gate->waitForHeld(1);
    }
};

// A device that stops answering during the copy or the verification does not hold a
// stopped copy: it ends while the request still hangs, as a failure.
TEST(CopyControlTest, ACopyStoppedOnAHangingDeviceEndsAtOnceAsAFailure) {
    struct Case {
        const char* name;
        bool hangTarget;
        u32 phase;  // the task state in which the device stops answering
        u32 bufferBytes;
        u64 sectors;
    };
    const Case cases[] = {
        {"the source hangs in the copy pass", false, kTaskStateCopying, 4096, 20000},
        {"the target hangs in the copy pass", true, kTaskStateCopying, 4096, 20000},
        {"the source hangs in the verification", false, kTaskStateVerifying, 65536, 40000},
        {"the target hangs in the verification", true, kTaskStateVerifying, 65536, 40000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HangingCopy h(c.hangTarget, 2, c.bufferBytes, c.sectors);
        ASSERT_TRUE(h.startAndHangIn(c.phase));
        h.task->pause();
        h.task->stop();
        const bool ended = eventually([&] { return h.task->finished(); }, 5000);
        EXPECT_EQ(h.gate->held(), 1u) << "the request still hangs";
        h.gate->cut();  // lets the hanging worker go whatever the outcome
        ASSERT_TRUE(ended);
        EXPECT_EQ(h.task->copyCompleted(), c.phase == kTaskStateVerifying);
        EXPECT_FALSE(h.task->verifyCompleted());
        EXPECT_EQ(h.task->resultCode(), u32(kResultTargetFailed));
        EXPECT_TRUE(h.task->targetFailed(0));
    }
}

// Starting a paused copy again first ends its earlier thread: a request of it that
// hangs does not hold the start, and the new run copies nothing while that request
// may still land.
TEST(CopyControlTest, AStartOverAPausedCopyOnAHangingTargetDoesNotWaitForTheDevice) {
    HangingCopy h(true, 2);
    ASSERT_TRUE(h.startAndHangIn(kTaskStateCopying));
    h.task->pause();
    const u64 arrivedBefore = h.gate->arrived();
    std::atomic<bool> restarted{false};
    std::thread starter([&] {
        h.task->start();
        restarted = true;
    });
    const bool returned = eventually([&] { return restarted.load(); }, 5000);
    const bool ended = returned && eventually([&] { return h.task->finished(); }, 5000);
    EXPECT_EQ(h.gate->held(), 1u);
    EXPECT_EQ(h.gate->arrived(), arrivedBefore) << "the new run wrote nothing";
    h.gate->cut();  // lets every request go, so that the starter ends whatever the outcome
    starter.join();
    EXPECT_TRUE(returned) << "the start waited for the hanging request";
    EXPECT_TRUE(ended);
    EXPECT_FALSE(h.task->copyCompleted());
    EXPECT_EQ(h.task->resultCode(), u32(kResultTargetFailed));
    EXPECT_TRUE(h.task->targetFailed(0));
}

// Shuts the gate under it once a transfer arrives while the task is in the given state:
// the device then hangs from that request on.
class HangInState : public ForwardingBlockDev {
public:
    HangInState(Ref<testkit::GateBlockDev> gate, u32 state) : ForwardingBlockDev(gate), gate_(std::move(gate)), state_(state) {}
    void watch(Ref<CopyTask> task) { task_ = std::move(task); }
    u32 read(u64 lba, u32 count, void* dst) override { return arrive(), inner()->read(lba, count, dst); }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override { return arrive(), inner()->readToBuffer(lba, count, offset); }
    u32 write(u64 lba, u32 count, const void* src) override { return arrive(), inner()->write(lba, count, src); }
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override { return arrive(), inner()->writeFromBuffer(lba, count, offset); }

private:
    void arrive() {
        if (task_ && task_->state() == state_) gate_->shut();
    }
    Ref<testkit::GateBlockDev> gate_;
    u32 state_;
    Ref<CopyTask> task_;  // set before the task starts
};

// The preparation, the error-retry pass and the post-copy work call the devices on the
// task thread (or its helpers): a device that stops answering there does not hold a
// stopped copy either. It ends within the grace a request gets, as a failure, while the
// request still hangs. (The preparation does not touch the targets, the post-copy work
// not the source.)
TEST(CopyControlTest, ACopyStoppedOnADeviceHangingOutsideThePassesEndsAsAFailure) {
    struct Case {
        const char* name;
        bool hangTarget;
        u32 state;  // the task state in which the device stops answering
        bool copyCompleted;
    };
    const Case cases[] = {
        {"the source hangs in the preparation", false, kTaskStatePreparing, false},
        {"the source hangs in the retry pass", false, kTaskStateRetrying, false},
        {"the target hangs in the retry pass", true, kTaskStateRetrying, false},
        {"the target hangs in the post-copy work", true, kTaskStatePostWork, true},
    };
    constexpr u64 kSectors = 4000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<MemoryBlockDev> source = patterned(kSectors);
        Ref<MemoryBlockDev> target = MemoryBlockDev::create(kSectors);
        // A read error in the source, a write error in the target: the retry pass then
        // has work for the device under test.
        Ref<FaultBlockDev> fault = FaultBlockDev::create(c.hangTarget ? Ref<BlockDev>(target) : source);
        if (c.state == kTaskStateRetrying && c.hangTarget) fault->setWriteFailFrom(kSectors - 100);
        if (c.state == kTaskStateRetrying && !c.hangTarget) fault->addUnreadable(kSectors / 2);
        Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(fault);
        Ref<HangInState> hang(new HangInState(gate, c.state));
        ListTask::Options o;
        o.bufferBytes = 8192;
        o.usedOnly = false;
        o.verify = false;
        o.errorRetryPass = c.state == kTaskStateRetrying;
        o.areas = c.state == kTaskStatePostWork ? AreaList::create() : nullptr;
        o.realPostWork = true;
        Ref<ListTask> task = c.hangTarget ? ListTask::create(whole(source), media({hang}), o)
                                          : ListTask::create(whole(hang), media({target}), o);
        hang->watch(task);
        task->start();
        ASSERT_TRUE(gate->waitForHeld(1));
        EXPECT_EQ(task->state(), c.state);
        task->pause();
        const u64 stopAt = Clock::nowMs();
        task->stop();
        const bool ended = eventually([&] { return task->finished(); }, 5000);
        const u64 took = Clock::nowMs() - stopAt;
        EXPECT_EQ(gate->held(), 1u) << "the request still hangs";
        gate->cut();  // lets the hanging worker go whatever the outcome
        ASSERT_TRUE(ended);
        EXPECT_LE(took, AsyncBlockDev::kCancelGraceMs + kResponseMs + kBusyMachineMs);
        EXPECT_EQ(task->copyCompleted(), c.copyCompleted);
        EXPECT_FALSE(task->verifyCompleted());
        EXPECT_EQ(task->resultCode(), u32(kResultTargetFailed));
        EXPECT_TRUE(task->targetFailed(0));
        if (c.state == kTaskStatePreparing) {
            EXPECT_TRUE(allZero(target, 0, kSectors)) << "nothing was copied";
        }
        hang->watch(nullptr);  // the task holds the device: no cycle left behind
    }
}

}  // namespace
