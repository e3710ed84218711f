/*
 * Runs two image-size estimates on a background thread and publishes them through one atomic flag.
 * run() writes both results, then sets done_; the getters load that flag first, so a caller gets
 * either 0 or a finished value. The listener is called after that, under the application lock, and
 * can read the estimates straight away.
 */
#include "app/DriveInfoJob.h"

#include "engine/backup/ImagingCopyTask.h"
#include "runtime/gui/App.h"
#include "runtime/io/StdIO.h"

namespace {
constexpr u32 kPriority = 8;
}  // namespace

u64 DriveInfoJob::engineEstimate(const Ref<Medium>& medium, bool usedOnly, bool wholeDisk) {
    return ImagingCopyTask::estimateImageSize(medium, usedOnly, wholeDisk);
}

Ref<DriveInfoJob> DriveInfoJob::create(Ref<Medium> medium, Ref<DriveInfoListener> listener, Estimator estimator) {
    return Ref<DriveInfoJob>(new DriveInfoJob(std::move(medium), std::move(listener), std::move(estimator)));
}

bool DriveInfoJob::start() {
    // The thread gets its own counted reference, so the job stays alive while it runs. If the
    // spawn fails, done_ stays false and the listener is not called.
    if (Thd::spawn("Drive Info Thread", kPriority, Thd::kDefaultStack, Ref<Exec>(this))) return true;
    StdIO::stdOutPrinter()->print("Drive Info Thread could not be started").eol();
    return false;
}

bool DriveInfoJob::lookup(u32 drive, u32 partition, u64* value) {
    if (!done_.load(std::memory_order_acquire)) return false;
    for (const CacheEntry& e : cache_) {
        if (e.drive == drive && e.partition == partition) {
            if (value) *value = e.value;
            return e.flag;
        }
    }
    return false;
}

u64 DriveInfoJob::usedEstimate() { return done_.load(std::memory_order_acquire) ? usedEstimate_ : 0; }

u64 DriveInfoJob::fullEstimate() { return done_.load(std::memory_order_acquire) ? fullEstimate_ : 0; }

bool DriveInfoJob::isDone() { return done_.load(std::memory_order_acquire); }

void DriveInfoJob::run() {
    usedEstimate_ = estimator_(medium_, true, false);
    fullEstimate_ = estimator_(medium_, false, true);
    cache_.clear();
    // Release order pairs with the acquire loads in the getters. Setting the flag before the two
    // stores would let another thread read an unfinished estimate.
    done_.store(true, std::memory_order_release);
    // The listener is told once and then let go: a page that keeps this job would
    // otherwise hold it in a cycle through its own listener.
    const Ref<DriveInfoListener> listener = std::move(listener_);
    if (!listener) return;
    AppLock lock;
    listener->estimateDone();
}

Ref<DriveInfoJob> startDriveInfoThread(Ref<BlockDev> device, Ref<DriveInfoListener> listener) {
    return startDriveInfoThread(std::move(listener), Medium::create(std::move(device), Medium::kWholeDevice));
}

Ref<DriveInfoJob> startDriveInfoThread(Ref<DriveInfoListener> listener, Ref<Medium> medium) {
    Ref<DriveInfoJob> job = DriveInfoJob::create(std::move(medium), std::move(listener));
    (void)job->start();
    // Returned even when the thread did not start; isDone() then stays false.
    return job;
}
