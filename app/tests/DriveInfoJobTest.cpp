// The drive-information job: both estimates on a thread of their own, published before
// the listener is called under the toolkit's application lock.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/DriveInfoJob.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

class Listener : public DriveInfoListener {
public:
    void estimateDone() override {
        std::lock_guard lock(mutex);
        onEventThread = App::getApp()->isEventThread();
        sawEstimates = job && job->isDone() && job->usedEstimate() == 100 && job->fullEstimate() == 200;
        called = true;
        cv.notify_all();
    }
    void waitCalled() {
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return called; });
    }
    std::mutex mutex;
    std::condition_variable cv;
    bool called = false, onEventThread = true, sawEstimates = false;
    Ref<DriveInfoJob> job;
};

TEST(DriveInfoJob, EstimatesArePublishedThenTheListenerRunsUnderTheAppLock) {
    const Ref<UiDriver> ui = UiDriver::start();
    const Ref<Listener> listener = makeRef<Listener>();
    std::atomic<u32> calls{0};
    const Ref<Medium> medium = Medium::create(MemoryBlockDev::create(2048), Medium::kWholeDevice);
    const Ref<DriveInfoJob> job = DriveInfoJob::create(medium, listener, [&](const Ref<Medium>& m, bool used, bool whole) -> u64 {
        ++calls;
        EXPECT_EQ(m, medium);
        EXPECT_NE(used, whole);
        return used ? 100 : 200;
    });
    listener->job = job;
    EXPECT_FALSE(job->isDone());
    EXPECT_EQ(job->firstEstimate(), 0u);
    u64 value = 7;
    EXPECT_FALSE(job->lookup(0, 0, &value));
    {
        // While this thread holds the application lock the listener cannot run, even
        // after both estimates are there.
        AppLock lock;
        ASSERT_TRUE(job->start());
        while (!job->isDone()) std::this_thread::yield();
        EXPECT_EQ(job->usedEstimate(), 100u);
        EXPECT_EQ(job->secondEstimate(), 200u);
        std::lock_guard guard(listener->mutex);
        EXPECT_FALSE(listener->called);
    }
    listener->waitCalled();
    EXPECT_TRUE(listener->sawEstimates);
    EXPECT_FALSE(listener->onEventThread);
    EXPECT_EQ(calls, 2u);
    EXPECT_FALSE(job->lookup(0, 0, &value));
    EXPECT_EQ(value, 7u);
}

// With the engine's estimate on a real FAT partition: the used-blocks image is smaller
// than the whole disk's; a job without a listener ends silently.
TEST(DriveInfoJob, EngineEstimatesOfAFatDisk) {
    testkit::TempDir dir;
    const std::string image = dir.file("disk.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, 32ull << 20));
    ASSERT_TRUE(testkit::sfdiskApply(image, "label: dos\nstart=2048, type=c\n"));
    testkit::FatOptions fat;
    fat.fatBits = 32;
    fat.offset = 2048ull * 512;
    ASSERT_TRUE(testkit::makeFat(image, fat));
    const Ref<FileBlockDev> dev = FileBlockDev::open(image);
    ASSERT_TRUE(dev);

    const Ref<DriveInfoJob> job = startDriveInfoThread(dev, nullptr);
    while (!job->isDone()) std::this_thread::yield();
    EXPECT_GT(job->usedEstimate(), 0u);
    EXPECT_LT(job->usedEstimate(), job->fullEstimate());
    EXPECT_GE(job->fullEstimate(), dev->sectorCount() / 2);
}

}  // namespace
