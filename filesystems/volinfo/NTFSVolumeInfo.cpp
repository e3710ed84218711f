/*
 * Answers sizes, listings, path kinds and file extents through handles of the NTFS driver. Sizes
 * are taken once at construction from the volume handle; every later question opens its path, asks
 * the driver and lets HandleGuard close the handle on each return path. Handle 0 means that the
 * open failed.
 */
#include "filesystems/volinfo/NTFSVolumeInfo.h"

namespace {
// Closes a driver handle when it goes out of scope.
class HandleGuard {
public:
    HandleGuard(HandleFileSystem& fs, u32 handle) : fs_(fs), handle_(handle) {}
    ~HandleGuard() {
        if (handle_ != 0) fs_.close(handle_);
    }
    // A copy would close the same handle twice.
    HandleGuard(const HandleGuard&) = delete;
    HandleGuard& operator=(const HandleGuard&) = delete;
    u32 get() const noexcept { return handle_; }

private:
    HandleFileSystem& fs_;
    u32 handle_;
};
} // namespace

Ref<VolumeInfo> NTFSVolumeInfo::create(Ref<NTFSFileSys> driver, u32 deviceSectorSize) {
    if (!driver || deviceSectorSize == 0) return nullptr;
    return Ref<VolumeInfo>(new NTFSVolumeInfo(std::move(driver), deviceSectorSize));
}

NTFSVolumeInfo::NTFSVolumeInfo(Ref<NTFSFileSys> driver, u32 sectorSize)
    : driver_(std::move(driver)), sectorSize_(sectorSize) {
    const u32 volume = driver_->open(String::create(), HandleFileSystem::kVolume, false);
    totalBytes_ = driver_->getCapacity(volume);
    const u64 used = driver_->getSize(volume);
    // A used size above the capacity gives 0 free bytes instead of wrapping round to a huge
    // unsigned number.
    freeBytes_ = used < totalBytes_ ? totalBytes_ - used : 0;
    driver_->close(volume);
}

u32 NTFSVolumeInfo::open(const std::string& path, u32 kind) {
    // Paths arrive without a leading slash, so "" becomes "/" and "a/b" becomes "/a/b".
    return driver_->open(String::create("/" + path), kind, false);
}

bool NTFSVolumeInfo::listDirectory(const std::string& path, std::vector<std::string>* names) {
    HandleGuard dir(*driver_, open(path, HandleFileSystem::kDirectory));
    if (dir.get() == 0) return false;
    const u32 count = driver_->entryCount(dir.get());
    // An index for which the driver returns no entry is skipped, and the listing still succeeds.
    for (u32 i = 0; i < count; ++i)
        if (Ref<FileInfo> entry = driver_->entryAt(dir.get(), i)) names->emplace_back(sv(entry->name()));
    return true;
}

VolumeInfoBase::NodeKind NTFSVolumeInfo::describe(const std::string& path) {
    // The guard lives only as long as this if statement, so the file handle is closed before the
    // directory open below.
    if (HandleGuard file(*driver_, open(path, HandleFileSystem::kFile)); file.get() != 0) return NodeKind::File;
    HandleGuard dir(*driver_, open(path, HandleFileSystem::kDirectory));
    return dir.get() != 0 ? NodeKind::Directory : NodeKind::Missing;
}

bool NTFSVolumeInfo::addFileExtents(const std::string& path, VolumeExtentList& list) {
    HandleGuard file(*driver_, open(path, HandleFileSystem::kFile));
    if (file.get() == 0) return false;
    const u64 size = driver_->getSize(file.get());
    Ref<RunCursor> runs = driver_->dataRuns(file.get());
    // No cursor for a file held inside its MFT record: it has no extents of its own.
    if (runs) addRunExtents(list, *runs, size, sectorSize_);
    return true;
}

void NTFSVolumeInfo::addRunExtents(VolumeExtentList& list, RunCursor& runs, u64 dataSize, u32 sectorSize) {
    constexpr u32 kAnyRun = 2;
    runs.reset();
    // The offset test also keeps the subtraction below from wrapping.
    while (runs.next(kAnyRun) && runs.offset() < dataSize) {
        // The last run is cut at the data's end: with dataSize 10000, a run at offset 8192 of 4096
        // bytes contributes 1808.
        const u64 bytes = runs.length() < dataSize - runs.offset() ? runs.length() : dataSize - runs.offset();
        if (runs.isEmpty() == 0) addByteRange(list, runs.position(), bytes, sectorSize);
    }
}
