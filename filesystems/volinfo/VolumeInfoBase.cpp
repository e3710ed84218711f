#include "filesystems/volinfo/VolumeInfoBase.h"

#include "engine/base/Logger.h"
#include "filesystems/volinfo/TextMatch.h"

namespace {
constexpr u32 kFound = 0;
constexpr u32 kMissing = 1;

std::string join(const std::string& path, const std::string& name) { return path.empty() ? name : path + "/" + name; }
} // namespace

struct VolumeInfoBase::Search {
    std::vector<Ref<String>> elements;
    Ref<VolumeExtentList> list;
    u64 visits = 0;
};

void VolumeInfoBase::addByteRange(VolumeExtentList& list, u64 offset, u64 length, u32 sectorSize) {
    if (length == 0 || sectorSize == 0) return;
    const u64 first = offset / sectorSize;
    // Rounding starts from the offset within the first sector, not from offset + length, so a high
    // offset cannot overflow the sum: offset 1000 and length 30 with 512-byte sectors give 488 +
    // 30 + 511 = 1029, hence two sectors from sector 1.
    const u64 end = offset / sectorSize + (offset % sectorSize + length + sectorSize - 1) / sectorSize;
    const size_t n = list.size();
    if (n > 0) {
        VolumeExtent& last = list[n - 1];
        if (last.firstSector + last.sectorCount == first) {
            last.sectorCount += end - first;
            return;
        }
    }
    list.append({first, end - first});
}

Ref<VolumeExtentList> VolumeInfoBase::findFiles(Ref<String> pattern, u32* status) {
    Search s;
    s.list = VolumeExtentList::create();
    Ref<TList<Ref<String>>> parts = splitString(pattern ? pattern : String::create(), '/');
    for (size_t i = 0; parts && i < parts->size(); ++i) s.elements.push_back(parts->get(i));
    const u32 result = walk(s, 0, std::string(), 0);
    if (status) *status = result;
    // A search that matches nothing returns an empty list with status 0; null means failure, and
    // the extents gathered until then are dropped.
    return result == kFound ? s.list : nullptr;
}

u32 VolumeInfoBase::walk(Search& s, size_t element, const std::string& path, u32 depth) {
    if (element == s.elements.size()) return visit(s, path, depth);
    std::vector<std::string> names;
    if (depth >= kMaxDepth || !listDirectory(path, &names)) return kMissing;
    for (const std::string& name : names) {
        if (++s.visits > kMaxVisits) return kMissing;
        if (!globMatch(String::create(name), s.elements[element], false)) continue;
        // A file matching an inner element is no match: only directories lead deeper.
        const std::string child = join(path, name);
        if (element + 1 < s.elements.size() && describe(child) != NodeKind::Directory) continue;
        if (u32 r = walk(s, element + 1, child, depth + 1)) return r;
    }
    return kFound;
}

u32 VolumeInfoBase::visit(Search& s, const std::string& path, u32 depth) {
    switch (describe(path)) {
    case NodeKind::File: return addFileExtents(path, *s.list) ? kFound : kMissing;
    case NodeKind::Directory: break;
    case NodeKind::Missing: return kMissing;
    case NodeKind::Unsearchable: return kNotSupported;
    }
    std::vector<std::string> names;
    if (depth >= kMaxDepth) {
        Logger::line(kLogWarning, "File search stopped at directory depth ", depth);
        return kMissing;
    }
    if (!listDirectory(path, &names)) return kMissing;
    for (const std::string& name : names) {
        if (++s.visits > kMaxVisits) return kMissing;
        if (u32 r = visit(s, join(path, name), depth + 1)) return r;
    }
    return kFound;
}
