/*
 * Opens a medium as a window on its device, reads the partition table through that window and
 * describes the medium as a list of areas in disk order. The same table helpers serve the copy's
 * preparation, which sorts the partitions and checks for dynamic ones before choosing what to
 * copy. The start sectors recorded in the areas are the keys by which the preparation later finds
 * the size requested for a partition. Creating a task only attaches the log and hands over to
 * MultiSievraTaskSkip.
 */
#include "engine/copy/MultiSievraTask.h"

#include <algorithm>

#include "engine/base/LogTee.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTaskSkip.h"
#include "filesystems/FileSystem.h"

namespace {

constexpr u32 kLogFileBytes = 921600;

// All four sizes are equal, which marks the area as one of fixed size. The file system name is an
// empty string, not null.
AreaInfo spaceArea(const char* name, u32 kind, u64 start, u64 size) {
    AreaInfo a;
    a.currentSize = a.minimumSize = a.maximumSize = a.newSize = size;
    a.name = str(name);
    a.fileSystemName = String::create();
    a.startSector = start;
    a.kind = kind;
    return a;
}

// The device knows nothing of its place on the disk, so startSector is only a placeholder here and
// analyzeAreas sets the real one.
AreaInfo volumeArea(const Ref<BlockDev>& device) {
    AreaInfo a;
    Ref<FileSystem> fs = FileSystem::probe(device);
    a.volumeId.resize(fs->volumeIdSize());
    // An identifier that cannot be read is left empty instead of keeping the zeros from the
    // resize.
    if (!a.volumeId.empty() && !fs->getVolumeId(a.volumeId.data(), u32(a.volumeId.size()))) a.volumeId.clear();
    a.currentSize = a.minimumSize = fs->totalSectors();
    // Only the answer matters here, not the limits themselves: without it the volume's maximum is
    // its current size.
    a.maximumSize = fs->getSizeLimits(nullptr, nullptr, nullptr) ? AreaInfo::kUnlimited : a.currentSize;
    a.newSize = AreaInfo::kUnchanged;
    a.name = fs->getLabel() ? fs->getLabel() : String::create();
    a.fileSystemName = FileSystem::typeName(fs->getType());
    a.startSector = AreaInfo::kNoStart;
    a.kind = AreaInfo::kVolume;
    return a;
}

}  // namespace

Ref<CopyTask> MultiSievraTask::create(Ref<Medium> source, Ref<MediumList> targets, u32 bufferBytes, bool errorRetryPass,
                                      bool verify, bool overlapIo, Ref<AreaList> areas, bool copyAll, bool wholeDisk,
                                      u32 writeErrorLimit) {
    // Beside, not instead of, a log another export attached (an image-size estimate may
    // be logging to "imaging.log" while the copy starts).
    attachLogFile("sievra.log", kLogFileBytes);
    // The flag is turned round on the way: copyAll here becomes its opposite, used blocks only,
    // there.
    return MultiSievraTaskSkip::create(std::move(source), std::move(targets), bufferBytes, errorRetryPass, verify,
                                       overlapIo, std::move(areas), !copyAll, writeErrorLimit, wholeDisk, nullptr);
}

Ref<BlockDev> MultiSievraTask::openMedium(const Ref<Medium>& medium, bool writable) {
    if (!medium || !medium->device) return nullptr;
    // A partition window holds a volume, whose boot sector must not be read as a table.
    if (medium->isPartitionOfDevice()) {
        Ref<Disk> disk = Disk::create(medium->device, String::create());
        // The table entry bounds the window to the partition's own length. If no entry starts at
        // that sector, the window below runs from the medium's first sector without such a bound.
        if (Ref<Partition> p = partitionByStart(disk, medium->startSector))
            return WindowBlockDev::create(medium->device, writable, p->start(), p->sectorCount());
    }
    return WindowBlockDev::create(medium->device, writable, medium->firstSector(), WindowBlockDev::kAll);
}

std::vector<Ref<Partition>> MultiSievraTask::sortPartitionsByStart(const Ref<Disk>& disk) {
    std::vector<Ref<Partition>> parts;
    if (!disk) return parts;
    for (u32 i = 0; i < disk->partitionCount(); ++i)
        if (Ref<Partition> p = disk->partition(i)) parts.push_back(p);
    // The stable sort keeps entries with the same start in table order.
    std::stable_sort(parts.begin(), parts.end(), [](const Ref<Partition>& a, const Ref<Partition>& b) {
        return a->start() < b->start();
    });
    return parts;
}

Ref<Partition> MultiSievraTask::partitionByStart(const Ref<Disk>& disk, u64 start) {
    if (!disk) return nullptr;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> p = disk->partition(i);
        if (p && p->start() == start) return p;
    }
    return nullptr;
}

bool MultiSievraTask::hasDynamicPartition(const Ref<Disk>& disk) {
    if (!disk) return false;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        Ref<Partition> p = disk->partition(i);
        if (p && p->entry().type == PartitionType::kWindowsDynamic) return true;
    }
    return false;
}

Ref<AreaList> MultiSievraTask::analyzeAreas(Ref<Medium> medium) {
    Ref<AreaList> areas = AreaList::create();
    Logger::line(kLogInfo, "Analyzing areas of ", medium ? sv(medium->name) : std::string_view{});
    Logger::line(kLogInfo, "Volume offset: ", medium ? medium->startSector : 0);
    Ref<BlockDev> dev = openMedium(medium, false);
    if (!dev) return areas;
    // Only a whole device carries a partition table; a partition medium is one volume.
    Ref<Disk> disk = medium->isWholeDevice() ? Disk::create(dev, String::create()) : nullptr;
    // Without a table the list holds exactly one area, the form in which wholeDeviceTargetSize
    // accepts a requested size.
    if (!disk || disk->partitionCount() == 0) {
        AreaInfo a = volumeArea(dev);
        a.startSector = medium->startSector;
        areas->append(a);
        return areas;
    }
    const std::vector<Ref<Partition>> sorted = sortPartitionsByStart(disk);
    u64 end = 0;
    for (size_t i = 0; i < sorted.size(); ++i) {
        const Ref<Partition>& p = sorted[i];
        if (!p->isPrimary() && !p->isLogical()) continue;
        const PartitionTableEntry e = p->entry();
        const u64 start = p->start(), size = p->sectorCount();
        // end is one past the last sector covered so far. A volume at 63 with 100 sectors gives a
        // boot area of 63 sectors and moves end to 163; the next one at 200 gives a gap of 37
        // sectors from 163.
        if (start > end) {
            areas->append(i == 0 ? spaceArea("Boot Area", AreaInfo::kBootArea, end, start - end)
                                 : spaceArea("Gap", AreaInfo::kGap, end, start - end));
        }
        AreaInfo a = volumeArea(WindowBlockDev::create(dev, false, start, size));
        if (e.bootIndicator == AreaInfo::kBootable) a.flags = AreaInfo::kBootable;
        a.startSector = start;
        areas->append(a);
        // A volume lying inside an earlier one must not pull end back, or covered sectors would be
        // listed as a gap.
        end = std::max(end, start + size);
    }
    const u64 count = dev->sectorCount();
    if (end < count) areas->append(spaceArea("Trailing sectors", AreaInfo::kGap, end, count - end));
    return areas;
}
