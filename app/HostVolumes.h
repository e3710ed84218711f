#pragma once
// Hosted on Windows: shadow copies of host volumes, the two devices that read a disk or
// a volume from them, and the log dump of the host's physical drives. A mounted volume
// changes while it is copied, so volumes and the disks that hold them are read from
// shadow copies. Nothing here does anything when not hosted.
#include "disk/Disk.h"
#include "runtime/winhost/VolumeSnapshotSet.h"

// The snapshot set whose shadow copies are in use; holding it keeps them in existence.
// Each new shadow operation replaces it.
Ref<VolumeSnapshotSet> currentSnapshotSet();
void dropSnapshotSet();

// The shadow copy of the host volume at registry index; the registry index of the new
// shadow disk, -1 on any failure or when not hosted.
s32 w32volumeShadow(u32 registryIndex);
// One snapshot set for several volumes (letter index 0 = A): the shadow disks that could
// be mounted (each also appended to the registry); null when the set cannot be made.
Ref<TList<Ref<Disk>>> w32volumeSnapshotSet(const std::vector<u8>& letterIndices);

// A disk that reads the volumes on source (all, or only volumeNumber when it is not -1)
// from their shadow copies and everything else from source; null when it cannot be made.
Ref<Disk> createSnapshotBlockDev(const Ref<Disk>& source, s32 volumeNumber);
// A disk that reads a host volume from its shadow copy; null when it cannot be made.
Ref<Disk> createForwardingBlockDev(const Ref<Disk>& volume);

// Stops the host's block-device administration and drops the snapshot set.
void stopW32BlockDevAdmin();
// Writes the host's physical drives to the log: the registry's, or the first
// physicalCount of a list a scan is building.
void dumpWin32Drives();
void dumpWin32Drives(const TList<Ref<Disk>>& drives, u32 physicalCount);
