// Preparation of the used-blocks copy: which source ranges are copied, and where each
// lands on every target (new partitions when resizing).
#include <algorithm>

#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTaskSkip.h"

namespace {
constexpr u8 kGptProtectiveType = 0xEE;
constexpr u32 kTrackSectors = 63;
constexpr u32 kHeads = 255;
}  // namespace

void MultiSievraTaskSkip::logPreparation() {
    Logger::line(kLogInfo, "Resize: ", resize_);
    Logger::line(kLogInfo, "NoSkip: ", !usedOnly_);
    Logger::line(kLogInfo, "Source sectors: ", source_->sectorCount());
    Logger::line(kLogInfo, "Number of targets: ", targetCount());
    for (u32 t = 0; t < targetCount(); ++t)
        Logger::line(kLogInfo, "Number of sectors of target ", t, ": ", targets_[t] ? targets_[t]->sectorCount() : 0);
}

// Later steps test only takesPart before they use targets_[t], so a target that is null has to be
// given up here first. Sector numbers and shifts serve source and targets alike, hence a differing
// sector size is refused too.
void MultiSievraTaskSkip::refuseUnusableTargets() {
    const u32 ss = source_->sectorSize();
    for (u32 t = 0; t < targetCount(); ++t) {
        const char* why = !targets_[t] ? "it cannot be opened"
                          : targets_[t]->sectorSize() != ss ? "its sector size differs from the source's"
                                                            : nullptr;
        if (!why) continue;
        giveUp(t, why);
        control_->setResultCode(s32(kResultTargetFailed));
    }
}

// Order matters: the flags are settled first, then the managers and target partitions are made,
// then the extents are placed by them. An early return, for a null source or a stop while extents
// are gathered, leaves phase_ and sectorsToClone_ as they were.
void MultiSievraTaskSkip::prepare() {
    if (!source_) {
        Logger::line(kLogError, "Source cannot be opened");
        return;
    }
    logPreparation();
    const u64 sourceCount = source_->sectorCount();
    u64 largestTarget = 0;
    for (const Ref<BlockDev>& d : targets_)
        if (d) largestTarget = std::max(largestTarget, d->sectorCount());
    // The largest target sets the bound, not the smallest: a source of 1000 sectors with targets
    // of 800 and 1200 gives min(1000, 1200) = 1000. With no open target it is 0.
    sectorsToCopy_ = std::min(sourceCount, largestTarget);
    Logger::line(kLogInfo, "Number of overall sectors: ", sectorsToCopy_.load());
    sectorsCopied_ = 0;
    verifyCompleted_ = false;
    copyCompleted_ = false;
    copyList_.clear();
    postWork_ = false;
    refuseUnusableTargets();

    // Only a whole device carries a partition table; a partition's first sector is its
    // volume's boot sector.
    Ref<Disk> disk = sourceMedium_->isWholeDevice() ? Disk::create(source_, String::create()) : nullptr;
    // A null disk gives an empty list, so a partition source and a device without table entries
    // both take the single-volume path below.
    const std::vector<Ref<Partition>> sorted = MultiSievraTask::sortPartitionsByStart(disk);
    if (sorted.empty()) {
        if (!addWholeDevice()) return;
    } else {
        // These flags must be changed before createManagers and the loop read them. Clearing
        // resize_ while setting wholeDisk_ also selects addSpaceBetweenPartitions further down, so
        // the sectors outside the partitions are copied as well.
        if (MultiSievraTask::hasDynamicPartition(disk)) {
            usedOnly_ = false;
            resize_ = false;
            wholeDisk_ = true;
        }
        if (hasGptProtectiveEntry(sorted)) {
            // The MBR only guards a GUID partition table, which this copy does not read:
            // the disk goes over whole, every sector at its own place, its tables as they are.
            Logger::line(kLogInfo, "GUID partition table: the disk is copied whole, sector by sector, "
                                   "without resizing; its tables are not rewritten");
            usedOnly_ = false;
            resize_ = false;
            wholeDisk_ = true;
            // Its backup table lies in the last sectors.
            refuseTargetsSmallerThan(sourceCount, "the disk with its GUID partition tables");
        }
        reportCutEntries(sorted);
        if (resize_) createManagers(sorted.front());
        PartitionRanges ranges;
        for (const Ref<Partition>& p : sorted) {
            const u64 start = p->start(), size = p->sectorCount();
            Logger::line(kLogInfo, "Start: ", start);
            Logger::line(kLogInfo, "Size: ", size);
            // An extended entry is only a container, and its logical partitions come up as entries
            // of their own. A size of 0 would make the inclusive end below fall before the start.
            if ((!p->isPrimary() && !p->isLogical()) || size == 0) continue;
            // Has to come before addVolumeExtents, which reads placed_ to work out where this
            // partition's extents land.
            if (resize_) createTargetPartitions(p);
            ranges.insert({start, start + size - 1});
            Ref<BlockDev> volume = WindowBlockDev::create(source_, false, start, size);
            if (!addVolumeExtents(volume, start, p)) return;
        }
        if (!resize_) {
            // The table is copied as it stands: every entry, extended ones included, must
            // end on the target.
            u64 tableEnd = 0;
            for (const Ref<Partition>& p : sorted) tableEnd = std::max(tableEnd, p->start() + p->sectorCount());
            refuseTargetsSmallerThan(tableEnd, "the source's partitions");
        }
        // Gaps can keep their place only while the partitions keep theirs. When resizing, or when
        // the whole disk was not asked for, only the boot sectors and partition tables are added
        // to the volumes.
        if (wholeDisk_ && !resize_) {
            addSpaceBetweenPartitions(ranges);
        } else {
            Logger::line(kLogInfo, "Skipping inter-partition areas");
            addBootRecords(disk, sorted);
        }
    }
    sectorsToClone_ = sectorsIn(copyList_);
    Logger::line(kLogInfo, "Overall sectors to clone: ", sectorsToClone_);
    phase_ = kPhaseCopying;
}

void MultiSievraTaskSkip::createManagers(const Ref<Partition>& first) {
    // One slot for each target, so that the index stays the target number; a slot left null makes
    // createTargetPartitions pass over that target.
    managers_.assign(targetCount(), nullptr);
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!takesPart(t)) continue;
        managers_[t] = PartMan::create(targets_[t], first->start(), kTrackSectors, kHeads);
        if (!managers_[t]) {
            giveUp(t, "no partition table can be laid out on it");
            control_->setResultCode(s32(kResultNoSpace));
        }
    }
}

// Matches by start sector and not by position, because the list also holds boot areas and gaps. On
// null the caller keeps the partition's source size.
const AreaInfo* MultiSievraTaskSkip::findArea(u64 start) const {
    if (!areas_) return nullptr;
    for (const AreaInfo& a : *areas_)
        if (a.startSector == start) return &a;
    return nullptr;
}

// Creates p on each target still taking part and leaves the outcome in placed_. That array is
// refilled on every call, so it describes only the latest partition and must be used before the
// next one is created.
void MultiSievraTaskSkip::createTargetPartitions(const Ref<Partition>& p) {
    const PartitionTableEntry e = p->entry();
    const AreaInfo* area = findArea(p->start());
    placed_.assign(targetCount(), PartManEntry{});
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!takesPart(t) || !managers_[t]) continue;
        const Ref<PartMan>& m = managers_[t];
        u64 size = area ? area->targetSize(t, p->sectorCount()) : p->sectorCount();
        // A request beyond the free room is cut, not refused: 5000 sectors asked with 4000
        // available gives 4000. Whether the data still fits is decided later, in addVolumeExtents.
        // A result of 0 means nothing is created.
        size = std::min(size, m->largestSize(p->isPrimary()));
        const bool made = size > 0 && m->createPartition(size, e.type, p->isPrimary(), e.bootIndicator == 0x80);
        // The entry just made is the manager's last one. Its start and size are read back, since
        // the shifts must follow where the partition really lies.
        if (!made || !m->partition(m->partitionCount() - 1, &placed_[t])) {
            Logger::line(kLogWarning, "Partition could not be created");
            // Its data would land in the previous partition or past the disk's end.
            giveUp(t, "a partition could not be created on it");
            control_->setResultCode(s32(kResultNoSpace));
            placed_[t] = PartManEntry{};
        }
    }
}

// A requested size counts only when the list has a single area, the volume filling the device, and
// it can only lower the limit: on a device of 1000 sectors a request for 800 gives 800, one for
// 1200 gives 1000. A null target gives 0.
u64 MultiSievraTaskSkip::wholeDeviceTargetSize(u32 t) const {
    u64 size = targets_[t] ? targets_[t]->sectorCount() : 0;
    if (areas_ && areas_->size() == 1) {
        const AreaInfo& a = (*areas_)[0];
        if (a.hasTargetSize(t) && a.targetSizes[t] < size) size = a.targetSizes[t];
    }
    return size;
}

// Turns the volume's used extents, which count from its own first sector, into source ranges by
// adding base. False means only that waitResume ended the work; a volume that cannot be analysed
// is added whole and answers true. A null p stands for a volume without a partition table.
bool MultiSievraTaskSkip::addVolumeExtents(const Ref<BlockDev>& dev, u64 base, const Ref<Partition>& p) {
    if (!dev) return true;
    Ref<FileSystem> fs = probeVolume(dev);
    Ref<AreaSource> area = refCast<AreaSource>(fs);
    const u64 volumeEnd = dev->sectorCount();
    if (!area) {
        addRange(base, base + volumeEnd - 1);
        return true;
    }
    // Without a table the volume fills the device: a target that cannot hold the whole
    // file system would get a cut one.
    if (!p && !resize_ && fs->getType() != kFsNone) refuseTargetsSmallerThan(fs->totalSectors(), "the source's volume");
    area->rewind(usedOnly_);
    SectorExtent e;
    u64 nextFirst = 0;
    while (area->nextUsedExtent(&e)) {
        if (!waitResume()) return false;
        // nextFirst is one past the previous extent, so overlaps are caught as well as disorder:
        // after extent 0 to 9 it is 10, and an extent starting at 9 is rejected.
        if (e.first > e.last || e.first < nextFirst || e.first >= volumeEnd) {
            // A file system that answers extents out of order or outside the volume is
            // not trusted with what it leaves out: the whole volume is copied.
            Logger::line(kLogError, "Used extents of the volume at ", base, " are damaged; copying it whole");
            addRange(base, base + volumeEnd - 1);
            return true;
        }
        // An extent that starts inside the volume but runs past its end is merely cut to the last
        // sector.
        const u64 last = std::min(e.last, volumeEnd - 1);
        nextFirst = last + 1;
        std::vector<u64> shifts;
        if (resize_) {
            shifts.assign(targetCount(), 0);
            for (u32 t = 0; t < targetCount(); ++t) {
                if (!takesPart(t)) continue;
                const u64 newSize = p ? placed_[t].size : wholeDeviceTargetSize(t);
                const u64 move = area->shiftForSize(newSize);
                // Both sides count from the start of the new volume. With last 900, a move of 0
                // and a new size of 800, the extent would end outside, so the target is given up;
                // its shift stays 0 to keep the array in step with the target numbers.
                if (last + move >= newSize) {
                    giveUp(t, p ? "its new partition is smaller than the volume's data"
                                : "it is smaller than the volume's data");
                    control_->setResultCode(s32(kResultNoSpace));
                    continue;
                }
                // With base 2048, a new start of 4096 and no move, the shift is 2048, so source
                // sector 2148 lands on 4196. A partition placed lower than its source wraps the
                // unsigned difference, and adding the source sector wraps it back to the right
                // place.
                shifts[t] = (p ? placed_[t].start - base : 0) + move;
            }
        }
        sectorsCopied_ = std::max(sectorsCopied_.load(), base + last);
        addRange(base + e.first, base + last, std::move(shifts));
    }
    return true;
}

bool MultiSievraTaskSkip::addWholeDevice() {
    Ref<BlockDev> whole = WindowBlockDev::create(source_, false, 0, WindowBlockDev::kAll);
    return addVolumeExtents(whole, 0, nullptr);
}

bool MultiSievraTaskSkip::hasGptProtectiveEntry(const std::vector<Ref<Partition>>& sorted) {
    for (const Ref<Partition>& p : sorted)
        if (p->entry().type == kGptProtectiveType) return true;
    return false;
}

// A damaged entry does not stop the copy: the partition goes over at its shortened length and the
// result code records the damage. The protective entry is exempt, as its presence makes prepare
// copy the disk whole.
void MultiSievraTaskSkip::reportCutEntries(const std::vector<Ref<Partition>>& sorted) {
    for (const Ref<Partition>& p : sorted) {
        if (!p->isCut() || p->entry().type == kGptProtectiveType) continue;
        Logger::line(kLogError, "Partition table entry #", p->number(), " at ", p->start(), " is damaged: it claims ",
                     p->declaredSectors(), " sectors, only ", p->sectorCount(), " are copied");
        control_->setResultCode(s32(kResultSourceDamaged));
    }
}

void MultiSievraTaskSkip::refuseTargetsSmallerThan(u64 sectors, const char* what) {
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!takesPart(t) || targets_[t]->sectorCount() >= sectors) continue;
        Logger::line(kLogError, "Target ", t, " has ", targets_[t]->sectorCount(), " sectors, ", what, " need ", sectors);
        giveUp(t, "it is too small for what is copied");
        control_->setResultCode(s32(kResultNoSpace));
    }
}

void MultiSievraTaskSkip::addSpaceBetweenPartitions(const PartitionRanges& ranges) {
    if (ranges.empty()) {
        // Only extended entries: nothing marks what matters, so everything is copied.
        addRange(0, source_->sectorCount() - 1);
        return;
    }
    // next is the first sector not yet covered. Ranges 63 to 99 and 200 to 299 add 0 to 62 and 100
    // to 199. The maximum keeps a range nested in an earlier one from moving next backwards.
    u64 next = 0;
    for (const auto& [first, last] : ranges) {
        if (next < first) addRange(next, first - 1);
        next = std::max(next, last + 1);
    }
    const u64 sourceCount = source_->sectorCount();
    const auto& lastRange = *ranges.rbegin();
    // The tail is left out when the last partition already begins at or beyond sectorsToCopy_, as
    // no target reaches that far.
    if (lastRange.second + 1 < sourceCount && lastRange.first < sectorsToCopy_.load())
        addRange(lastRange.second + 1, sourceCount - 1);
}

void MultiSievraTaskSkip::addBootRecords(const Ref<Disk>& disk, const std::vector<Ref<Partition>>& sorted) {
    // Sector 0 holds the table itself, whatever the first entry claims to start at.
    const u64 firstStart = sorted.front()->start();
    // A first partition at sector 63 adds 0 to 62. If it starts at 0, sector 0 is added alone,
    // unless the list already begins there; the set is ordered, so its first range is enough to
    // tell.
    if (firstStart > 0)
        addRange(0, firstStart - 1);
    else if (copyList_.empty() || copyList_.begin()->first != 0)
        addRange(0, 0);
    if (resize_) return;
    for (u32 i = 1; i < disk->partitionCount(); ++i) {
        Ref<Partition> p = disk->partition(i);
        if (!p || !p->isLogical()) continue;
        const u64 start = p->start();
        // Takes a logical partition's table and the sectors up to its volume: a table at 1000 with
        // a start of 1063 adds 1000 to 1062.
        if (p->tableLba() < start) addRange(p->tableLba(), start - 1);
    }
}

// Both ends are inclusive. A range is cut at the end of the source, so 900 to 1200 on 1000 sectors
// becomes 900 to 999, and one that is reversed or starts past the end is dropped.
void MultiSievraTaskSkip::addRange(u64 first, u64 last, std::vector<u64> shifts) {
    const u64 count = source_->sectorCount();
    if (first > last || first >= count) return;
    copyList_.insert(CopyRange{first, std::min(last, count - 1), std::move(shifts)});
}
