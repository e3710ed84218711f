// The probe over any volume, and what the copy asks of what it found.
#include "filesystems/FileSystem.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<FuzzDevice> dev = FuzzDevice::create(data, size);
    if (!dev) return 0;
    Ref<FileSystem> fs = FileSystem::probe(dev);
    if (!fs) fuzzFail("the probe answered null");
    (void)fs->getLabel();
    (void)fs->totalSectors();
    (void)fs->freeSectors();
    u8 id[16];
    // Any answer will do for a damaged volume; what counts is that asking is safe.
    (void)fs->getVolumeId(id, fs->volumeIdSize() <= sizeof(id) ? fs->volumeIdSize() : 0);
    u64 lo, hi, hard;
    (void)fs->getSizeLimits(&lo, &hi, &hard);
    if (auto* source = dynamic_cast<AreaSource*>(fs.get())) {
        fuzzCheckExtents(*source, true, dev->sectorCount());
        if (fuzzCheckExtents(*source, false, dev->sectorCount()) == 0 && dev->sectorCount() > 0)
            fuzzFail("the whole-volume iteration is empty");
    }
    return 0;
}
