/*
 * Formats targets one after another on a separate thread and records the outcome by index.
 * startFormatJob copies the arrays through create and starts run, which ends in finish; a failed
 * start calls finish as well, so a waiter is released either way. One failed target does not stop
 * those after it.
 */
#include "ui/format/FormatJob.h"

#include <string>

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "disk/Medium.h"
#include "disk/Partition.h"
#include "engine/backup/ImagingCopyTask.h"
#include "runtime/io/StdIO.h"

namespace {

void log(const std::string& line) { StdIO::stdOutPrinter()->print(line).eol(); }

}  // namespace

Ref<FormatJob> FormatJob::create(const u32* drives, const s32* partitions, u32 count) {
    Ref<FormatJob> job(new FormatJob());
    // A null array gives a job of zero targets, which still runs through to done.
    job->count_ = (drives && partitions) ? count : 0;
    const u32 n = job->count_;
    job->drives_ = std::make_unique<u32[]>(n);
    job->partitions_ = std::make_unique<s32[]>(n);
    job->ok_ = std::make_unique<bool[]>(n);
    job->lockFailed_ = std::make_unique<bool[]>(n);
    for (u32 i = 0; i < n; ++i) {
        job->drives_[i] = drives[i];
        job->partitions_[i] = partitions[i];
        // Failures clear this flag and nothing sets it again, so before the job is done true means
        // just "not failed so far".
        job->ok_[i] = true;
        job->lockFailed_[i] = false;
    }
    return job;
}

void FormatJob::formatTarget(u32 i) {
    const Ref<Disk> drive = DriveRegistry::at(drives_[i]);
    if (!drive) {
        log("format: drive " + std::to_string(drives_[i]) + " is gone");
        ok_[i] = false;
        return;
    }
    const bool hosted = isW32Host();
    bool locked = false;
    if (hosted && drive->isLogical()) {
        drive->lockWrite();
        locked = drive->isWriteLocked();
    }
    if (hosted && !locked) {
        // Only a locked host volume is written; a physical disk never is.
        lockFailed_[i] = true;
        ok_[i] = false;
        return;
    }
    Ref<BlockDev> device = drive;
    if (partitions_[i] != -1) {
        Ref<Partition> p = drive->partition(static_cast<u32>(partitions_[i]));
        if (p) {
            device = p;
        } else {
            log("format: drive " + std::to_string(drives_[i]) + " has no partition " + std::to_string(partitions_[i]));
            // Without this, a missing partition would leave device on the whole drive and format
            // that instead.
            device = nullptr;
        }
    }
    if (!device || !ImagingCopyTask::format(Medium::create(device, Medium::kWholeDevice))) ok_[i] = false;
    // Runs after a failed format too, because the lock taken above has to be released; the saved
    // MBR goes back while the volume is still locked.
    if (hosted) {
        if (!drive->writeBackSavedMbr()) log("format: drive " + std::to_string(drives_[i]) + ": the saved MBR could not be written back");
        if (drive->isLogical()) drive->unlockWrite();
        drive->updateHostDisk();
    }
}

void FormatJob::finish() {
    // Setting done under the mutex keeps a waiter from missing the wake-up between its test and
    // its sleep.
    std::lock_guard lock(mutex_);
    done_.store(true, std::memory_order_release);
    doneCv_.notify_all();
}

void FormatJob::run() {
    for (u32 i = 0; i < count_; ++i) formatTarget(i);
    finish();
}

bool FormatJob::waitDone(u64 timeoutMs) {
    std::unique_lock lock(mutex_);
    return doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return isDone(); });
}

Ref<FormatJob> startFormatJob(const u32* drives, const s32* partitions, u32 count) {
    Ref<FormatJob> job = FormatJob::create(drives, partitions, count);
    Ref<Thd> thread = Thd::create("Format Thread", 8, Thd::kDefaultStack, job);
    if (!thread || !thread->start()) {
        log("format: the format thread could not be started");
        // The flags start as true, so they are cleared before finish publishes the result.
        for (u32 i = 0; i < job->count(); ++i) job->ok_[i] = false;
        job->finish();
    }
    return job;
}
