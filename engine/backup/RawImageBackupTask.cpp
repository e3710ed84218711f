#include "engine/backup/RawImageBackupTask.h"

#include "engine/backup/BackupSettings.h"
#include "engine/base/Logger.h"

Ref<RawImageBackupTask> RawImageBackupTask::create(Ref<Medium> source, Ref<MediumList> targets,
                                                   Ref<BackupSettings> settings, Ref<PMem> transferBuffer,
                                                   std::vector<RawImageTarget> images) {
    // Every sector is copied (no area list, not only the used ones), without a
    // write-error limit.
    Ref<RawImageBackupTask> task(new RawImageBackupTask(
        std::move(source), std::move(targets), settings->bufferSize(), settings->errorRetryPass(), settings->verify(),
        settings->overlapIo(), nullptr, false, 0xFFFFFFFF, settings->wholeDisk(), std::move(transferBuffer)));
    task->images_ = std::move(images);
    return task;
}

bool RawImageBackupTask::recordDataStream(const RawImageTarget& image, bool complete) {
    const u64 n = image.sectors;
    return image.folder && image.folder->finishStream(str("data"), 0, false, true, n * image.sectorBytes, n,
                                                      n ? n - 1 : 0, complete);
}

void RawImageBackupTask::run() {
    MultiSievraTaskSkip::run();
    // The loopback devices go first: closing their part files records the files' sizes
    // before the file systems are written back.
    targetMedia_ = MediumList::create();
    const bool complete = MultiSievraTaskSkip::copyCompleted();
    bool stored = false;
    for (u32 t = 0; t < images_.size(); ++t) {
        const RawImageTarget& image = images_[t];
        auto commit = [&image]() { return !image.flush || image.flush(); };
        // The data first, then the record that calls it complete, then that record.
        const bool ok = commit() && (!complete || (recordDataStream(image, true) && commit()));
        if (ok) {
            stored = true;
            continue;
        }
        Logger::line(kLogError, "Image on target ", t, " could not be completed");
        control_->setResultCode(s32(kResultTargetFailed));
    }
    imagesStored_ = stored || images_.empty();
    images_.clear();
    finalized_ = true;
}
