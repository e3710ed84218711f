#include "filesystems/ntfs/driver/IndexNode.h"

#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

constexpr u32 kHeader = sizeof(IndexEntryHeader);
constexpr u32 kKey = sizeof(FileNameValue);

[[nodiscard]] u32 pad8(u32 v) { return (v + 7) & ~7u; }

[[nodiscard]] u8* key(std::vector<u8>& raw) { return raw.data() + kHeader; }
[[nodiscard]] const u8* key(const std::vector<u8>& raw) { return raw.data() + kHeader; }

} // namespace

u32 NodeEntry::nameLength() const noexcept { return end ? 0 : key(raw)[offsetof(FileNameValue, nameLength)]; }

u64 NodeEntry::recordNumber() const noexcept { return referenceRecord(le64(raw.data())); }

u8 NodeEntry::nameSpace() const noexcept { return end ? 0 : key(raw)[offsetof(FileNameValue, nameSpace)]; }

IndexEntryInfo NodeEntry::info() const {
    IndexEntryInfo i;
    const u64 ref = le64(raw.data());
    i.record = u32(referenceRecord(ref));
    i.sequence = referenceSequence(ref);
    if (end) {
        i.name = String::create();
        return i;
    }
    const u8* k = key(raw);
    std::string name(nameLength(), '\0');
    for (u32 c = 0; c < name.size(); ++c) name[c] = char(k[kKey + 2 * c]);
    i.name = String::create(name);
    const u64 parent = le64(k + offsetof(FileNameValue, parentReference));
    i.parentRecord = u32(referenceRecord(parent));
    i.parentSequence = referenceSequence(parent);
    i.creationTime = le64(k + offsetof(FileNameValue, creationTime));
    i.modificationTime = le64(k + offsetof(FileNameValue, modificationTime));
    i.mftChangeTime = le64(k + offsetof(FileNameValue, mftChangeTime));
    i.accessTime = le64(k + offsetof(FileNameValue, accessTime));
    i.allocatedSize = le64(k + offsetof(FileNameValue, allocatedSize));
    i.dataSize = le64(k + offsetof(FileNameValue, dataSize));
    i.flags = le32(k + offsetof(FileNameValue, flags));
    i.reparse = le32(k + offsetof(FileNameValue, reparse));
    i.nameSpace = nameSpace();
    return i;
}

void NodeEntry::setTimesAndSizes(const IndexEntryInfo& from) {
    if (end) return;
    u8* k = key(raw);
    putLe64(k + offsetof(FileNameValue, creationTime), from.creationTime);
    putLe64(k + offsetof(FileNameValue, modificationTime), from.modificationTime);
    putLe64(k + offsetof(FileNameValue, mftChangeTime), from.mftChangeTime);
    putLe64(k + offsetof(FileNameValue, accessTime), from.accessTime);
    putLe64(k + offsetof(FileNameValue, allocatedSize), from.allocatedSize);
    putLe64(k + offsetof(FileNameValue, dataSize), from.dataSize);
}

NodeEntry NodeEntry::endEntry(bool hasChild, u64 child) {
    NodeEntry e;
    e.raw.assign(kHeader, 0);
    e.end = true;
    e.hasChild = hasChild;
    e.child = child;
    return e;
}

NodeEntry NodeEntry::fromKey(const IndexEntryInfo& from) {
    const std::string_view name = sv(from.name);
    const u32 n = u32(name.size() < 255 ? name.size() : 255);
    NodeEntry e;
    e.raw.assign(pad8(kHeader + kKey + 2 * n), 0);
    IndexEntryHeader h{};
    h.fileReference = makeReference(from.record, from.sequence);
    h.keyLength = u16(kKey + 2 * n);
    Mem::copy(e.raw.data(), &h, sizeof h);
    u8* k = key(e.raw);
    putLe64(k + offsetof(FileNameValue, parentReference), makeReference(from.parentRecord, from.parentSequence));
    e.setTimesAndSizes(from);
    putLe32(k + offsetof(FileNameValue, flags), from.flags);
    putLe32(k + offsetof(FileNameValue, reparse), from.reparse);
    k[offsetof(FileNameValue, nameLength)] = u8(n);
    k[offsetof(FileNameValue, nameSpace)] = from.nameSpace;
    for (u32 c = 0; c < n; ++c) putLe16(k + kKey + 2 * c, u8(name[c]));
    return e;
}

u32 IndexNode::bytes() const {
    u32 n = 0;
    for (const NodeEntry& e : entries) n += e.size();
    return n;
}

bool IndexNode::parse(const u8* area, u32 length) {
    entries.clear();
    u32 pos = 0;
    while (pos + kHeader <= length) {
        IndexEntryHeader h;
        Mem::copy(&h, area + pos, sizeof h);
        if (h.length < kHeader || (h.length & 7) || h.length > length - pos) return false;
        NodeEntry e;
        e.end = h.flags & kEntryEnd;
        e.hasChild = h.flags & kEntryHasChild;
        const u32 body = h.length - (e.hasChild ? 8 : 0);
        if (e.hasChild && h.length < kHeader + 8) return false;
        if (!e.end) {
            if (h.keyLength < kKey || kHeader + u32(h.keyLength) > body) return false;
            if (kKey + 2u * area[pos + kHeader + offsetof(FileNameValue, nameLength)] > h.keyLength) return false;
        }
        e.raw.assign(area + pos, area + pos + body);
        if (e.hasChild) e.child = le64(area + pos + h.length - 8);
        if (!entries.empty() && entries.front().hasChild != e.hasChild) return false;
        entries.push_back(std::move(e));
        if (entries.back().end) return true;
        pos += h.length;
    }
    return false;
}

void IndexNode::serialize(u8* out) const {
    u32 pos = 0;
    for (const NodeEntry& e : entries) {
        Mem::copy(out + pos, e.raw.data(), e.raw.size());
        putLe16(out + pos + offsetof(IndexEntryHeader, length), u16(e.size()));
        const u16 flags = u16((e.hasChild ? kEntryHasChild : 0) | (e.end ? kEntryEnd : 0));
        putLe16(out + pos + offsetof(IndexEntryHeader, flags), flags);
        if (e.end) putLe16(out + pos + offsetof(IndexEntryHeader, keyLength), 0);
        if (e.hasChild) putLe64(out + pos + e.size() - 8, e.child);
        pos += e.size();
    }
}
