#pragma once
// The engine's fix-up of a copy target's boot structures, run by the main program after
// a copy: partition type and size, the partition table's CHS values, a new disk
// signature with the Windows boot configuration following it, the boot sectors'
// hidden-sector count and geometry, a boot-code patch for LBA access and new volume
// identifiers. Also the recommended type and size of a target partition, the wipe of
// an incomplete target's disk structures and the clearing of one marker sector.
#include "disk/Medium.h"
#include "engine/base/SievraApi.h"
#include "engine/mbr/MbrHelperOptions.h"

class MbrHelper {
public:
    // Runs the steps the options ask for, in the order adjustPartitionType,
    // resizePartition, adjustMBRCHS, changeMBRWinIDAndBCD, adjustBSOffset, patchLBA,
    // adjustBSCHS, changeTargetVolumeID. Each step flag comes back true only when its
    // step was asked for and done; the other fields come back unchanged. The whole
    // record comes back zeroed when the target is no disk or its partition is missing.
    // source may be null (it only serves the boot configuration's partition pairing).
    SIEVRA_API static MbrHelperOptions process(Ref<Medium> source, Ref<Medium> target, MbrHelperOptions options);
    // The partition type and size (sectors) that suit the volume on the target; either
    // pointer may be null.
    SIEVRA_API static void getRecommendedSettings(Ref<Medium> source, Ref<Medium> target, u32* type, u64* size);
    // Clears the marker sector 3 of a whole-disk medium; false for a partition medium,
    // when sector 3 belongs to a volume, or when the write fails.
    SIEVRA_API static bool removeMediaDirect(Ref<Medium> medium);
    // Wipes the partition table and the volumes' boot structures of the medium.
    SIEVRA_API static void annihilateDiskStructures(Ref<Medium> medium);

private:
    MbrHelper() = delete;
};
