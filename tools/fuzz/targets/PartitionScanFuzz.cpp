// The partition-table scan of the disk model over any disk.
#include "disk/Disk.h"
#include "disk/Partition.h"
#include "tools/fuzz/FuzzDevice.h"
#include "tools/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const u8* data, size_t size) {
    fuzzQuietLog();
    Ref<FuzzDevice> dev = FuzzDevice::create(data, size);
    if (!dev) return 0;
    Ref<Disk> disk = Disk::create(dev, str("fuzz"));
    if (!disk) return 0;
    // Each read below asks for one sector, so the buffer has room for sectors of up to 4096 bytes.
    u8 sector[4096];
    for (u32 i = 0; i < disk->partitionCount() && i < 1024; ++i) {
        Ref<Partition> p = disk->partition(i);
        if (!p) continue;
        (void)p->description();
        (void)p->entry();
        const u64 n = p->sectorCount();
        // Reads the first and the last sector. An empty partition is left out because n - 1 would
        // wrap; with one sector both reads take sector 0.
        if (n > 0) {
            if (p->read(0, 1, sector) > 1 || p->read(n - 1, 1, sector) > 1)
                fuzzFail("a partition read answered more sectors than asked");
        }
    }
    return 0;
}
