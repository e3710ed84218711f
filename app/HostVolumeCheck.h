#pragma once
// Hosted on Windows: where a host volume lies. A volume that is exactly one partition of
// one physical disk can be copied as that partition of the disk; the copy setup then
// works on the physical disk. Nothing here converts anything when not hosted.
#include "disk/Disk.h"

// One of the disk's partitions has the type byte 0xEE (a GPT's protective entry).
bool hasGptProtectiveEntry(const Ref<Disk>& disk);

// The registry entry drive, a host volume chosen as a whole (partition -1), as the
// registry index of its physical disk and the index of its partition there. False when
// it is not hosted, not a volume, dynamic, on a GPT disk, on several disks or pieces,
// starts at sector 0, or no partition of the disk starts where the volume does.
[[nodiscard]] bool hostVolumeToPartition(u32 drive, s32 partition, s32* physicalDrive, s32* physicalPartition);

// The registry entry drive is a host volume that does not start at sector 0 of a disk
// or lies in several pieces.
bool hostVolumeIsPartition(u32 drive);
