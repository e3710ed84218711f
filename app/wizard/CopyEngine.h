#pragma once
// The engine's task factories as the copy setup calls them. The program uses the
// engine itself; a test records the arguments instead.
#include "engine/CopyTask.h"
#include "engine/backup/BackupSettings.h"
#include "engine/backup/RestoreSettings.h"
#include "engine/copy/MultiSievraTask.h"

class CopyEngine : public virtual Object {
public:
    virtual Ref<CopyTask> createCopy(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes, bool errorRetryPass,
                                     bool verify, bool overlapIo, Ref<AreaList> areas, bool copyAll, bool wholeDisk,
                                     u32 writeErrorLimit) = 0;
    virtual Ref<CopyTask> createImage(Ref<Medium> source, Ref<MediumList> targets, Ref<BackupSettings> settings) = 0;
    virtual Ref<CopyTask> createImageHosted(Ref<Medium> source, Ref<TList<u32>> drives,
                                            Ref<BackupSettings> settings) = 0;
    virtual Ref<CopyTask> restoreImage(Ref<Medium> source, Ref<MediumList> targets, Ref<RestoreSettings> settings) = 0;
    virtual Ref<CopyTask> restoreImageHosted(u32 drive, Ref<MediumList> targets, Ref<RestoreSettings> settings) = 0;

    static Ref<CopyEngine> real();
};
