#pragma once
// The areas a backup stores, in storing order: the boot area, the gaps between
// partitions, each volume (only its used sectors, or all of it) and the sectors after
// the last partition; or, for a medium without a partition table, its one volume. The
// copy and the verification walk the same plan, so the k-th stream of an image always
// belongs to the k-th area.
#include <vector>

#include "disk/Medium.h"
#include "engine/backup/BackupSettings.h"
#include "filesystems/FileSystem.h"

struct BackupArea {
    u64 first = 0;   // stream block 0 is device sector first
    u64 last = 0;    // last sector the area spans
    bool volume = false;
    Ref<BlockDev> device;     // the source sectors, from sector 0
    Ref<AreaSource> source;   // extents relative to first, rewound
};

struct BackupPlan {
    std::vector<BackupArea> areas;
    // Sectors the areas' sources deliver (the used size of an unpartitioned medium).
    u64 sectors = 0;
    // Bytes the block streams spend on records: a sync record and a run count for each
    // extent (and each 65536 blocks of one), an end record for each stream.
    u64 recordBytes = 0;
    bool partitioned = false;
    bool valid = false;  // the source medium could be opened
};

class BackupAreaPlan {
public:
    // The areas of the medium's source. A disk with a dynamic-disk partition is stored
    // whole: the settings then read usedOnly false and wholeDisk true.
    static BackupPlan build(const Ref<Medium>& medium, const Ref<BackupSettings>& settings);

    // The sectors an area source delivers; adds the bytes of the records that frame them
    // in a block stream to *recordBytes. Rewinds the source for use again.
    [[nodiscard]] static u64 countSectors(const Ref<AreaSource>& source, u64* recordBytes = nullptr);
};
