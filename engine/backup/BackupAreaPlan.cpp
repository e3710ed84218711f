/*
 * Turns a source medium into an ordered list of areas and counts the sectors and record bytes
 * their streams will need. PlanBuilder reads sector 0 first, then takes the partitioned or the
 * unpartitioned route; both pass through add, which drains each source once to count it and
 * rewinds it. A plan with no areas is not valid. Disks that must be kept whole change the caller's
 * settings, so the choices have to be read after those checks.
 */
#include "engine/backup/BackupAreaPlan.h"

#include <algorithm>
#include <vector>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTask.h"
#include "engine/imaging/BlockStreamLayout.h"
#include "filesystems/BasicFileSystem.h"

namespace {

class PlanBuilder {
public:
    PlanBuilder(const Ref<Medium>& medium, const Ref<BackupSettings>& settings) : medium_(medium), settings_(settings) {}

    BackupPlan build() {
        BackupPlan plan;
        if (!tableReadable()) return plan;
        Ref<Disk> disk = Disk::createForMedium(medium_);
        if (disk && disk->partition(0) && disk->partitionCount() > 0) {
            wholeDev_ = WindowBlockDev::create(medium_->device, false, 0, WindowBlockDev::kAll);
            plan.partitioned = true;
            addPartitioned(disk, plan);
        } else {
            addUnpartitioned(plan);
        }
        plan.valid = !plan.areas.empty();
        for (const BackupArea& a : plan.areas) a.source->rewind(true);
        return plan;
    }

private:
    static constexpr u8 kGptProtective = 0xEE;

    static bool hasGptEntry(const Ref<Disk>& disk) {
        for (u32 i = 0; i < disk->partitionCount(); ++i)
            if (const Ref<Partition> p = disk->partition(i); p && p->entry().type == kGptProtective) return true;
        return false;
    }

    // Without sector 0 nothing says what the disk holds: a table that cannot be read is
    // no disk without a table.
    bool tableReadable() {
        std::vector<u8> sector(std::max<u32>(medium_->device->sectorSize(), 512));
        if (medium_->device->read(0, 1, sector.data()) == 1) return true;
        Logger::line(kLogError, "Sector 0 of the source cannot be read: its partition table is unknown");
        return false;
    }

    void add(BackupPlan& plan, u64 first, u64 last, bool volume, const Ref<BlockDev>& device, Ref<AreaSource> source) {
        if (!device || !source) return;
        source->rewind(true);
        plan.sectors += BackupAreaPlan::countSectors(source, &plan.recordBytes);
        plan.recordBytes += blockstream::kSyncBytes;
        plan.areas.push_back({first, last, volume, device, std::move(source)});
    }

    Ref<AreaSource> range(const Ref<BlockDev>& device, u64 first, u64 last) {
        return refCast<AreaSource>(RangeFileSystem::create(device, first, last));
    }

    void addPartitioned(const Ref<Disk>& disk, BackupPlan& plan) {
        if (hasGptEntry(disk)) {
            // Its table is not one this system reads: the disk is kept as one whole.
            Logger::line(kLogInfo, "GPT disk: stored whole, sector by sector");
            settings_->setUsedOnly(false);
            settings_->setWholeDisk(true);
        }
        if (MultiSievraTask::hasDynamicPartition(disk)) {
            settings_->setUsedOnly(false);
            settings_->setWholeDisk(true);
        }
        // Read only now, as both checks above may have switched it on.
        const bool wd = settings_->wholeDisk();
        const u64 mediumStart = medium_->startSector;
        std::vector<Ref<Partition>> sorted = MultiSievraTask::sortPartitionsByStart(disk);
        // Only primary and logical entries become volumes; in whole-disk mode, sectors of a
        // dropped entry that no volume covers fall into the gaps.
        std::erase_if(sorted, [](const Ref<Partition>& p) { return !p->isPrimary() && !p->isLogical(); });
        // The boot area ends before the lowest partition; one starting at 0 leaves none.
        const u64 firstStart = sorted.empty() ? 0 : sorted.front()->start();
        // The boot area also covers what lies before the first partition, so the first
        // gap begins after it.
        u64 prevEnd = 0;
        // With the first partition at 2048 this stores sectors 0 to 2047, and gaps count from
        // 2048.
        if (wd && firstStart > 0) {
            add(plan, 0, firstStart - 1, false, wholeDev_, range(wholeDev_, 0, firstStart - 1));
            prevEnd = firstStart;
        }
        for (const Ref<Partition>& p : sorted) {
            const u64 start = p->start(), size = p->sectorCount();
            if (mediumStart != Medium::kWholeDevice && start != mediumStart) continue;
            if (p->isLogical() && !wd) {
                // Outside whole-disk mode no gap would carry the sector with this partition's
                // table. The area starts at 0, so the extent is the absolute sector: for a table
                // at 5000 the stream holds just sector 5000.
                const u64 table = p->tableLba();
                add(plan, 0, table, false, wholeDev_, range(wholeDev_, table, table));
            }
            // Extents count from the area's first sector, not from the disk's: a gap from 1000 to
            // a partition at 1064 is area 1000 to 1063 with extents 0 to 63.
            if (wd && start > prevEnd) add(plan, prevEnd, start - 1, false, wholeDev_, range(wholeDev_, 0, start - prevEnd - 1));
            addVolume(plan, start, size);
            // The maximum keeps an overlapping or nested partition from moving the end back and
            // storing sectors twice.
            prevEnd = std::max(prevEnd, start + size);
        }
        const u64 total = wholeDev_->sectorCount();
        // With no partition left in the list prevEnd is still 0, and this one area takes the whole
        // device.
        if (wd && total > prevEnd && mediumStart == Medium::kWholeDevice)
            add(plan, prevEnd, total - 1, false, wholeDev_, range(wholeDev_, 0, total - prevEnd - 1));
    }

    void addVolume(BackupPlan& plan, u64 start, u64 size) {
        // The size - 1 below would wrap for an empty partition.
        if (size == 0) return;
        Ref<BlockDev> partDev = WindowBlockDev::create(medium_->device, false, start, size);
        Ref<FileSystem> fs = FileSystem::probe(partDev);
        Ref<AreaSource> source = settings_->usedOnly() ? refCast<AreaSource>(fs) : nullptr;
        if (!source) source = range(partDev, 0, size - 1);
        // A file system claiming more than the partition is cut to it, and one that reports 0
        // counts as the full size. With start 2048, size 1000 and 990 file system sectors the area
        // ends at 3037.
        const u64 total = fs && fs->totalSectors() ? std::min(fs->totalSectors(), size) : size;
        add(plan, start, start + total - 1, true, wholeDev_, std::move(source));
    }

    void addUnpartitioned(BackupPlan& plan) {
        Ref<BlockDev> dev = MultiSievraTask::openMedium(medium_, false);
        // No area is added, which leaves the plan not valid.
        if (!dev || dev->sectorCount() == 0) return;
        const u64 count = dev->sectorCount();
        Ref<FileSystem> fs = settings_->usedOnly() ? FileSystem::probe(dev) : nullptr;
        Ref<AreaSource> source = fs ? refCast<AreaSource>(fs) : nullptr;
        if (source) {
            const u64 total = fs->totalSectors() ? std::min(fs->totalSectors(), count) : count;
            add(plan, 0, total - 1, true, dev, std::move(source));
        } else {
            add(plan, 0, count - 1, true, dev, range(dev, 0, count - 1));
        }
    }

    Ref<Medium> medium_;
    Ref<BackupSettings> settings_;
    Ref<BlockDev> wholeDev_;
};

}  // namespace

BackupPlan BackupAreaPlan::build(const Ref<Medium>& medium, const Ref<BackupSettings>& settings) {
    if (!medium || !medium->device || !settings) return {};
    return PlanBuilder(medium, settings).build();
}

u64 BackupAreaPlan::countSectors(const Ref<AreaSource>& source, u64* recordBytes) {
    if (!source) return 0;
    u64 sectors = 0, pieces = 0;
    source->rewind(true);
    SectorExtent e;
    while (source->nextUsedExtent(&e) && !e.isNone()) {
        // An inverted extent is skipped, since the unsigned length would wrap.
        if (e.last < e.first) continue;
        const u64 n = e.last - e.first + 1;
        sectors += n;
        // Rounds up, as a started interval needs its own records: with an interval of 65536, an
        // extent of 65537 sectors counts as 2 pieces.
        pieces += (n + blockstream::kSyncInterval - 1) / blockstream::kSyncInterval;
    }
    source->rewind(true);
    if (recordBytes) *recordBytes += pieces * (blockstream::kSyncBytes + blockstream::kCountBytes);
    return sectors;
}
