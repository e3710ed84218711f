// Volume information over any volume, with a file search below the root.
#include "engine/base/WindowBlockDev.h"
#include "filesystems/volinfo/VolumeInfo.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<FuzzDevice> dev = FuzzDevice::create(data, size);
    if (!dev) return 0;
    // The window starts at sector 0, so sector numbers found through it can be compared directly
    // with the device's own count.
    Ref<SubRangeDevice> whole = SubRangeDevice::create(dev, false, 0, SubRangeDevice::kAll);
    Ref<VolumeInfo> info = VolumeInfo::createFromDevice(whole);
    if (!info) fuzzFail("no volume information for a device");
    (void)info->getLabel();
    (void)info->getFileSystemName();
    if (info->getFreeBytes() > info->getTotalBytes()) fuzzFail("more free bytes than bytes");
    u32 status = 0;
    // A null list is accepted, as a damaged volume may have nothing to search.
    if (Ref<VolumeExtentList> list = info->findFiles(str("*/*"), &status)) {
        // An extent may end exactly at the volume's end: of 100 sectors, 90 + 10 passes and 90 +
        // 11 fails.
        for (size_t i = 0; i < list->size(); ++i)
            if ((*list)[i].firstSector + (*list)[i].sectorCount > dev->sectorCount())
                fuzzFail("found file sectors outside the volume");
    }
    return 0;
}
