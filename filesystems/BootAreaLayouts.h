#pragma once
// The boot-area layouts of the volumes the boot-area checks read: the FAT boot parameter
// block, the NTFS boot sector and the ext superblock. Each format's definitions header
// holds its own.
#include "disk/FatBootSector.h"
#include "filesystems/ext/ExtLayout.h"
#include "filesystems/ntfs/NtfsLayout.h"
