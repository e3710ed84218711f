#pragma once
// The boot-area checks of the three file systems, each over a buffer holding a
// volume's first bytes. The drivers open volumes with the same checks, so a volume
// that one of them accepts is one its driver would try.
#include "filesystems/BootAreaLayouts.h"
#include "filesystems/FileSystem.h"

// Minimum buffer lengths: the bytes each check reads.
constexpr u32 kFatBootAreaBytes = sizeof(FatBootSector);                              // 90
constexpr u32 kNtfsBootAreaBytes = offsetof(NtfsBootSector, serial) + sizeof(u64);    // 0x50
constexpr u32 kExtBootAreaBytes = ext::kSuperblockOffset + sizeof(ExtSuperblock);       // 1228

// FAT12/16/32: sane geometry and a cluster count above 0; fills type, clusters, cluster
// bytes, label and serial.
SIEVRA_API bool checkFatBootArea(const u8* buffer, u32 length, BootAreaInfo* out);
// NTFS: the "NTFS    " signature and sane sector and cluster sizes.
SIEVRA_API bool checkNtfsBootArea(const u8* buffer, u32 length, BootAreaInfo* out);
// ext2/3/4 revision 1 without incompatible features beyond file types and a journal to
// recover (those are refused with a WARNING line).
SIEVRA_API bool checkExtBootArea(const u8* buffer, u32 length, BootAreaInfo* out);
