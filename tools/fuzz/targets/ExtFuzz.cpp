// The ext2/3/4 reader over any volume: open, used extents (used only and whole), label
// and free count.
#include "filesystems/ext/EXT2FileSystem.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<FuzzDevice> dev = FuzzDevice::create(data, size);
    if (!dev) return 0;
    Ref<EXT2FileSystem> fs = EXT2FileSystem::create(dev);
    if (!fs) return 0;
    (void)fs->getLabel();
    // Open: the reader passes on the superblock's free count unchecked.
    if (fuzzStrict() && fs->freeSectors() > fs->totalSectors()) fuzzFail("more free sectors than sectors");
    fuzzCheckExtents(*fs, true, dev->sectorCount());
    fuzzCheckExtents(*fs, false, dev->sectorCount());
    return 0;
}
