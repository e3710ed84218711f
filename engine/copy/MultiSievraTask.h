#pragma once
// The engine's entry points of the used-blocks multi-target copy: one source medium
// copied to every target medium at once, sector by sector or only what the source's
// file systems use, optionally into resized partitions; and the analysis of a medium's
// areas that the resize dialog edits.
#include <vector>

#include "disk/Disk.h"
#include "disk/Medium.h"
#include "disk/Partition.h"
#include "engine/CopyTask.h"
#include "engine/copy/AreaInfo.h"
#include "runtime/core/Containers.h"

using MediumList = TList<Ref<Medium>>;
using AreaList = TList<AreaInfo>;

class MultiSievraTask {
public:
    // The task, not started; null only when it cannot be allocated. Sends the engine's
    // log to "sievra.log". areas given means resizing: whole-disk targets get new
    // partitions of the sizes in the areas' targetSizes. writeErrorLimit 0: unlimited.
    SIEVRA_API static Ref<CopyTask> create(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes, bool errorRetryPass,
                                bool verify, bool overlapIo, Ref<AreaList> areas, bool copyAll, bool wholeDisk,
                                u32 writeErrorLimit);
    // The boot area, volumes, gaps and trailing sectors of the medium; never null.
    SIEVRA_API static Ref<AreaList> analyzeAreas(Ref<Medium> medium);

    // A window device over the medium: its partition (looked up by its start) or, for a
    // whole device, a partition window or a partition not found, from its start to the
    // device's end. Null when the medium has no device.
    [[nodiscard]] static Ref<BlockDev> openMedium(const Ref<Medium>& medium, bool writable);
    // Every partition of the disk, by the start of its table entry.
    static std::vector<Ref<Partition>> sortPartitionsByStart(const Ref<Disk>& disk);
    [[nodiscard]] static Ref<Partition> partitionByStart(const Ref<Disk>& disk, u64 start);
    // Whether any table entry has the dynamic-disk type 0x42.
    [[nodiscard]] static bool hasDynamicPartition(const Ref<Disk>& disk);

private:
    MultiSievraTask() = delete;
};
