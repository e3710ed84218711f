/*
 * Restores a container image to several targets at once. The targets are opened when the task is
 * created; run then plans the restore, copies, commits, optionally verifies, does the follow-up
 * work and commits again. The device, writer and target records share one index, and a target that
 * fails stays in place as a null device or a result code while the others go on. A fault of the
 * image itself is kept apart in imageFault_ and turned into result codes after the passes. The end
 * of a run gives up the image accessor and the devices, so a task serves for one run.
 */
#include "engine/restore/ImageRestoreTask.h"

#include "engine/ThreadPool.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/copy/TargetSync.h"
#include "engine/imaging/ImagingJobs.h"

namespace {
constexpr u32 kSectorBytes = 512;
}

// Null is returned for missing parts, for a region below two sectors or for a buffer with fewer
// than n + 2 regions. A target that can't be opened doesn't count as such a failure: it is marked
// and the task is still created.
Ref<ImageRestoreTask> ImageRestoreTask::create(Ref<ImageAccessorFactory> accessor, Ref<TList<Ref<Medium>>> targets,
                                               Ref<PMem> buffer, u32 per, Ref<RestoreSettings> settings) {
    if (!accessor || !targets || !buffer || !settings || per < 2 * kSectorBytes) return nullptr;
    if (buffer->size() < u64(per) * (targets->size() + 2)) return nullptr;
    Ref<ImageRestoreTask> task(new ImageRestoreTask(std::move(accessor), std::move(targets), std::move(buffer), per,
                                                    std::move(settings)));
    task->openTargets();
    return task;
}

// The base class is initialised first, so it reads the target count and the error limit before the
// moves empty the parameters. The progress array is sized from the member targets_ for the same
// reason, and its trailing parentheses zero it.
ImageRestoreTask::ImageRestoreTask(Ref<ImageAccessorFactory> accessor, Ref<TList<Ref<Medium>>> targets,
                                   Ref<PMem> buffer, u32 per, Ref<RestoreSettings> settings)
    : ImageCopyTaskBase(static_cast<u32>(targets->size()), settings->writeErrorLimit()),
      accessor_(std::move(accessor)), targets_(std::move(targets)), settings_(std::move(settings)),
      buffer_(std::move(buffer)), per_(per), progress_(new u32[2 * (targets_->size() + 1)]()) {}

ImageRestoreTask::~ImageRestoreTask() = default;

void ImageRestoreTask::openTargets() {
    for (u32 t = 0; t < targets_->size(); ++t) {
        const Ref<Medium>& m = targets_->at(t);
        Ref<BlockDev> dev = m && m->device ? MultiSievraTask::openMedium(m, true) : nullptr;
        if (!dev) {
            Logger::line(kLogError, "Couldn't open restore target #", t);
        } else if (dev->sectorSize() != kSectorBytes) {
            // Images store 512-byte blocks and no block size: other sectors would misplace them.
            Logger::line(kLogError, "Restore target #", t, " has sectors of ", dev->sectorSize(), " bytes: refused");
            dev = nullptr;
        }
        if (dev && !dev->setBuffer(buffer_)) {
            Logger::line(kLogError, "Restore target #", t, " refused the transfer buffer");
            dev = nullptr;
        }
        if (!dev) target(t).resultCode = kResultTargetFailed;
        // Failed targets are added as null, since the other methods look devices up by target
        // number.
        devices_.push_back(dev);
    }
}

bool ImageRestoreTask::cancelled() const { return control_->shouldQuit(); }

// Without a pool the job runs on the calling thread and is finished on return; with one it may
// still be pending.
void ImageRestoreTask::runJob(const Ref<ImagingJob>& job) {
    if (pool_) pool_->submit(job);
    else job->run();
}

void ImageRestoreTask::checkWholeDriveRestore() {
    Ref<ImageFileSet> set = accessor_->open(settings_->name());
    std::vector<Ref<Medium>> media;
    for (u32 t = 0; t < targets_->size(); ++t) media.push_back(targets_->at(t));
    plan_ = RestorePlan();
    const std::vector<RestoreStream> streams = RestorePlan::streamsOf(set ? set->header() : nullptr);
    std::vector<u8> lead;
    // The search ends at the first stream starting at sector 0 that yields any bytes. If there is
    // none, the plan is made with an empty lead.
    for (u32 i = 0; i < streams.size() && lead.empty(); ++i)
        if (streams[i].start == 0) lead = set->leadingBytes(i);
    plan_.analyze(streams, media, devices_, lead);
    sectorsToCopy_ = plan_.sectorsToCopy;
    writers_.assign(devices_.size(), nullptr);
    for (u32 t = 0; t < devices_.size(); ++t) {
        if (!devices_[t]) continue;
        // Each writer is a window on the target's device that ends at the limit the plan worked
        // out for it, so the plan must exist before the writers do.
        writers_[t] = WindowBlockDev::create(devices_[t], true, 0, plan_.rooms[t].limit);
        if (!writers_[t] || !writers_[t]->setBuffer(buffer_)) {
            writers_[t] = nullptr;
            failTarget(t, "its writer could not be set up");
        }
    }
    const u64 offset = media.empty() ? 0 : media[0]->startSector;
    Logger::line(kLogInfo, "weRestoreToAWholeDrive: ", plan_.wholeDrive);
    Logger::line(kLogInfo, "volume_offset: ", offset);
    Logger::line(kLogInfo, "specialMBRestore: ", plan_.specialMbr);
    if (!set) {
        Logger::line(kLogError, "Couldn't open the image to restore");
        imageFault_ = true;
    }
}

// A code that is already set is kept. Write errors come before an image fault, so a target with
// both is reported as failed itself.
void ImageRestoreTask::setResultCodes() {
    for (u32 t = 0; t < targetCount(); ++t) {
        if (target(t).resultCode.load() != 0 || !devices_[t]) continue;
        if (target(t).counters.writeErrors.load() != 0) target(t).resultCode = kResultTargetFailed;
        else if (imageFault_) target(t).resultCode = kResultImageOpen;
    }
}

void ImageRestoreTask::commitTargets(bool dropCache) {
    // Targets that are already lost stay null in this list, which keeps the positions equal to the
    // target numbers when the answers are read back.
    std::vector<Ref<BlockDev>> sound(targetCount());
    for (u32 t = 0; t < targetCount(); ++t)
        if (devices_[t] && !targetFailed(t) && !writeFailed_[t]) sound[t] = devices_[t];
    const std::vector<bool> committed = ::commitTargets(sound, dropCache);
    for (u32 t = 0; t < targetCount(); ++t)
        if (devices_[t] && !targetFailed(t) && !committed[t]) failTarget(t, "its written data could not be committed");
}

void ImageRestoreTask::run() {
    verifyCompleted_ = false;
    copyCompleted_ = false;
    phase_ = kImagingPreparing;
    // This must be cleared before the planning step, which sets it when the image can't be opened.
    imageFault_ = false;
    writeFailed_.assign(targetCount(), false);
    checkWholeDriveRestore();
    phase_ = kImagingCopying;
    // The pass leaves its faults in imageFault_ and the target records, judged below.
    (void)doCopy();
    if (givenUp()) return release();
    // What the targets hold is on their media before the copy counts as complete, and
    // the verification reads it from there.
    commitTargets(settings_->verify());
    copyCompleted_ = !cancelled() && !imageFault_ && anyTargetSound();
    if (settings_->verify() && !cancelled()) {
        // The counter starts again because the verification goes over the data a second time.
        sectorsCopied_ = 0;
        phase_ = kImagingVerifying;
        const bool verified = doVerify();
        verifyCompleted_ = verified && anyTargetSound();
    }
    setResultCodes();
    if (givenUp()) return release();
    phase_ = kImagingPostWork;
    postProcess();
    if (givenUp()) return release();
    // The follow-up work comes after the first commit, so what it writes needs one of its own. A
    // target lost here can still withdraw the completion flags below.
    commitTargets(false);
    if (!anyTargetSound()) {
        copyCompleted_ = false;
        verifyCompleted_ = false;
    }
    release();
}

// Every way out of run ends here. With accessor_ gone the planning step could not open the image
// again, so run must not be called twice.
void ImageRestoreTask::release() {
    phase_ = kImagingFinished;
    // Letting go of the buffer answers false by design (no buffer is set afterwards).
    for (const Ref<BlockDev>& d : devices_)
        if (d) (void)d->setBuffer(nullptr);
    for (const Ref<BlockDev>& w : writers_)
        if (w) (void)w->setBuffer(nullptr);
    accessor_ = nullptr;
    devices_.clear();
    writers_.clear();
}
