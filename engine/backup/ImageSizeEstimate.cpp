#include "engine/backup/BackupAreaPlan.h"
#include "engine/backup/ImagingCopyTask.h"
#include "engine/imaging/ImagingLog.h"

u64 ImagingCopyTask::estimateImageSize(Ref<Medium> medium, bool usedOnly, bool wholeDisk) {
    openImagingLog();
    // A record of its own: a dynamic disk forces whole storage without changing the
    // caller's settings.
    Ref<BackupSettings> settings = BackupSettings::create();
    settings->setUsedOnly(usedOnly);
    settings->setWholeDisk(wholeDisk);
    const BackupPlan plan = BackupAreaPlan::build(medium, settings);
    const u64 estimate = plan.sectors + (plan.recordBytes + 511) / 512;
    return estimate + estimate / 200;
}
