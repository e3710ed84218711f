#pragma once
// The parsed $ATTRIBUTE_LIST of an MFT record: which record holds each attribute (and
// each piece of a long non-resident attribute). Every entry is checked (at least 26
// bytes, inside the list, its name inside the entry); parsing stops at the first damaged
// entry, and valid() then says the list is incomplete.
#include "filesystems/ntfs/BoundedArray.h"
#include "filesystems/ntfs/DataAttribute.h"

struct AttributeListEntry {
    u32 type = 0;
    u16 recordLength = 0;
    u8 nameLength = 0;
    u8 nameOffset = 0;
    u64 startVcn = 0;
    u64 baseReference = 0; // record number in the low 48 bits, sequence in the high 16
    u16 attributeId = 0;
    Ref<String> name;
};

class AttributeList {
public:
    AttributeList(const u8* attribute, VolumeContext context);

    [[nodiscard]] bool valid() const noexcept { return valid_; }
    const BoundedArray<AttributeListEntry>& entries() const noexcept { return entries_; }
    // The low 32 bits of the record reference of the first entry with this type and
    // starting VCN (and id, unless attributeId is 0); 0 when none matches.
    [[nodiscard]] u32 recordFor(u32 type, u64 startVcn, u16 attributeId) const;
    [[nodiscard]] bool append(AttributeListEntry entry) { return entries_.append(std::move(entry)); }

    // Parses list bytes; false at the first damaged entry (the entries before it stay).
    [[nodiscard]] static bool parse(const u8* data, u64 size, BoundedArray<AttributeListEntry>& out);

private:
    VolumeContext context_;
    Ref<DataAttribute> attribute_;
    BoundedArray<AttributeListEntry> entries_;
    bool valid_ = false;
};
