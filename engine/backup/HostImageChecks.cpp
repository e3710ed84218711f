#include "engine/backup/ImagingCopyTask.h"
#include "engine/base/Logger.h"
#include "engine/imaging/ImagingLog.h"
#include "runtime/winhost/W32FileSys.h"

bool ImagingCopyTask::canStoreImagesW32(u32 drive, u64* freeSectors) {
    openImagingLog();
    u64 bytes = 0;
    const bool known = W32FileSys::fromConfig()->freeBytes(drive, &bytes);
    // A drive that cannot be asked has no room to offer.
    if (freeSectors) *freeSectors = known ? bytes >> 9 : 0;
    return known;
}
