#pragma once
// Classification of a volume from its first sectors alone, without opening a driver:
// the type code the probe's drivers would answer for a volume they accept.
#include <vector>

#include "filesystems/FileSystem.h"

// The volume's first bytes (enough for every boot-area check); empty when unreadable.
std::vector<u8> readBootArea(const Ref<BlockDev>& device);
// FileSystemType of the volume: FAT12/16/32, NTFS, Ext2 or Ext3 (by the journal feature),
// or kFsNone when no check accepts it.
SIEVRA_API s32 classifyVolume(const Ref<BlockDev>& device);
s32 classifyBootArea(const u8* buffer, u32 length);
