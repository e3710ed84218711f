/*
 * Forwards both restore entry points, one given a source Medium and the other a drive number, to
 * ImageRestoreFactory, passes on the references it received and returns the factory's task as it
 * is.
 */
#include "engine/backup/ImagingCopyTask.h"
#include "engine/restore/ImageRestoreFactory.h"

Ref<CopyTask> ImagingCopyTask::restoreImage(Ref<Medium> source, Ref<TList<Ref<Medium>>> targets,
                                            Ref<RestoreSettings> settings) {
    return ImageRestoreFactory::restoreImage(std::move(source), std::move(targets), std::move(settings));
}

Ref<CopyTask> ImagingCopyTask::restoreImageW32(u32 drive, Ref<TList<Ref<Medium>>> targets,
                                               Ref<RestoreSettings> settings) {
    return ImageRestoreFactory::restoreImageW32(drive, std::move(targets), std::move(settings));
}
