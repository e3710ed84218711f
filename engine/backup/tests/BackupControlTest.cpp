// Backups under trouble: source sectors that fail to read (with and without the
// error-retry pass), a target that runs full and is resumed, pause, resume and stop.
#include <map>
#include <mutex>

#include "engine/backup/ImageCopyTaskBase.h"
#include "engine/backup/tests/BackupTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "engine/backup/tests/HangingStop.h"
#include "engine/base/tests/LogCapture.h"
#include "runtime/testkit/GateBlockDev.h"

using namespace backuptest;
using L = copytest::DiskLayout;
using T = TargetLayout;

namespace {

// Sectors that fail to read the first `failures` times they are asked for.
class FlakyBlockDev : public ForwardingBlockDev {
public:
    FlakyBlockDev(Ref<BlockDev> inner, std::map<u64, u32> failures)
        : ForwardingBlockDev(std::move(inner)), failures_(std::move(failures)) {}

    u32 read(u64 lba, u32 count, void* dst) override {
        std::lock_guard<std::mutex> guard(mutex_);
        for (u32 i = 0; i < count; ++i) {
            auto it = failures_.find(lba + i);
            if (it == failures_.end()) continue;
            ++attempts_[lba + i];
            if (it->second == 0) continue;
            --it->second;
            return i ? ForwardingBlockDev::read(lba, i, dst) : 0;
        }
        return ForwardingBlockDev::read(lba, count, dst);
    }
    u32 attempts(u64 lba) {
        std::lock_guard<std::mutex> guard(mutex_);
        return attempts_[lba];
    }

private:
    std::mutex mutex_;
    std::map<u64, u32> failures_;
    std::map<u64, u32> attempts_;
};

using Disks = TestDisks;

// Two sectors inside the FAT volume's file data.
constexpr u64 kBadA = L::kFatStart + 1000, kBadB = L::kFatStart + 2000;

// The blocks of the FAT volume's stream in a backup without faults.
u64 reference(TestDisks& d) {
    static u64 blocks = 0;
    if (blocks) return blocks;
    Ref<BackupSettings> s = settingsFor("reference", false);
    s->setName(str("reference"));
    Ref<CopyTask> task =
        ImagingCopyTask::createImage(wholeDisk(d.source), mediaList({partitionOf(d.target, T::kImageStart)}), s);
    task->start();
    if (!waitForEnd(task) || task->resultCode() != 0) return 0;
    Ref<ImageFileSet> image = openImage(d.target, T::kImageStart, "reference");
    blocks = image ? image->header()->getStream(1)->blockCount() : 0;
    return blocks;
}

}  // namespace

TEST(BackupReadErrors, RetryPassRecoversWhatFailedOnce) {
    // Bisection reads a sector that failed once again at once; without a retry pass a
    // sector that keeps failing stays out of the image.
    const struct {
        bool retryPass;
        u32 failures;
        u64 verifyReadErrors;  // blocks missing from the image
        u32 minAttempts;
    } cases[] = {{true, 1, 0, 3}, {false, 1, 0, 2}, {true, 1000, 2, 3}, {false, 1000, 2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "retry pass " << c.retryPass << ", failures " << c.failures);
        Disks d;
        ASSERT_TRUE(d.build());
        auto flaky = makeRef<FlakyBlockDev>(FileBlockDev::open(d.source), std::map<u64, u32>{{kBadA, c.failures}, {kBadB, c.failures}});
        Ref<BackupSettings> s = settingsFor("flaky");
        s->setErrorRetryPass(c.retryPass);
        Ref<CopyTask> task = ImagingCopyTask::createImage(Medium::create(flaky, Medium::kWholeDevice),
                                                          mediaList({partitionOf(d.target, T::kImageStart)}), s);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_EQ(task->resultCode(), 0u);
        EXPECT_TRUE(task->copyCompleted());
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_EQ(task->verifyReadErrors(), c.verifyReadErrors);
        EXPECT_GE(flaky->attempts(kBadA), c.minAttempts);
        Ref<ImageFileSet> image = openImage(d.target, T::kImageStart, "flaky");
        ASSERT_TRUE(image);
        for (size_t i = 0; i < image->header()->streamCount(); ++i)
            EXPECT_FALSE(image->header()->getStream(i)->incomplete()) << i;
        // The FAT volume's stream: blocks read in the retry pass count, and its highest
        // block stays the highest of both passes.
        Ref<StreamDescriptor> fat = image->header()->getStream(1);
        ASSERT_EQ(fat->start(), L::kFatStart);
        EXPECT_GT(fat->highestBlock(), kBadB - L::kFatStart);
        EXPECT_EQ(fat->blockCount(), reference(d) - c.verifyReadErrors);
        d.targetClean();
    }
}

TEST(BackupReadErrors, AnUnreadablePartitionTableIsAnError) {
    // Without sector 0 the disk would be stored as one volume and restored elsewhere.
    for (bool wholeSource : {true, false}) {
        SCOPED_TRACE(wholeSource);
        Disks d;
        ASSERT_TRUE(d.build());
        auto flaky = makeRef<FlakyBlockDev>(FileBlockDev::open(d.source), std::map<u64, u32>{{0, 1000}});
        Ref<Medium> source = Medium::create(flaky, wholeSource ? Medium::kWholeDevice : L::kFatStart);
        Ref<CopyTask> task = ImagingCopyTask::createImage(source, mediaList({partitionOf(d.target, T::kImageStart)}),
                                                          settingsFor("notable"));
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_NE(task->resultCode() & 0x80000000u, 0u) << task->resultCode();
        EXPECT_FALSE(task->copyCompleted());
        EXPECT_FALSE(task->verifyCompleted());
        d.targetClean();
    }
}

namespace {

// A backup onto a target whose device takes only a few more sectors: waits until the
// task has paused on the full target.
struct FullTarget {
    Disks d;
    Ref<FaultBlockDev> dev;
    Ref<CopyTask> task;

    void start() {
        ASSERT_TRUE(d.build());
        dev = FaultBlockDev::create(FileBlockDev::open(d.target));
        dev->setFreeSpace(3000);
        task = ImagingCopyTask::createImage(wholeDisk(d.source), mediaList({Medium::create(dev, T::kImageStart)}),
                                            settingsFor("full"));
        task->start();
        ASSERT_TRUE(waitFor([&] { return task->resultCode() == kResultWriteShort; })) << task->resultCode();
        EXPECT_FALSE(task->finished());
        EXPECT_EQ(task->state(), u32(kTaskStateCopying));
        const u64 copied = task->sectorsCopied();
        Thd::sleep(50);
        EXPECT_EQ(task->sectorsCopied(), copied);  // paused
    }
};

}  // namespace

TEST(BackupFullTarget, PausesWithTheRecoverableCodeAndStops) {
    FullTarget f;
    ASSERT_NO_FATAL_FAILURE(f.start());
    f.dev->clearAll();
    f.task->stop();
    EXPECT_TRUE(f.task->finished());
    EXPECT_FALSE(f.task->copyCompleted());
    EXPECT_EQ(f.task->state(), u32(kTaskStateIdle));
    // The image stays readable and shows that it was not finished.
    Ref<ImageList> list = ImagingCopyTask::listImages(partitionOf(f.d.target, T::kImageStart));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->get(0)->hasIncompleteStream());
    const testkit::CommandResult mdir = testkit::fatList(f.d.target, T::bytes(T::kImageStart), "::/Vantora Images/full.img");
    EXPECT_TRUE(mdir.ok()) << mdir.describe();
}

// After resume the image files take the rest of the write that came up short: the split
// file goes on where the short write stopped, and the FAT file keeps no clusters for the
// part that failed, so the target checks clean.
TEST(BackupFullTarget, ResumesOnceThereIsRoom) {
    FullTarget f;
    ASSERT_NO_FATAL_FAILURE(f.start());
    f.dev->clearAll();
    f.task->resume();
    ASSERT_TRUE(waitForEnd(f.task));
    EXPECT_EQ(f.task->resultCode(), 0u);
    EXPECT_TRUE(f.task->copyCompleted());
    EXPECT_EQ(f.task->verifyErrors(), 0u);
    EXPECT_EQ(f.task->verifyReadErrors(), 0u);
    f.d.targetClean();
}

TEST(BackupControl, PauseResumeAndStop) {
    Disks d;
    ASSERT_TRUE(d.build());
    Ref<BackupSettings> s = settingsFor("stopped");
    s->setUsedOnly(false);
    // The source answers through a gate: the test sees every read the task starts.
    Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(FileBlockDev::open(d.source));
    Ref<CopyTask> task = ImagingCopyTask::createImage(Medium::create(gate, Medium::kWholeDevice),
                                                      mediaList({partitionOf(d.target, T::kImageStart)}), s);
    auto* control = dynamic_cast<ImageCopyTaskBase*>(task.get());
    ASSERT_TRUE(control);
    task->stop();  // not started: nothing happens
    task->start();
    ASSERT_TRUE(waitFor([&] { return task->sectorsCopied() > 0; }));
    task->stop();  // running, not paused: nothing happens
    EXPECT_FALSE(task->finished());
    // Paused while a read is held: once it ends the task parks and reads nothing more.
    const auto pauseOnARead = [&] {
        gate->shut();
        ASSERT_TRUE(gate->waitForHeld(1));
        task->pause();
        gate->open();
        ASSERT_TRUE(waitFor([&] { return control->waitingForResume() > 0; })) << "the paused backup parks";
    };
    ASSERT_NO_FATAL_FAILURE(pauseOnARead());
    const u64 paused = gate->arrived();
    EXPECT_EQ(task->state(), u32(kTaskStateCopying));
    task->resume();
    ASSERT_TRUE(gate->waitForArrived(paused + 1)) << "a resumed backup reads on";
    ASSERT_NO_FATAL_FAILURE(pauseOnARead());
    const u64 reads = gate->arrived();
    task->stop();
    EXPECT_TRUE(task->finished());
    EXPECT_EQ(gate->arrived(), reads) << "no read after the pause";
    EXPECT_EQ(task->state(), u32(kTaskStateIdle));
    EXPECT_FALSE(task->copyCompleted());
    EXPECT_LT(task->sectorsCopied(), task->sectorsToCopy());

    // The stream being written when the task stopped is recorded incomplete.
    Ref<ImageList> list = ImagingCopyTask::listImages(partitionOf(d.target, T::kImageStart));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_TRUE(list->get(0)->hasIncompleteStream());
    d.targetClean();
}

TEST(BackupControl, StopInTheBootAreaLeavesTheCopyUnfinished) {
    Disks d;
    ASSERT_TRUE(d.build());
    Ref<CopyTask> task = ImagingCopyTask::createImage(wholeDisk(d.source),
                                                      mediaList({partitionOf(d.target, T::kImageStart)}),
                                                      settingsFor("early"));
    task->setThrottle(40, 0);
    task->start();
    ASSERT_TRUE(waitFor([&] { return task->sectorsCopied() > 0; }));
    task->pause();
    ASSERT_LT(task->sectorsCopied(), L::kFatStart);  // still in the boot area
    task->stop();
    EXPECT_TRUE(task->finished());
    EXPECT_FALSE(task->copyCompleted());
    EXPECT_FALSE(task->verifyCompleted());
    Ref<ImageFileSet> image = openImage(d.target, T::kImageStart, "early");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->header()->streamCount(), 1u);
    EXPECT_TRUE(image->header()->getStream(0)->incomplete());
    d.targetClean();
}

// A device that stops answering: the stop gives the backup up as a failure.
TEST(BackupControl, AStopGivesUpTheBackupWhoseDeviceHangs) {
    for (bool hangTarget : {false, true}) {
        SCOPED_TRACE(hangTarget ? "the target hangs" : "the source hangs");
        Disks d;
        ASSERT_TRUE(d.build());
        Ref<testkit::GateBlockDev> gate =
            testkit::GateBlockDev::create(FileBlockDev::open(hangTarget ? d.target : d.source));
        Ref<Medium> source = hangTarget ? wholeDisk(d.source) : Medium::create(gate, Medium::kWholeDevice);
        Ref<Medium> target = hangTarget ? Medium::create(gate, T::kImageStart) : partitionOf(d.target, T::kImageStart);
        Ref<CopyTask> task = ImagingCopyTask::createImage(source, mediaList({target}), settingsFor("hang"));
        ASSERT_TRUE(task);
        imagetasktest::expectStopGivesUpTheHangingTask(task, *gate);
    }
}

// A store that cannot take the rest of the image, whether its volume is full or its
// device fails writes from a sector on, ends the backup as a failure with a line naming
// the target: a short write holds it paused with the recoverable code until it is
// stopped; a failure the NTFS store's cache meets only when it writes back ends it.
TEST(BackupFullTarget, AStoreThatCannotTakeTheImageEndsTheBackupAsAFailure) {
    struct Case {
        TargetFs fs;
        bool deviceFails;
        const char* line;
    };
    const Case cases[] = {
        {TargetFs::Fat32, false, "Target 0 took only"},
        {TargetFs::Fat32, true, "Target 0 took only"},
        {TargetFs::Ntfs, false, "Target 0 took only"},
        {TargetFs::Ntfs, true, "Target 0 could not be written back"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fs == TargetFs::Ntfs ? "NTFS" : "FAT32") + (c.deviceFails ? ", failing" : ", full"));
        Disks d;
        ASSERT_TRUE(d.build(c.fs));
        Ref<FaultBlockDev> dev = FaultBlockDev::create(FileBlockDev::open(d.target));
        if (c.deviceFails) dev->setWriteFailFrom(T::kImageStart + 20000);
        else dev->setFreeSpace(3000);
        EngineLogCapture log;
        Ref<CopyTask> task = ImagingCopyTask::createImage(
            wholeDisk(d.source), mediaList({Medium::create(dev, T::kImageStart)}), settingsFor("full"));
        task->start();
        ASSERT_TRUE(waitFor([&] { return task->resultCode() != 0; }));
        task->stop();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_FALSE(task->copyCompleted());
        EXPECT_FALSE(task->verifyCompleted());
        EXPECT_NE(task->resultCode(), 0u);
        EXPECT_TRUE(log.contains(c.line));
    }
}
