/*
 * Looks up drives and partitions of the registry by index and turns them into sector counts and
 * texts. The index lookups go through drive(), which tests the range first, so a missing entry
 * comes back as null or 0.
 */
#include "ui/copyflow/SelectionText.h"

#include "app/HostMode.h"
#include "app/TextFmt.h"

namespace SelectionText {

Ref<Disk> drive(u32 index) { return index < DriveRegistry::count() ? DriveRegistry::get(index) : nullptr; }

Ref<Partition> partition(u32 driveIndex, s32 partitionIndex) {
    Ref<Disk> d = drive(driveIndex);
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (!d || partitionIndex < 0) return nullptr;
    return d->partition(static_cast<u32>(partitionIndex));
}

u64 sectorCount(u32 driveIndex, s32 partitionIndex) {
    // A partition that is missing gives 0 and does not fall back to the size of the whole drive.
    if (partitionIndex >= 0) {
        Ref<Partition> p = partition(driveIndex, partitionIndex);
        return p ? p->sectorCount() : 0;
    }
    Ref<Disk> d = drive(driveIndex);
    return d ? d->sectorCount() : 0;
}

Ref<String> physicalDriveText(u32 volumeIndex, bool withIndex) {
    Ref<Disk> volume = drive(volumeIndex);
    if (!volume) return nullptr;
    Ref<Disk> physical = volume->physicalDiskOfVolume();
    if (physical) {
        if (!withIndex) return TextFmt::deviceWithSizeMB(physical);
        const s32 index = DriveRegistry::indexOf(physical);
        return TextFmt::withSizeMB(physical, static_cast<u32>(index < 0 ? 0 : index));
    }
    if (!isW32Host()) return nullptr;
    return Disk::hostDriveTypeText(volume->hostDriveType(), false);
}

std::vector<u32> asNumbers(const std::vector<s32>& partitions) {
    std::vector<u32> out;
    out.reserve(partitions.size());
    for (s32 p : partitions) out.push_back(static_cast<u32>(p));
    return out;
}

Ref<String> partitionList(const std::vector<u32>& drives, const std::vector<s32>& partitions, size_t from,
                          size_t n) {
    if (from >= drives.size() || from >= partitions.size()) return str("");
    // Cuts n to the shorter list; the return above keeps the subtractions from wrapping. With from
    // 2, five drives, four partitions and n 8, two entries remain.
    n = std::min({n, drives.size() - from, partitions.size() - from});
    return TextFmt::partitionNumberList(drives.data() + from, partitions.data() + from, static_cast<u32>(n));
}

}  // namespace SelectionText
