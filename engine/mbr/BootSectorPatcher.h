#pragma once
// Changes fields of a volume's boot sector and of the backup copy the volume keeps
// (FAT32: the sector its boot sector names; NTFS: the sector at its total sector
// count), so that both copies stay alike and the file-system checkers find no
// difference between them.
#include <functional>

#include "disk/PartitionBootSector.h"
#include "runtime/blockdev/BlockDev.h"

class BootSectorPatcher {
public:
    // Changes one copy; false leaves that copy as it was.
    using Patch = std::function<bool(PartitionBootSector&)>;

    // The FileSystemType the volume's boot area shows (kFsNone when none).
    static s32 volumeType(const Ref<BlockDev>& volume);
    // Patches sector 0 and, where there is one, the backup. False (logged) when sector
    // 0 cannot be read or written, when the patch refuses sector 0 (then nothing is
    // written), or when a backup that the patch changed cannot be written.
    [[nodiscard]] static bool patch(const Ref<BlockDev>& volume, const Patch& patch);
    // Sector of the volume's backup boot sector; 0 when it keeps none inside the volume.
    [[nodiscard]] static u64 backupSector(const Ref<BlockDev>& volume, const u8* bootSector);
};
