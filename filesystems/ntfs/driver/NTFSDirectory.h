#pragma once
// A directory of the NTFS driver: its record with the $I30 index. Entering and removing
// names changes the index and the named object's $FILE_NAME attributes together; after
// every change the index root, allocation and bitmap go back into the directory's record
// (a root that no longer fits moves into a block). A change that cannot be stored drops
// this object, so the next user reads the directory as it is in the MFT.
#include "filesystems/ntfs/driver/NTFSIndex.h"
#include "filesystems/ntfs/driver/NtfsNode.h"

class NTFSDirectory : public NtfsNode {
public:
    [[nodiscard]] static Ref<NTFSDirectory> open(NtfsObjects& objects, u32 number);
    [[nodiscard]] static Ref<NTFSDirectory> create(NtfsObjects& objects);

    [[nodiscard]] bool lookup(const Ref<String>& name, IndexEntryInfo* out);
    [[nodiscard]] bool lookupIgnoringCase(const Ref<String>& name, IndexEntryInfo* out);
    [[nodiscard]] u64 entryCount();
    [[nodiscard]] bool entryAt(u64 position, IndexEntryInfo* out);
    // Whether the directory holds any name at all.
    [[nodiscard]] bool empty();
    // name for object into the index and into the object's record.
    [[nodiscard]] bool addEntry(const Ref<String>& name, NtfsNode& object);
    // The index entry and the object's $FILE_NAME (with its DOS or Win32 partner).
    [[nodiscard]] bool removeEntry(const Ref<String>& name, NtfsNode& object);
    [[nodiscard]] bool updateInParent(const IndexEntryInfo& info);

private:
    NTFSDirectory(NtfsObjects& objects, Ref<MFTRecord> record, Ref<NTFSIndex> index)
        : NtfsNode(objects, std::move(record)), index_(std::move(index)) {}
    [[nodiscard]] bool storeIndex();
    [[nodiscard]] bool setIndexAttributes();
    // After a failed change: this object is dropped, its record reread on next use.
    [[nodiscard]] bool abandon();

    Ref<NTFSIndex> index_;
};
