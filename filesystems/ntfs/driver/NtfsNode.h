#pragma once
// What files and directories of the NTFS driver share: their MFT record, the times and
// DOS attributes of $STANDARD_INFORMATION, their names ($FILE_NAME attributes and the link
// count), the copies of their information in their parents' indexes, and freeing.
//
// There is one live object per record (NtfsObjects hands them out), so no two objects
// keep diverging copies of one record.
#include "filesystems/ntfs/driver/IndexNode.h"
#include "filesystems/ntfs/driver/MFTRecord.h"

class NtfsObjects;

class NtfsNode : public virtual Object {
public:
    [[nodiscard]] u32 number() const noexcept { return record_->number(); }
    [[nodiscard]] u16 sequence() const noexcept { return record_->sequence(); }
    [[nodiscard]] bool isDirectory() const noexcept { return record_->isDirectory(); }
    [[nodiscard]] u16 linkCount() const noexcept { return record_->linkCount(); }
    const Ref<MFTRecord>& record() const noexcept { return record_; }
    // The record may change: it is a user's object and its attributes all live in it.
    [[nodiscard]] bool modifiable() const;

    [[nodiscard]] virtual u64 dataSize() const { return 0; }
    [[nodiscard]] virtual u64 allocatedSize() const { return 0; }

    // The four times and the DOS attribute word of $STANDARD_INFORMATION (zero without it).
    IndexEntryInfo standardInfo() const;
    // Modification, MFT change and access times := now.
    void touch();
    [[nodiscard]] bool setDosAttribute(u16 bit, bool on);
    // A new $FILE_NAME in the record (link count + 1), the record written.
    [[nodiscard]] bool addName(const Ref<String>& name, u8 nameSpace, u32 parentRecord, u16 parentSequence);
    // Removes the $FILE_NAME name under parent and its DOS or Win32 partner; *partner gets
    // the partner's name (null when there is none). False when no name matched.
    [[nodiscard]] bool removeName(u32 parentRecord, const Ref<String>& name, Ref<String>* partner);
    // This object's times and sizes into its $FILE_NAME attributes and into its entries in
    // every parent directory.
    [[nodiscard]] bool updateParents();
    // With no name left: clusters and record given back.
    [[nodiscard]] bool freeIfUnlinked();

protected:
    NtfsNode(NtfsObjects& objects, Ref<MFTRecord> record) : objects_(&objects), record_(std::move(record)) {}
    // The new $STANDARD_INFORMATION (all times now) into a new record.
    [[nodiscard]] static bool addStandardInformation(MFTRecord& record);
    [[nodiscard]] u8* standardValue() const;

    NtfsObjects* objects_;
    Ref<MFTRecord> record_;
};
