/*
 * Resolves paths from a table built out of the MFT itself, without reading directory indexes. The
 * first lookup triggers buildTree, which files each name under its parent's record number; lookup
 * then walks from the root one element at a time. Listings, path kinds and extents all start from
 * the record number it returns. The table is kept for the object's lifetime, so later changes on
 * the volume are not seen.
 */
#include "filesystems/volinfo/NtfsVolumeInfo.h"

#include <cstddef>

#include "engine/Logger.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {
constexpr u64 kRootRecord = 5;
// Short 8.3 aliases carry this name space; listing them would show a file twice.
constexpr u8 kDosNameSpace = 2;
// Records below this number are the file system's own metadata files.
constexpr u64 kFirstUserRecord = 16;
// A file reference holds the record number in its low 48 bits and a sequence number in the top 16.
constexpr u64 kRecordNumberMask = 0x0000FFFFFFFFFFFFull;

// The name of a $FILE_NAME value in this system's byte strings (other units as "?").
std::string fileNameText(const u8* value, u32 length) {
    std::string name;
    for (u32 i = 0; i < length; ++i) {
        // The UTF-16 name follows the fixed part of the value, two bytes per unit; the caller has
        // checked that length units fit.
        const u16 unit = le16(value + sizeof(FileNameValue) + 2 * i);
        name.push_back(unit < 0x100 ? char(unit) : '?');
    }
    return name;
}
} // namespace

Ref<VolumeInfo> NTFSVolumeInfo::create(Ref<NTFSFileSystem> volume, u32 deviceSectorSize) {
    if (!volume || deviceSectorSize == 0) return nullptr;
    return Ref<VolumeInfo>(new NTFSVolumeInfo(std::move(volume), deviceSectorSize));
}

bool NTFSVolumeInfo::volumeMarkedDirty(NTFSFileSystem& volume) {
    Ref<NTFSFileRecord> record = volume.mftReader()->readRecord(kRecordVolume);
    Ref<NTFSAttribute> info = record ? record->findAttribute(kAttrVolumeInformation) : nullptr;
    // The size check must precede the read of the flags below, which lies inside the fixed
    // structure.
    if (!info || !info->isResident() || info->valueLength() < sizeof(VolumeInformationValue)) {
        Logger::line(kLogWarning, "NTFS volume information unreadable");
        return true;
    }
    return le16(info->value() + offsetof(VolumeInformationValue, flags)) & kVolumeDirty;
}

bool NTFSVolumeInfo::buildTree() {
    if (treeBuilt_) return true;
    const Ref<NTFSMFTReader>& mft = volume_->mftReader();
    const u64 count = mft->recordCount();
    for (u64 n = kFirstUserRecord; n < count; ++n) {
        Ref<NTFSFileRecord> r = mft->readRecord(n);
        // Unreadable or unused records are passed over, so one bad record does not fail the whole
        // table.
        if (!r || !(r->flags() & kRecordInUse)) continue;
        for (const Ref<NTFSAttribute>& a : r->attributes()) {
            if (a->type() != kAttrFileName || !a->isResident() || a->valueLength() < sizeof(FileNameValue)) continue;
            const u8* v = a->value();
            const u32 length = v[offsetof(FileNameValue, nameLength)];
            // The length byte counts 16-bit units: a name of 5 needs 10 bytes after the fixed
            // part, or the attribute is skipped before anything is read past its end.
            if (v[offsetof(FileNameValue, nameSpace)] == kDosNameSpace ||
                sizeof(FileNameValue) + 2u * length > a->valueLength())
                continue;
            const u64 parent = le64(v + offsetof(FileNameValue, parentReference)) & kRecordNumberMask;
            // A record with several names, such as a hard-linked file, is entered once for each,
            // possibly under different parents.
            children_[parent].push_back({fileNameText(v, length), n});
        }
        directories_[n] = r->flags() & kRecordDirectory;
    }
    treeBuilt_ = true;
    return true;
}

std::optional<u64> NTFSVolumeInfo::lookup(const std::string& path) {
    if (!buildTree()) return std::nullopt;
    u64 record = kRootRecord;
    size_t at = 0;
    while (at < path.size()) {
        size_t end = path.find('/', at);
        if (end == std::string::npos) end = path.size();
        const std::string element = path.substr(at, end - at);
        // May step one past the end of path, which simply ends the loop.
        at = end + 1;
        // Leading, trailing and doubled slashes are ignored: "/a//b" resolves like "a/b", and ""
        // gives the root.
        if (element.empty()) continue;
        auto it = children_.find(record);
        if (it == children_.end()) return std::nullopt;
        bool found = false;
        // Names are compared exactly, case included.
        for (const Child& c : it->second)
            if (c.name == element) {
                record = c.record;
                found = true;
                break;
            }
        if (!found) return std::nullopt;
    }
    return record;
}

bool NTFSVolumeInfo::isDirectoryRecord(u64 record) {
    // The root lies below kFirstUserRecord, so buildTree never enters it in directories_.
    if (record == kRootRecord) return true;
    auto it = directories_.find(record);
    return it != directories_.end() && it->second;
}

bool NTFSVolumeInfo::listDirectory(const std::string& path, std::vector<std::string>* names) {
    std::optional<u64> record = lookup(path);
    if (!record || !isDirectoryRecord(*record)) return false;
    auto it = children_.find(*record);
    if (it != children_.end())
        for (const Child& c : it->second)
            if (c.record != *record) names->push_back(c.name);
    return true;
}

VolumeInfoBase::NodeKind NTFSVolumeInfo::describe(const std::string& path) {
    std::optional<u64> record = lookup(path);
    if (!record) return NodeKind::Missing;
    return isDirectoryRecord(*record) ? NodeKind::Directory : NodeKind::File;
}

bool NTFSVolumeInfo::addFileExtents(const std::string& path, VolumeExtentList& list) {
    std::optional<u64> number = lookup(path);
    Ref<NTFSFileRecord> record = number ? volume_->mftReader()->readRecord(*number) : nullptr;
    if (!record) return false;
    Ref<NTFSAttribute> data = record->findAttribute(kAttrData);
    if (!data || data->isResident()) return true; // held inside the MFT record: no extents of its own
    if (!data->runsValid()) return false;
    addRunExtents(list, data->runs().runs(), data->dataSize(), volume_->bootInfo()->clusterBytes(), sectorSize_);
    return true;
}

void NTFSVolumeInfo::addRunExtents(VolumeExtentList& list, const std::vector<ntfs::ClusterRun>& runs, u64 dataSize,
                                   u64 clusterBytes, u32 sectorSize) {
    u64 left = dataSize;
    for (const ntfs::ClusterRun& run : runs) {
        if (left == 0) break;
        const u64 bytes = run.count * clusterBytes < left ? run.count * clusterBytes : left;
        // Sparse runs use up file bytes too, so this comes before the sparse test. With 4096-byte
        // clusters and dataSize 10000, runs of 2 and 1 clusters take 8192 and 1808 bytes.
        left -= bytes;
        if (!run.sparse) addByteRange(list, run.first * clusterBytes, bytes, sectorSize);
    }
}
