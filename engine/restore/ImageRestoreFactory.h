#pragma once
// The two entry points of the image restore. They open the image by name on the source
// medium (or a host drive) and answer a task, not started, that writes it to every
// target: a raw image through the used-blocks copy task reading a loopback device over
// the image's "data" file, a container image through ImageRestoreTask. A job they refuse
// comes back as a failed task with the fatal result code; never null. Exported as
// ImagingCopyTask::restoreImage and restoreImageW32.
#include "disk/Medium.h"
#include "engine/CopyTask.h"
#include "engine/backup/RestoreSettings.h"
#include "runtime/core/Containers.h"

class ImageRestoreFactory {
public:
    [[nodiscard]] static Ref<CopyTask> restoreImage(Ref<Medium> source, Ref<TList<Ref<Medium>>> targets,
                                      Ref<RestoreSettings> settings);
    // drive: host drive number, 0 = A.
    [[nodiscard]] static Ref<CopyTask> restoreImageW32(u32 drive, Ref<TList<Ref<Medium>>> targets,
                                         Ref<RestoreSettings> settings);

private:
    ImageRestoreFactory() = delete;
};
