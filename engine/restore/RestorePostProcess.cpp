// The post-processing of the container restore: partition entries for a single volume
// restored onto a whole drive or into free space, and the growth of every restored
// volume to its room.
#include <algorithm>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/base/Logger.h"
#include "engine/base/RunOnce.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/copy/PostCopyWork.h"
#include "engine/restore/ImageRestoreTask.h"
#include "engine/restore/RestoreMbr.h"
#include "filesystems/ext/ResizeProgress.h"

namespace {
constexpr u64 kProgressPollMs = 250;
// Without its entry the restored volume cannot be found on the target.
const char* const kEntryNotWritten = "the partition entry of the restored volume could not be written";

// The partition with the highest start that is neither extended nor unallocated.
[[nodiscard]] Ref<Partition> lastInDiskOrder(const Ref<Disk>& disk) {
    Ref<Partition> last;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        if (!p || p->isExtended() || p->isUnallocated()) continue;
        if (!last || p->start() >= last->start()) last = p;
    }
    return last;
}
}  // namespace

bool ImageRestoreTask::growing() const { return settings_->resizeToTarget() && !cancelled() && !imageFault_; }

void ImageRestoreTask::postProcess() {
    writePartitionEntries();
    if (!settings_->resizeToTarget()) return;
    if (plan_.opaque) {
        Logger::line(kLogInfo, "The restored disk is kept as it was stored: nothing resized");
        return;
    }
    if (!growing()) {
        // A half-written volume is not resized: its file system cannot be trusted.
        Logger::line(kLogWarning, "Restore incomplete: volumes not resized");
        return;
    }
    growVolumes();
}

void ImageRestoreTask::writePartitionEntries() {
    for (u32 t = 0; t < targetCount(); ++t) {
        const Ref<BlockDev>& dev = devices_[t];
        if (!dev) continue;
        const Ref<Medium>& medium = targets_->at(t);
        if (plan_.specialMbr && plan_.volumeOffset != RestorePlan::kNone && medium->isWholeDevice()) {
            const u64 sectors = dev->sectorCount();
            if (plan_.volumeOffset >= sectors) continue;
            const u64 room = sectors - plan_.volumeOffset;
            u64 size = room;
            Ref<BlockDev> volume = WindowBlockDev::create(dev, false, plan_.volumeOffset, room);
            Ref<FileSystem> fs = volume ? FileSystem::probe(volume) : nullptr;
            const s32 type = fs ? fs->getType() : kFsNone;
            if (plan_.hasStoredEntry) {
                // The image's own entry, as stored; only a volume that grows takes the room.
                PartitionTableEntry e = plan_.storedEntry;
                if (growing()) e.sectorCount = static_cast<u32>(std::min<u64>(room, RestoreMbr::kMaxEntryValue));
                if (!RestoreMbr::writeEntry(dev, e)) failTarget(t, kEntryNotWritten);
                continue;
            }
            if (!growing() && type != kFsNone)
                size = std::min(room, std::max(plan_.volumeLast + 1, fs->totalSectors()));
            if (!RestoreMbr::writeSingleEntry(dev, plan_.volumeOffset, size,
                                              RestoreMbr::partitionType(type, plan_.volumeOffset, size)))
                failTarget(t, kEntryNotWritten);
        } else if (plan_.rooms[t].freeSpace) {
            // The medium's device is the disk; the target device is only the window.
            const Ref<BlockDev>& disk = medium->device;
            const RestoreTargetRoom& r = plan_.rooms[t];
            if (!RestoreMbr::addFreeSpaceEntry(disk, r.freeStart, r.limit, RestoreMbr::probeType(disk, r.freeStart, r.limit)))
                failTarget(t, kEntryNotWritten);
        }
    }
}

void ImageRestoreTask::growVolumes() {
    const u64 savedTotal = sectorsToCopy_.load();
    const u64 savedDone = sectorsCopied_.load();
    sectorsCopied_ = 0;
    using Job = RunOnce<ImageRestoreTask, bool, u32>;
    std::vector<Ref<Job>> jobs(targetCount());
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!devices_[t] || targetFailed(t) || target(t).counters.writeErrors.load() != 0) continue;
        jobs[t] = Job::create(Ref<ImageRestoreTask>(this), &ImageRestoreTask::postProcessTarget, t);
        if (!jobs[t]) Logger::line(kLogError, "Couldn't start the resize of target #", t);
    }
    for (u32 t = 0; t < jobs.size(); ++t) {
        if (!jobs[t]) continue;
        while (!jobs[t]->join(kProgressPollMs)) {
            sectorsToCopy_ = loadProgress(&progress_[2 * t + 1]);
            sectorsCopied_ = loadProgress(&progress_[2 * t]);
        }
        if (!jobs[t]->result()) failTarget(t, "its restored volume could not be grown to its room");
    }
    sectorsToCopy_ = savedTotal;
    sectorsCopied_ = savedDone;
}

bool ImageRestoreTask::postProcessTarget(u32 t) {
    if (t >= targetCount() || !devices_[t]) return false;
    const Ref<Medium>& medium = targets_->at(t);
    const Ref<BlockDev>& dev = devices_[t];
    const u64 limit = plan_.rooms[t].limit;
    if (plan_.grownSize(limit) == 0) return true;  // no room to grow
    u64 volumeStart = 0;
    u64 newSize = 0;
    Ref<Disk> disk = medium->isWholeDevice() ? Disk::create(dev, String::create()) : nullptr;
    if (disk && disk->partitionCount() != 0 && disk->partition(0)) {
        if (MultiSievraTask::hasDynamicPartition(disk)) return true;
        // The volume that grows is the last one in disk order (the partition table's
        // order may list a primary after the extended partition first): the one the
        // image placed last, and the one whose entry the table update extends.
        const Ref<Partition> last = lastInDiskOrder(disk);
        if (!last) {
            Logger::line(kLogWarning, "Restore target #", t, " has no volume to grow");
            return true;
        }
        volumeStart = last->start();
        if (volumeStart != plan_.placement) {
            Logger::line(kLogWarning, "Restore target #", t, ": its last volume starts at ", volumeStart,
                         ", not where the restored one was placed (", plan_.placement, "); not grown");
            return true;
        }
        newSize = plan_.grownSizeAt(limit, volumeStart);
        Logger::line(kLogInfo, "new_size as calculated by postProcessTarget: ", newSize);
        if (newSize == 0) return true;
        // The entry first: a file system never grows past its partition.
        if (!disk->extendLastPartition(false, volumeStart + newSize)) {
            Logger::line(kLogError, "Restore target #", t, ": the partition entry could not be extended");
            return false;
        }
    } else {
        newSize = plan_.grownSizeAt(limit, 0);
    }
    Logger::line(kLogInfo, "Resizing to ", newSize);
    Ref<BlockDev> volume = WindowBlockDev::create(dev, true, volumeStart, newSize);
    Ref<FileSystem> fs = volume ? FileSystem::probe(volume) : nullptr;
    if (!fs) return true;
    u32* progress = &progress_[2 * t];
    const bool ok = PostCopyWork::resizeFileSystem(fs, medium, PostCopyWork::deviceNameOf(medium), volumeStart, newSize,
                                                   progress, progress + 1);
    if (!ok) return false;
    Ref<FileSystem> grown = FileSystem::probe(volume);
    if (grown && grown->getType() != fs->getType()) retypeEntry(t, volumeStart, newSize);
    return true;
}

void ImageRestoreTask::retypeEntry(u32 t, u64 volumeStart, u64 size) {
    // A FAT16 volume may have become FAT32 while growing: its entry follows.
    const Ref<Medium>& medium = targets_->at(t);
    Ref<BlockDev> disk;
    u64 start = volumeStart;
    if (medium->isWholeDevice()) {
        disk = devices_[t];
    } else if (plan_.rooms[t].freeSpace) {
        disk = medium->device;
        start = plan_.rooms[t].freeStart;
    }
    if (!disk) return;
    // A logical volume has no primary entry to retype; its file system is sound either way.
    if (!RestoreMbr::setEntryType(disk, start, RestoreMbr::probeType(disk, start, size)))
        Logger::line(kLogWarning, "Restore target #", t, ": the partition entry's type was not updated");
}
