#pragma once
// Texts that the copy confirmation and the end-of-copy report both build from a
// selection of drives and partitions of the drive registry.
#include <vector>

#include "app/DriveRegistry.h"
#include "disk/Partition.h"

namespace SelectionText {

// Drive i of the registry; null when there is none.
Ref<Disk> drive(u32 index);
// Partition p of drive i; null when either is missing or p is -1.
Ref<Partition> partition(u32 driveIndex, s32 partitionIndex);
// The sector count of drive i, or of its partition p when p is not -1 (0 when missing).
u64 sectorCount(u32 driveIndex, s32 partitionIndex);

// The physical drive under a host volume chosen as a whole: the registry's disk under
// it ("#n model (MB)" with withIndex, "model (MB)" without), or, hosted and without
// such a disk, the host drive-type text; null when there is neither.
Ref<String> physicalDriveText(u32 volumeIndex, bool withIndex);

// Partition indices as the unsigned numbers the drive-number list numbers.
std::vector<u32> asNumbers(const std::vector<s32>& partitions);
// The partition list "#d:p, ..." of entries [from, from + n).
Ref<String> partitionList(const std::vector<u32>& drives, const std::vector<s32>& partitions, size_t from,
                          size_t n);
// Where a list of n entries is split when it is longer than eight: after (n + 1) / 2.
constexpr size_t kOneLineEntries = 8;
constexpr size_t splitPoint(size_t n) noexcept { return (n + 1) / 2; }

}  // namespace SelectionText
