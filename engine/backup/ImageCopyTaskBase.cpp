/*
 * Starts, pauses, stops and throttles the task thread, and answers queries about its progress and
 * errors. The thread writes atomic counters and one record per target; the queries read them
 * without a lock and combine them with the state of the run control. A stop has two endings: the
 * thread returns in time and afterStop() runs, or it is given up and its targets are failed. From
 * then on givenUp() overrides what the phase says.
 */
#include "engine/backup/ImageCopyTaskBase.h"

#include "engine/base/Logger.h"

// A limit of 0 means no limit. One record is allocated even for no targets, but validTarget()
// still refuses index 0 then.
ImageCopyTaskBase::ImageCopyTaskBase(u32 targetCount, u32 writeErrorLimit)
    : writeErrorLimit_(writeErrorLimit ? writeErrorLimit : kNoLimit), targetCount_(targetCount),
      targets_(new ImageTargetRecord[targetCount ? targetCount : 1]) {}

ImageCopyTaskBase::~ImageCopyTaskBase() = default;

void ImageCopyTaskBase::start() {
    // The run control sets the running flag before the thread starts, so a thread that
    // reaches the throttle at once never takes itself for paused.
    // A task given up is over: its thread may still be inside a request.
    if (control_->running() || givenUp()) return;
    // The reference handed over here lets the thread keep the task alive by itself.
    if (control_->start("ImageCopyTaskBase::start", kThreadPriority, Ref<Exec>(this))) return;
    // A task that never ran ends at once as a failure, never as a wait without end.
    for (u32 t = 0; t < targetCount_; ++t) failTarget(t, "the task thread could not be started");
}

void ImageCopyTaskBase::pause() {
    if (control_->hasThread()) control_->pause();
}

void ImageCopyTaskBase::resume() { control_->resume(); }

void ImageCopyTaskBase::stop() {
    if (!control_->stop(true, kStopWaitMs)) return;
    // afterStop() may drop devices and buffers, so it runs only once the thread has ended. On the
    // other path the thread may still be using them.
    if (control_->hasEnded()) {
        afterStop();
        return;
    }
    // The thread still waits for a device: it lets go of its resources itself, if ever.
    Logger::line(kLogError, "A device request did not answer: the stopped task is given up");
    givenUp_.store(true, std::memory_order_release);
    for (u32 t = 0; t < targetCount_; ++t) failTarget(t, "the task was stopped while a device request hung");
}

void ImageCopyTaskBase::setThrottle(u32 sleepMs, u32 everyChunks) {
    sleepMs_ = sleepMs;
    everyChunks_ = everyChunks;
}

u32 ImageCopyTaskBase::state() {
    // Comes before the phase, because a thread stopped in mid-copy leaves phase_ at
    // kImagingCopying although the task is over.
    if (control_->hasEnded() || givenUp()) return kTaskStateIdle;
    switch (phase_.load()) {
    case kImagingPreparing: return kTaskStatePreparing;
    case kImagingCopying: return kTaskStateCopying;
    case kImagingRetrying: return kTaskStateRetrying;
    case kImagingVerifying: return kTaskStateVerifying;
    case kImagingPostWork: return kTaskStatePostWork;
    default: return kTaskStateIdle;
    }
}

bool ImageCopyTaskBase::finished() {
    // Any one of the three is enough: the work reached its last phase, the thread ended early, or
    // it was given up.
    return phase_.load() > kImagingPostWork || control_->hasEnded() || givenUp();
}

u64 ImageCopyTaskBase::targetWriteErrors(u32 t) { return validTarget(t) ? targets_[t].counters.writeErrors.load() : 0; }

u64 ImageCopyTaskBase::writeErrors() { return sumOver(&ImageCopyTaskBase::targetWriteErrors); }

u64 ImageCopyTaskBase::targetVerifyErrors(u32 t) {
    return validTarget(t) ? targets_[t].counters.verifyMismatches.load() : 0;
}

u64 ImageCopyTaskBase::verifyErrors() { return sumOver(&ImageCopyTaskBase::targetVerifyErrors); }

u64 ImageCopyTaskBase::targetVerifyReadErrors(u32 t) {
    return validTarget(t) ? targets_[t].counters.verifyReadErrors.load() : 0;
}

u64 ImageCopyTaskBase::verifyReadErrors() { return sumOver(&ImageCopyTaskBase::targetVerifyReadErrors); }

// The call through the member pointer is virtual, so a derived class that overrides a per-target
// query changes the sum too. Targets with 3, 0 and 4 errors give 7.
u64 ImageCopyTaskBase::sumOver(u64 (ImageCopyTaskBase::*perTarget)(u32)) {
    u64 sum = 0;
    for (u32 t = 0; t < targetCount_; ++t) sum += (this->*perTarget)(t);
    return sum;
}

// The lowest-numbered target with a non-zero code decides, not the earliest failure; 0 means no
// target has one.
u32 ImageCopyTaskBase::resultCode() {
    for (u32 t = 0; t < targetCount_; ++t)
        if (u32 code = targets_[t].resultCode.load()) return code;
    return 0;
}

u64 ImageCopyTaskBase::totalSectors() {
    Logger::line(kLogWarning, "ImageCopyTaskBase::totalSectors not implemented");
    return 0;
}

u64 ImageCopyTaskBase::totalSectorsDone() {
    Logger::line(kLogWarning, "ImageCopyTaskBase::totalSectorsDone not implemented");
    return 0;
}

u64 ImageCopyTaskBase::sectorsWritten(u32 t) { return validTarget(t) ? targets_[t].counters.sectorsWritten.load() : 0; }

u64 ImageCopyTaskBase::targetPosition(u32 t) { return validTarget(t) ? targets_[t].counters.position.load() : 0; }

// Reaching the limit is enough: with a limit of 50, 49 write errors leave the target sound and the
// 50th fails it. Write errors and verify read errors are each held against the limit, not their
// sum, and mismatches do not count. An index out of range reads as not failed.
bool ImageCopyTaskBase::targetFailed(u32 t) {
    if (!validTarget(t)) return false;
    const u64 limit = writeErrorLimit_;
    return targets_[t].failed.load() || targets_[t].counters.writeErrors.load() >= limit ||
           targets_[t].counters.verifyReadErrors.load() >= limit;
}

void ImageCopyTaskBase::failTarget(u32 t, const char* why) {
    if (!validTarget(t)) return;
    Logger::line(kLogError, "Target #", t, " failed: ", why);
    targets_[t].failed = true;
    u32 none = 0;
    // Replaces the code only while it is still 0, so a more specific earlier result survives.
    targets_[t].resultCode.compare_exchange_strong(none, kResultTargetFailed);
}

bool ImageCopyTaskBase::anyTargetSound() {
    for (u32 t = 0; t < targetCount_; ++t)
        if (!targetFailed(t)) return true;
    return false;
}

// With a sleep of 10 ms every 16 chunks, the call that finds 16 counted sleeps and sets the count
// back to 0; the calls between pass 0 to the sleep.
bool ImageCopyTaskBase::throttle() {
    if (control_->shouldQuit()) return true;
    u32 ms = 0;
    if (chunkCount_.load() >= everyChunks_.load()) {
        ms = sleepMs_.load();
        chunkCount_ = 0;
    }
    Thd::sleep(ms);
    // A pause shows as not running, and the thread parks here until it is resumed. The quit
    // request is asked for again afterwards, as it may have come during the sleep or the wait.
    if (!control_->running() && !control_->waitForResume()) return true;
    return control_->shouldQuit();
}
