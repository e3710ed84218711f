#pragma once
// Connects the main program's partition scan to the volume information: after
// installVolumeInfoProbe() every partition learns its label, file-system name, free
// bytes, dirty mark and statuses from VolumeInfo::create.
//
// Header-only on purpose: the disk model is built once for the main program and once for
// the engine, each with its own VolumeProbe, and the probe must be installed into the
// build that includes this header (the main program's start-up calls it).
#include "disk/VolumeProbe.h"
#include "filesystems/volinfo/VolumeInfo.h"

DISK_NS_BEGIN

// Fills facts from the volume information of device; false (facts untouched) when the
// device did not answer in time.
[[nodiscard]] inline bool probeVolumeFacts(const Ref<BlockDev>& device, VolumeFacts& facts) {
    Ref<VolumeInfo> info = VolumeInfo::create(device);
    if (!info) return false;
    facts.dirty = info->isDirty();
    facts.fileSystemName = info->getFileSystemName();
    facts.label = info->getLabel();
    facts.readStatus = info->getReadStatus();
    facts.writeStatus = info->getWriteStatus();
    facts.freeBytes = info->getFreeBytes();
    return true;
}

inline void installVolumeInfoProbe() noexcept { VolumeProbe::install(&probeVolumeFacts); }

DISK_NS_END
