#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/backup/ImagingCopyTask.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/imaging/ImagingLog.h"
#include "filesystems/fat/FatVolume.h"

namespace {

// A writable window that ends with the target partition, so that the formatter never
// reaches the partitions behind it; null when the partition is not in the table.
[[nodiscard]] Ref<BlockDev> partitionWindow(const Ref<Medium>& target) {
    if (!target || !target->device) return nullptr;
    if (!target->isPartitionOfDevice()) return MultiSievraTask::openMedium(target, true);
    Ref<Partition> p = MultiSievraTask::partitionByStart(Disk::create(target->device, String::create()), target->startSector);
    if (!p) {
        Logger::line(kLogError, "Target partition not found in the partition table");
        return nullptr;
    }
    return WindowBlockDev::create(target->device, true, p->start(), p->sectorCount());
}

}  // namespace

bool ImagingCopyTask::format(Ref<Medium> target) {
    openImagingLog();
    Logger::line(kLogInfo, "--- Formatting target partition ---");
    Ref<BlockDev> window = partitionWindow(target);
    return window && FatVolume::format(window, String::create(), true, 0xFFFFFFFF);
}
