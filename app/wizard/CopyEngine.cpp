/*
 * Connects the CopyEngine interface to the real engine by passing each call on to a static task
 * factory: plain copies go to MultiSievraTask, imaging and restoring to ImagingCopyTask. The
 * hosted variants name the image side by drive number where the others pass a Medium. Nothing is
 * checked or kept here, and a factory's result goes back to the caller unchanged.
 */
#include "app/wizard/CopyEngine.h"

#include "engine/backup/ImagingCopyTask.h"

namespace {

class RealCopyEngine : public CopyEngine {
public:
    // The Ref arguments arrive by value and are moved on, so this layer holds no reference once
    // the factory returns.
    Ref<CopyTask> createCopy(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes, bool errorRetryPass,
                             bool verify, bool overlapIo, Ref<AreaList> areas, bool copyAll, bool wholeDisk,
                             u32 writeErrorLimit) override {
        return MultiSievraTask::create(std::move(source), std::move(targets), bufferBytes, errorRetryPass, verify,
                                       overlapIo, std::move(areas), copyAll, wholeDisk, writeErrorLimit);
    }
    Ref<CopyTask> createImage(Ref<Medium> source, Ref<MediumList> targets, Ref<BackupSettings> settings) override {
        return ImagingCopyTask::createImage(std::move(source), std::move(targets), std::move(settings));
    }
    Ref<CopyTask> createImageHosted(Ref<Medium> source, Ref<TList<u32>> drives,
                                    Ref<BackupSettings> settings) override {
        return ImagingCopyTask::createImageW32(std::move(source), std::move(drives), std::move(settings));
    }
    Ref<CopyTask> restoreImage(Ref<Medium> source, Ref<MediumList> targets, Ref<RestoreSettings> settings) override {
        return ImagingCopyTask::restoreImage(std::move(source), std::move(targets), std::move(settings));
    }
    Ref<CopyTask> restoreImageHosted(u32 drive, Ref<MediumList> targets, Ref<RestoreSettings> settings) override {
        return ImagingCopyTask::restoreImageW32(drive, std::move(targets), std::move(settings));
    }
};

}  // namespace

Ref<CopyEngine> CopyEngine::real() { return makeRef<RealCopyEngine>(); }
