/*
 * Wraps a probed file system, passing on null when there is none.
 */
#include "filesystems/volinfo/ProbedVolumeInfo.h"

Ref<VolumeInfo> ProbedVolumeInfo::create(Ref<FileSystem> fs, u32 sectorSize) {
    if (!fs) return nullptr;
    return Ref<VolumeInfo>(new ProbedVolumeInfo(std::move(fs), sectorSize));
}
