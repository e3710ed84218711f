/*
 * Turns the bytes of an attribute list into checked entries and finds the record that holds a
 * given attribute. The constructor copies the attribute, reads its whole value into memory,
 * whether resident or not, and hands it to parse, which fills entries_. recordFor then searches
 * those entries in list order. When the attribute is damaged or unreadable, entries_ stays empty
 * and valid_ false.
 */
#include "filesystems/ntfs/AttributeList.h"

#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

// Lists longer than this are damage: the list of even a huge file stays far below it.
constexpr u64 kMaxListBytes = 16u << 20;

} // namespace

bool AttributeList::parse(const u8* data, u64 size, BoundedArray<AttributeListEntry>& out) {
    u64 pos = 0;
    while (pos < size) {
        if (size - pos < sizeof(AttributeListEntryLayout)) return false;
        AttributeListEntryLayout raw;
        Mem::copy(&raw, data + pos, sizeof raw);
        // The lower bound keeps pos moving, so the loop ends; the upper bound keeps size - pos
        // from wrapping.
        if (raw.recordLength < sizeof raw || raw.recordLength > size - pos) return false;
        // The name length counts two-byte units: offset 26 with 4 units needs a recordLength of at
        // least 34.
        if (raw.nameLength && (raw.nameOffset < sizeof raw || raw.nameOffset + 2u * raw.nameLength > raw.recordLength))
            return false;
        AttributeListEntry e;
        e.type = raw.type;
        e.recordLength = raw.recordLength;
        e.nameLength = raw.nameLength;
        e.nameOffset = raw.nameOffset;
        e.startVcn = raw.startVcn;
        e.baseReference = raw.baseReference;
        e.attributeId = raw.attributeId;
        std::string name(raw.nameLength, '\0');
        for (u32 i = 0; i < raw.nameLength; ++i) name[i] = char(data[pos + raw.nameOffset + 2 * i]);
        e.name = String::create(name);
        if (!out.append(std::move(e))) return false;
        pos += raw.recordLength;
    }
    return true;
}

AttributeList::AttributeList(const u8* attribute, VolumeContext context) : context_(std::move(context)) {
    attribute_ = Ref<DataAttribute>(new DataAttribute(attribute, context_));
    const u64 size = attribute_->dataSize();
    if (!attribute_->valid() || attribute_->type() != kAttrAttributeList || size > kMaxListBytes) {
        if (context_.printer) context_.printer->print("AttributeList: damaged attribute").eol();
        return;
    }
    std::vector<u8> data(size);
    // A size of 0 passes, since read then returns 0, and parse accepts it as an empty list.
    if (attribute_->read(0, size, data.data()) != size) {
        if (context_.printer) context_.printer->print("AttributeList: cannot read the list").eol();
        return;
    }
    valid_ = parse(data.data(), size, entries_);
    if (!valid_ && context_.printer) context_.printer->print("AttributeList: damaged entry").eol();
}

// startVcn must be the exact start of a piece: with pieces starting at 0 and 100, asking for 50
// finds nothing.
u32 AttributeList::recordFor(u32 type, u64 startVcn, u16 attributeId) const {
    for (u32 i = 0; i < entries_.count(); ++i) {
        const AttributeListEntry& e = entries_.at(i);
        if (e.type == type && e.startVcn == startVcn && (attributeId == 0 || e.attributeId == attributeId))
            return u32(e.baseReference);
    }
    return 0;
}
