#pragma once
// Wipes what makes a medium recognisable: each volume's boot sectors (and backups) and
// the partition table, including a GPT behind a protective MBR.
#include "disk/Medium.h"
#include "runtime/blockdev/BlockDev.h"

class DiskStructureWiper {
public:
    // A whole-disk medium: every partition's volume, then the table. A partition
    // medium: only its own volume. False when the medium cannot be opened or a write failed.
    [[nodiscard]] static bool wipeMedium(const Ref<Medium>& medium);
    // One volume by its file system; false when a write failed.
    [[nodiscard]] static bool wipeVolume(const Ref<BlockDev>& volume);

private:
    // Zeroes count sectors from first (clipped to the device); false when a write failed.
    [[nodiscard]] static bool zero(const Ref<BlockDev>& device, u64 first, u64 count);
};
