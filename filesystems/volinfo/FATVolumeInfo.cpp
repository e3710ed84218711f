/*
 * Answers directory listings, path kinds and file extents by opening paths on the FAT driver's
 * volume for reading. Each call opens its path afresh and keeps no state between calls; extents go
 * from cluster runs through byte ranges to device sectors.
 */
#include "filesystems/volinfo/FATVolumeInfo.h"

#include "filesystems/fat/FatDirectory.h"
#include "filesystems/fat/FatFile.h"
#include "filesystems/fat/FatLayout.h"

namespace {
// A FAT directory holds at most this many entries.
constexpr u32 kMaxEntries = 65536;
} // namespace

Ref<VolumeInfo> FATVolumeInfo::create(Ref<FatVolume> volume) {
    if (!volume) return nullptr;
    return Ref<VolumeInfo>(new FATVolumeInfo(std::move(volume)));
}

bool FATVolumeInfo::listDirectory(const std::string& path, std::vector<std::string>* names) {
    Ref<FATDirBase> dir = volume_->openDirectory(String::create(path), FatVolume::kOpenRead);
    if (!dir) return false;
    FatEntryInfo info;
    // Ends at the first index entryInfo refuses; the limit stops the walk if it never refuses.
    for (u32 n = 0; n < kMaxEntries && dir->entryInfo(n, &info); ++n) {
        const std::string_view name = sv(info.name);
        if (name.empty() || name == "." || name == ".." || (info.attributes & FatAttr::kVolumeLabel)) continue;
        names->emplace_back(name);
    }
    return true;
}

VolumeInfoBase::NodeKind FATVolumeInfo::describe(const std::string& path) {
    // A successful openFile may still yield a directory, so the object is asked; openDirectory is
    // tried only after openFile fails.
    if (Ref<FatFile> f = volume_->openFile(String::create(path), FatVolume::kOpenRead))
        return f->isDirectory() ? NodeKind::Directory : NodeKind::File;
    return volume_->openDirectory(String::create(path), FatVolume::kOpenRead) ? NodeKind::Directory
                                                                              : NodeKind::Missing;
}

bool FATVolumeInfo::addFileExtents(const std::string& path, VolumeExtentList& list) {
    Ref<FatFile> f = volume_->openFile(String::create(path), FatVolume::kOpenRead);
    if (!f) return false;
    const FatGeometry& geo = volume_->geometry();
    const u32 sectorSize = volume_->device()->sectorSize();
    // Runs become bytes because the volume's sector size and the device's may differ: 3 clusters
    // of 4096 bytes are passed as 12288 bytes, whatever sectorSize is.
    for (const ClusterRun& run : f->runs().runs())
        addByteRange(list, volume_->clusterToSector(run.first) * geo.bytesPerSector, u64(run.count) * geo.clusterBytes(),
                     sectorSize);
    return true;
}
