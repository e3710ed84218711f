#pragma once
// One node of a directory index in memory (the root or an INDX block): its entries in
// order, the last being the end entry. Parsing checks every entry against the node it
// lies in; serialising writes the entries back with their lengths and flags.
#include <vector>

#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/String.h"

// The information of one index entry (the copy of its object's $FILE_NAME there).
struct IndexEntryInfo {
    Ref<String> name;
    u64 modificationTime = 0, mftChangeTime = 0, accessTime = 0, creationTime = 0;
    u64 dataSize = 0, allocatedSize = 0;
    u32 flags = 0, reparse = 0;
    u32 record = 0, parentRecord = 0;
    u16 sequence = 0, parentSequence = 0;
    u8 nameSpace = 0;
};

// Stores the times and sizes of info into a $FILE_NAME value (a key or an attribute value).
void storeTimesAndSizes(u8* fileNameValue, const IndexEntryInfo& info);

struct NodeEntry {
    std::vector<u8> raw; // header and key, without the child VCN
    bool end = false;
    bool hasChild = false;
    u64 child = 0;

    [[nodiscard]] u32 size() const noexcept { return u32(raw.size()) + (hasChild ? sizeof(ntfs::IndexEntryChild) : 0); }
    // The name's UTF-16 units (none for the end entry).
    [[nodiscard]] const u8* nameUnits() const noexcept { return raw.data() + sizeof(ntfs::IndexEntryHeader) + sizeof(ntfs::FileNameValue); }
    [[nodiscard]] u32 nameLength() const noexcept;
    [[nodiscard]] u64 recordNumber() const noexcept;
    [[nodiscard]] u8 nameSpace() const noexcept;
    IndexEntryInfo info() const;
    // Times and sizes of key into this entry's copy.
    void setTimesAndSizes(const IndexEntryInfo& key);

    static NodeEntry endEntry(bool hasChild, u64 child);
    static NodeEntry fromKey(const IndexEntryInfo& key);
};

struct IndexNode {
    bool root = false;
    u64 vcn = 0;
    u16 updateSequence = 0;
    std::vector<NodeEntry> entries;

    [[nodiscard]] u32 bytes() const;
    [[nodiscard]] u32 keyCount() const { return entries.empty() ? 0 : u32(entries.size()) - 1; }
    [[nodiscard]] bool inner() const { return !entries.empty() && entries.back().hasChild; }

    // Entries of the area [area, area + length); false for a malformed node: an entry
    // shorter than 16 bytes or reaching past the area, a key too short for its name, a
    // child flag unlike the node's others, no end entry.
    [[nodiscard]] bool parse(const u8* area, u32 length);
    void serialize(u8* out) const;
};
