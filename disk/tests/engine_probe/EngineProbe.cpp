/*
 * Builds a disk over the caller's device and returns its partition count and first description in
 * a plain struct.
 */
#include "disk/tests/engine_probe/EngineProbe.h"

#include <cstring>

#include "disk/Disk.h"
#include "disk/Partition.h"

EngineProbeAnswer engineProbeDisk(BlockDev* device) {
    EngineProbeAnswer answer{};
    const Ref<BlockDev> dev(device);
    answer.tookDeviceAsItsDisk = refCast<Disk>(dev) != nullptr;
    const Ref<Disk> disk = Disk::create(dev, str(""));
    if (!disk) return answer;
    answer.partitions = disk->partitionCount();
    if (answer.partitions) {
        const Ref<String> d = disk->partition(0)->description();
        // Copies one byte less than the array holds; the zeroed answer supplies the final null.
        std::strncpy(answer.firstDescription, d->c_str(), sizeof answer.firstDescription - 1);
    }
    return answer;
}
