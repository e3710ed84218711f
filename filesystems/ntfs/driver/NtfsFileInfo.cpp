/*
 * Turns directory entries and run lists into the objects of the handle layer. The cursor starts
 * before the first run, so next() must succeed before the other getters give anything but all
 * ones.
 */
#include "filesystems/ntfs/driver/NtfsFileInfo.h"

#include "filesystems/ntfs/driver/NtfsNames.h"

NtfsFileInfo::NtfsFileInfo(const IndexEntryInfo& entry)
    : size_(entry.dataSize), access_(ntfsTimeToDateTime(entry.accessTime)),
      creation_(ntfsTimeToDateTime(entry.creationTime)), modification_(ntfsTimeToDateTime(entry.modificationTime)),
      name_(entry.name),
      kind_(entry.flags & ntfs::kFileNameIsDirectory ? HandleFileSystem::kDirectory : HandleFileSystem::kFile) {}

u64 NtfsRunCursor::offset() {
    if (!onRun()) return ~u64(0);
    u64 clusters = 0;
    // Sparse runs count too, as they take up file space: runs of 4 and 6 clusters before this one,
    // at 4096 bytes each, give 40960.
    for (u32 i = 0; i < index_; ++i) clusters += runs_->runAt(i).clusterCount;
    return clusters * clusterBytes_;
}

u64 NtfsRunCursor::position() { return onRun() ? runs_->runAt(index_).lcn * clusterBytes_ : ~u64(0); }

u64 NtfsRunCursor::length() { return onRun() ? runs_->runAt(index_).clusterCount * clusterBytes_ : ~u64(0); }

u32 NtfsRunCursor::isEmpty() { return onRun() ? (runs_->runAt(index_).sparse() ? 1 : 0) : ~0u; }

bool NtfsRunCursor::next(u32 kind) {
    if (!runs_) return false;
    while (true) {
        index_ = index_ == kBefore ? 0 : index_ + 1;
        if (index_ >= runs_->runCount()) {
            // Parks the index at the end, so further calls keep answering false until reset().
            index_ = runs_->runCount();
            return false;
        }
        // Kind 0 stops at runs with clusters, 1 at sparse runs and 2 at either.
        if (kind == 2 || isEmpty() == kind) return true;
    }
}
