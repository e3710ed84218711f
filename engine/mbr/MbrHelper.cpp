/*
 * Runs the requested fix-up steps on a target disk, recommends a partition type and size, and
 * clears sector 3 or all recognisable structures of a medium. process() resolves both media to
 * disks and partitions, builds one MBRHelperImpl from them and passes it to runSteps(), which
 * calls the steps in a fixed order. In the options that come back from there, a step's flag stays
 * set only if the step was requested and reported success. The two wiping methods work on the
 * medium directly, without that worker.
 */
#include "engine/mbr/MbrHelper.h"

#include <algorithm>
#include <vector>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/base/Logger.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/mbr/DiskStructureWiper.h"
#include "engine/mbr/MBRHelperImpl.h"
#include "filesystems/BootAreaChecks.h"
#include "filesystems/FileSystem.h"
#include "filesystems/VolumeClassifier.h"

namespace {

// The fix-up logs at a threshold of its own; the program's threshold comes back after.
class ScopedLogThreshold {
public:
    // The initialiser reads the old level before the body replaces it; the destructor then
    // restores it on each way out of the scope.
    explicit ScopedLogThreshold(u32 level) : previous_(Logger::level()) { Logger::setLevel(level); }
    ~ScopedLogThreshold() { Logger::setLevel(previous_); }
    // A copy would restore the level a second time, possibly after someone else has changed it.
    ScopedLogThreshold(const ScopedLogThreshold&) = delete;
    ScopedLogThreshold& operator=(const ScopedLogThreshold&) = delete;

private:
    u32 previous_;
};

constexpr u8 kTypeFat12 = 0x01;
constexpr u8 kTypeFat16Small = 0x04;
constexpr u8 kTypeFat16 = 0x06;
constexpr u8 kTypeFat32 = 0x0B;
constexpr u8 kTypeNtfs = 0x07;
constexpr u8 kTypeLinux = 0x83;
constexpr u8 kTypeOwn = 0xBA;
constexpr u64 kSmallFat16Sectors = 0x10000;
constexpr u64 kMarkerSector = 3;

[[nodiscard]] u32 recommendedType(s32 fsType, u64 deviceSectors) {
    switch (fsType) {
    case kFsFat12: return kTypeFat12;
    // 65535 sectors still give 0x04, 65536 give 0x06. The count is that of the device, not of the
    // file system.
    case kFsFat16: return deviceSectors < kSmallFat16Sectors ? kTypeFat16Small : kTypeFat16;
    case kFsFat32: return kTypeFat32;
    case kFsNtfs: return kTypeNtfs;
    case kFsExt2:
    case kFsExt3: return kTypeLinux;
    default: return kTypeOwn;
    }
}

// Sectors the volume needs. NTFS counts its boot sector's figure plus the backup boot
// sector behind it; the driver's own total is rounded up to whole clusters already.
[[nodiscard]] u64 volumeSectors(const Ref<BlockDev>& device, const Ref<FileSystem>& fs) {
    if (fs->getType() != kFsNtfs) return fs->totalSectors();
    const std::vector<u8> area = readBootArea(device);
    BootAreaInfo info;
    // When the boot area cannot be read or fails the NTFS check, the driver's total is used
    // without the extra sector.
    if (area.empty() || !checkNtfsBootArea(area.data(), u32(area.size()), &info)) return fs->totalSectors();
    return info.unitCount + 1;
}

MbrHelperOptions runSteps(MBRHelperImpl& impl, const MbrHelperOptions& in) {
    MbrHelperOptions out = in;
    // The && keeps a step that was not requested from running and leaves its flag false. A step
    // that fails does not hold back the later ones.
    out.adjustPartitionType = in.adjustPartitionType && impl.adjustPartitionType(in.partitionType);
    out.resizePartition = in.resizePartition && impl.resizePartition(in.newSize);
    out.adjustMBRCHS = in.adjustMBRCHS && impl.adjustMBRCHS();
    out.changeMBRWinIDAndBCD = in.changeMBRWinIDAndBCD && impl.changeMBRWinIDAndBCD();
    out.adjustBSOffset = in.adjustBSOffset && impl.adjustBSOffset();
    out.patchLBA = in.patchLBA && impl.patchLBA();
    out.adjustBSCHS = in.adjustBSCHS && impl.adjustBSCHS();
    // Has to follow the steps that work on the MBR: it takes the disk signature from sector 0 and
    // needs the one they leave there.
    out.changeTargetVolumeID = in.changeTargetVolumeID && impl.changeTargetVolumeID();
    return out;
}

CHSLayout layoutOf(const MbrHelperOptions& o) {
    if (o.chsIndex >= MbrHelperOptions::kChsChoices) {
        Logger::line(kLogWarning, "CHS choice ", o.chsIndex, " does not exist; no target CHS layout");
        // All four values are zero, so isSet() is false and adjustBSCHS() changes no boot sector;
        // the other steps still run.
        return CHSLayout{};
    }
    const u32 i = o.chsIndex;
    // With kModeStored effectiveHeads() returns the chosen heads as they are, without translation.
    return CHSLayout{o.cylinders[i], o.heads[i], o.sectors[i], CHSLayout::kModeStored};
}

}  // namespace

MbrHelperOptions MbrHelper::process(Ref<Medium> source, Ref<Medium> target, MbrHelperOptions options) {
    ScopedLogThreshold threshold(kLogWarning);
    const Ref<Disk> sourceDisk = source ? Disk::createForMedium(source) : nullptr;
    const Ref<Disk> targetDisk = target ? Disk::createForMedium(target) : nullptr;
    if (!targetDisk) {
        Logger::line(kLogWarning, "Not performing MbrHelper stuff: target was not accepted by Disk::create");
        return MbrHelperOptions{};
    }
    Ref<Disk> pairingDisk = sourceDisk;
    Ref<Partition> sourcePartition;
    if (sourceDisk && !source->isWholeDevice()) {
        sourcePartition = MultiSievraTask::partitionByStart(sourceDisk, source->startSector);
        if (!sourcePartition) {
            Logger::line(kLogWarning, "Not performing MbrHelper stuff: the source partition was not found");
            // The worker then gets no source disk to pair partitions with, yet the steps on the
            // target still run. A target partition that is not found ends the whole run below.
            pairingDisk = nullptr;
        }
    }
    Ref<Partition> targetPartition;
    // For a whole disk targetPartition stays null, which makes the per-volume steps cover the
    // target's primary and logical partitions and makes adjustBSOffset() decline.
    if (!target->isWholeDevice()) {
        targetPartition = MultiSievraTask::partitionByStart(targetDisk, target->startSector);
        if (!targetPartition) {
            Logger::line(kLogWarning, "Not performing MbrHelper stuff: the target partition was not found");
            return MbrHelperOptions{};
        }
    }
    MBRHelperImpl impl(pairingDisk, targetDisk, sourcePartition, targetPartition, layoutOf(options));
    return runSteps(impl, options);
}

void MbrHelper::getRecommendedSettings(Ref<Medium>, Ref<Medium> target, u32* type, u64* size) {
    const Ref<BlockDev> device = MultiSievraTask::openMedium(target, false);
    if (!device) {
        // Either output pointer may be null; a target that cannot be opened gives 0 for both
        // values.
        if (type) *type = 0;
        if (size) *size = 0;
        return;
    }
    const Ref<FileSystem> fs = FileSystem::probe(device);
    s32 fsType = fs->getType();
    // Without a driver for it a volume is probed as raw; its boot area still tells.
    if (fsType == kFsNone) fsType = classifyVolume(device);
    if (type) *type = recommendedType(fsType, device->sectorCount());
    // Capped at 32 bits, the width of the sector count in an MBR entry.
    if (size) *size = std::min<u64>(volumeSectors(device, fs), 0xFFFFFFFFu);
}

bool MbrHelper::removeMediaDirect(Ref<Medium> medium) {
    if (!medium || !medium->device || !medium->isWholeDevice()) return false;
    const Ref<BlockDev> device = medium->device;
    // Sector 3 may lie inside a volume: a disk without a table that holds one volume,
    // or a partition that starts that early. Zeroing it there would damage the volume.
    if (classifyVolume(device) != kFsNone) {
        Logger::line(kLogWarning, "Sector 3 belongs to the volume on the disk; left unchanged");
        return false;
    }
    const Ref<Disk> disk = Disk::createForMedium(medium);
    // Testing disk in the condition lets a medium without a usable Disk skip the search and go on
    // to the write.
    for (u32 i = 0; disk && i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        // The end is exclusive: start 1 with 3 sectors covers 1 to 3 and is refused, while start 1
        // with 2 sectors ends at 2 and does not block the write. Extended partitions are passed
        // over, and their logical partitions count by their own ranges.
        if (p && !p->isExtended() && p->start() <= kMarkerSector && kMarkerSector < p->start() + p->sectorCount()) {
            Logger::line(kLogWarning, "Sector 3 belongs to partition ", p->number(), "; left unchanged");
            return false;
        }
    }
    std::vector<u8> zeros(std::max<size_t>(device->sectorSize(), 512), 0);
    if (device->write(kMarkerSector, 1, zeros.data()) != 1) {
        Logger::line(kLogError, "Sector 3 could not be cleared");
        return false;
    }
    return true;
}

void MbrHelper::annihilateDiskStructures(Ref<Medium> medium) {
    // The method returns nothing, so this log line is the only sign that part of the wipe failed
    // or the medium could not be opened.
    if (!DiskStructureWiper::wipeMedium(medium)) Logger::line(kLogError, "The disk structures could not all be wiped");
}
