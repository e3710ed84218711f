/*
 * Converts an index node between its on-disk bytes and a vector of NodeEntry objects. parse checks
 * each entry, keeps its header and key as raw bytes and splits off the child VCN; the getters then
 * read fields straight out of raw. The members end, hasChild and child are what counts afterwards:
 * serialize derives length and flags from them and ignores what raw says. A new entry made by
 * fromKey or endEntry therefore needs no valid length or flags in its header.
 */
#include "filesystems/ntfs/driver/IndexNode.h"

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

constexpr u32 kHeader = sizeof(IndexEntryHeader);
constexpr u32 kKey = sizeof(FileNameValue);

// Rounds up to a multiple of 8, the alignment parse demands of every entry: 13 becomes 16, and 16
// stays 16.
[[nodiscard]] u32 pad8(u32 v) { return (v + 7) & ~7u; }

[[nodiscard]] u8* key(std::vector<u8>& raw) { return raw.data() + kHeader; }
[[nodiscard]] const u8* key(const std::vector<u8>& raw) { return raw.data() + kHeader; }

} // namespace

u32 NodeEntry::nameLength() const noexcept { return end ? 0 : loadField(key(raw), &FileNameValue::nameLength); }

// Works for the end entry too, since raw holds at least the header.
u64 NodeEntry::recordNumber() const noexcept { return referenceRecord(loadField(raw.data(), &IndexEntryHeader::fileReference)); }

u8 NodeEntry::nameSpace() const noexcept { return end ? 0 : loadField(key(raw), &FileNameValue::nameSpace); }

IndexEntryInfo NodeEntry::info() const {
    IndexEntryInfo i;
    const u64 ref = loadField(raw.data(), &IndexEntryHeader::fileReference);
    i.record = u32(referenceRecord(ref));
    i.sequence = referenceSequence(ref);
    // The end entry has no key behind its header, so the remaining fields keep their zero defaults
    // and the name is empty.
    if (end) {
        i.name = String::create();
        return i;
    }
    const u8* k = key(raw);
    std::string name(nameLength(), '\0');
    // Each UTF-16 unit becomes one char, so the string has as many bytes as the entry has units.
    for (u32 c = 0; c < name.size(); ++c) name[c] = char(nameUnit(k + kKey, c));
    i.name = String::create(name);
    const u64 parent = loadField(k, &FileNameValue::parentReference);
    i.parentRecord = u32(referenceRecord(parent));
    i.parentSequence = referenceSequence(parent);
    i.creationTime = loadField(k, &FileNameValue::creationTime);
    i.modificationTime = loadField(k, &FileNameValue::modificationTime);
    i.mftChangeTime = loadField(k, &FileNameValue::mftChangeTime);
    i.accessTime = loadField(k, &FileNameValue::accessTime);
    i.allocatedSize = loadField(k, &FileNameValue::allocatedSize);
    i.dataSize = loadField(k, &FileNameValue::dataSize);
    i.flags = loadField(k, &FileNameValue::flags);
    i.reparse = loadField(k, &FileNameValue::reparse);
    i.nameSpace = nameSpace();
    return i;
}

void NodeEntry::setTimesAndSizes(const IndexEntryInfo& from) {
    if (end) return;
    storeTimesAndSizes(key(raw), from);
}

// v must point to a whole FileNameValue. Flags, reparse value, parent and name stay as they are.
void storeTimesAndSizes(u8* v, const IndexEntryInfo& info) {
    storeField(v, &FileNameValue::creationTime, info.creationTime);
    storeField(v, &FileNameValue::modificationTime, info.modificationTime);
    storeField(v, &FileNameValue::mftChangeTime, info.mftChangeTime);
    storeField(v, &FileNameValue::accessTime, info.accessTime);
    storeField(v, &FileNameValue::allocatedSize, info.allocatedSize);
    storeField(v, &FileNameValue::dataSize, info.dataSize);
}

NodeEntry NodeEntry::endEntry(bool hasChild, u64 child) {
    NodeEntry e;
    // The child VCN is held in the member only; size() adds its bytes and serialize puts it behind
    // the header.
    e.raw.assign(kHeader, 0);
    e.end = true;
    e.hasChild = hasChild;
    e.child = child;
    return e;
}

NodeEntry NodeEntry::fromKey(const IndexEntryInfo& from) {
    const std::string_view name = sv(from.name);
    // The length field is a single byte, so a longer name is cut to 255 units.
    const u32 n = u32(name.size() < 255 ? name.size() : 255);
    NodeEntry e;
    // A name of 5 characters needs 16 + 66 + 10 = 92 bytes, padded to 96. The key length stored
    // below is 76, without the padding.
    e.raw.assign(pad8(kHeader + kKey + 2 * n), 0);
    IndexEntryHeader h{};
    h.fileReference = makeReference(from.record, from.sequence);
    h.keyLength = u16(kKey + 2 * n);
    Mem::copy(e.raw.data(), &h, sizeof h);
    u8* k = key(e.raw);
    storeField(k, &FileNameValue::parentReference, makeReference(from.parentRecord, from.parentSequence));
    e.setTimesAndSizes(from);
    storeField(k, &FileNameValue::flags, from.flags);
    storeField(k, &FileNameValue::reparse, from.reparse);
    storeField(k, &FileNameValue::nameLength, u8(n));
    storeField(k, &FileNameValue::nameSpace, from.nameSpace);
    // The cast to u8 keeps a character above 0x7F from being sign-extended into a different unit.
    for (u32 c = 0; c < n; ++c) putNameUnit(k + kKey, c, u8(name[c]));
    return e;
}

// Exactly the number of bytes serialize writes, child VCNs included.
u32 IndexNode::bytes() const {
    u32 n = 0;
    for (const NodeEntry& e : entries) n += e.size();
    return n;
}

// After a false return, entries may hold those read before the bad one, so the node must not be
// used.
bool IndexNode::parse(const u8* area, u32 length) {
    entries.clear();
    u32 pos = 0;
    while (pos + kHeader <= length) {
        IndexEntryHeader h;
        Mem::copy(&h, area + pos, sizeof h);
        // The minimum length guarantees that pos advances. The loop condition keeps length - pos
        // from wrapping.
        if (h.length < kHeader || (h.length & 7) || h.length > length - pos) return false;
        NodeEntry e;
        e.end = h.flags & kEntryEnd;
        e.hasChild = h.flags & kEntryHasChild;
        const u32 body = h.length - (e.hasChild ? sizeof(IndexEntryChild) : 0);
        if (e.hasChild && h.length < kHeader + sizeof(IndexEntryChild)) return false;
        if (!e.end) {
            // The key must end before the child VCN, and the fixed part must be there before its
            // name length is read. A key length of 76 then admits at most 5 units.
            if (h.keyLength < kKey || kHeader + u32(h.keyLength) > body) return false;
            if (kKey + 2u * loadField(area + pos + kHeader, &FileNameValue::nameLength) > h.keyLength) return false;
        }
        e.raw.assign(area + pos, area + pos + body);
        if (e.hasChild) e.child = loadField(area + pos + h.length - sizeof(IndexEntryChild), &IndexEntryChild::vcn);
        // A node is either a leaf or has a child under every entry; inner() relies on this by
        // looking at the last entry only.
        if (!entries.empty() && entries.front().hasChild != e.hasChild) return false;
        entries.push_back(std::move(e));
        // Bytes behind the end entry are ignored.
        if (entries.back().end) return true;
        pos += h.length;
    }
    return false;
}

// out must have room for bytes() bytes.
void IndexNode::serialize(u8* out) const {
    u32 pos = 0;
    for (const NodeEntry& e : entries) {
        Mem::copy(out + pos, e.raw.data(), e.raw.size());
        storeField(out + pos, &IndexEntryHeader::length, u16(e.size()));
        const u16 flags = u16((e.hasChild ? kEntryHasChild : 0) | (e.end ? kEntryEnd : 0));
        storeField(out + pos, &IndexEntryHeader::flags, flags);
        if (e.end) storeField(out + pos, &IndexEntryHeader::keyLength, 0);
        // The child VCN takes the last bytes of the entry, behind any key padding, where parse
        // looks for it.
        if (e.hasChild) storeField(out + pos + e.size() - sizeof(IndexEntryChild), &IndexEntryChild::vcn, e.child);
        pos += e.size();
    }
}
