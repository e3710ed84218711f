#pragma once
// The worker of one fix-up run: the source and target disks (and partitions, null for
// whole-disk media), the target CHS layout and a random-number generator; one method
// per step, each answering whether its step was done.
#include <functional>
#include <random>
#include <vector>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/mbr/BcdStore.h"
#include "engine/mbr/CHSLayout.h"

class MBRHelperImpl {
public:
    // Mounts an NTFS volume for file access; null when it does not mount.
    using VolumeFilesOpener = std::function<Ref<VolumeFiles>(Ref<Storage>)>;

    // opener null: the NTFS driver's, when this build has one.
    MBRHelperImpl(Ref<Disk> sourceDisk, Ref<Disk> targetDisk, Ref<Partition> sourcePartition, Ref<Partition> targetPartition,
                  CHSLayout layout, VolumeFilesOpener opener = nullptr);

    [[nodiscard]] bool adjustPartitionType(u32 type);
    [[nodiscard]] bool resizePartition(u64 sectors);
    [[nodiscard]] bool adjustMBRCHS();
    [[nodiscard]] bool changeMBRWinIDAndBCD();
    [[nodiscard]] bool adjustBSOffset();
    [[nodiscard]] bool patchLBA();
    [[nodiscard]] bool adjustBSCHS();
    [[nodiscard]] bool changeTargetVolumeID();

private:
    // The target partition, or else every primary and logical partition of the target.
    std::vector<Ref<Partition>> stepPartitions() const;
    // A writable window over a target partition.
    [[nodiscard]] Ref<BlockDev> openVolume(const Ref<Partition>& p) const;
    // Reads the target's sector 0; false (logged) when it cannot be read or holds no table.
    [[nodiscard]] bool readMbr(std::vector<u8>& sector);
    // A random signature, never 0 (that would clear the boot configuration's devices)
    // and never the old one.
    [[nodiscard]] u32 drawSignature(u32 old);
    // The rewrite of each source partition's elements to its copy on the target.
    std::vector<BcdRewrite> pairedRewrites(u32 oldSignature, u32 newSignature) const;
    // Rewrites the boot configuration on one target partition when it holds NTFS.
    BcdStoreResult patchBcdOn(const Ref<Partition>& p, u32 index, const std::vector<BcdRewrite>& rules);
    [[nodiscard]] bool changeVolumeId(const Ref<Partition>& p, u32 diskSignature);

    Ref<Disk> sourceDisk_;
    Ref<Disk> targetDisk_;
    Ref<Partition> sourcePartition_;
    Ref<Partition> targetPartition_;
    std::mt19937 random_;
    CHSLayout layout_;
    VolumeFilesOpener opener_;
};
