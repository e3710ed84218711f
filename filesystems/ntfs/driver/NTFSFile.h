#pragma once
// A file of the NTFS driver: its record's unnamed $DATA read, written and resized. The
// initialized size follows what was written: a write behind it first fills the gap with
// zeros on the disk, so no stale disk data ever becomes part of the file.
//
// A file whose data lies partly in extension records is read whole but never changed.
#include "filesystems/ntfs/DataAttribute.h"
#include "filesystems/ntfs/driver/NtfsNode.h"

class NTFSFile : public NtfsNode {
public:
    [[nodiscard]] static Ref<NTFSFile> open(NtfsObjects& objects, u32 number);
    // A new record with $STANDARD_INFORMATION and an empty $DATA, not yet named.
    [[nodiscard]] static Ref<NTFSFile> create(NtfsObjects& objects);

    const Ref<DataAttribute>& data() const noexcept { return data_; }
    [[nodiscard]] u64 dataSize() const override { return data_ ? data_->dataSize() : 0; }
    [[nodiscard]] u64 allocatedSize() const override;

    [[nodiscard]] u64 read(u64 position, u64 length, u8* out);
    // Never past the data size; the bytes written.
    [[nodiscard]] u64 write(u64 position, u64 length, const u8* in);
    // The resulting data size (the old one when the change was refused or failed).
    [[nodiscard]] u64 resize(u64 size);

private:
    NTFSFile(NtfsObjects& objects, Ref<MFTRecord> record, Ref<DataAttribute> data, bool changeable)
        : NtfsNode(objects, std::move(record)), data_(std::move(data)), changeable_(changeable) {}
    [[nodiscard]] static Ref<DataAttribute> openData(MFTRecord& record, bool* changeable);
    [[nodiscard]] bool storeData();
    [[nodiscard]] bool zeroFill(u64 from, u64 to);

    Ref<DataAttribute> data_;
    bool changeable_;
};
