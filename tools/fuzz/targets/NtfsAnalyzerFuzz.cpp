// The NTFS analyzer over any volume: open, used extents, label and free count.
#include "filesystems/ntfs/NTFSFileSystem.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<FuzzDevice> dev = FuzzDevice::create(data, size);
    if (!dev) return 0;
    Ref<NTFSFileSystem> fs = NTFSFileSystem::open(dev);
    if (!fs) return 0;
    (void)fs->getLabel();
    if (fs->freeSectors() > fs->totalSectors()) fuzzFail("more free sectors than sectors");
    fuzzCheckExtents(*fs, true, dev->sectorCount());
    return 0;
}
