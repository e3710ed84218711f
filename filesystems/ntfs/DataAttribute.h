#pragma once
// A copy of one attribute of an MFT record that the NTFS driver reads and writes by
// byte position: resident values in place, non-resident ones through their DataRuns
// (plain, sparse or compressed), and the change of a resident attribute into a
// non-resident one. A copy of malformed bytes (or of a damaged run list) is not valid()
// and transfers nothing.
#include <vector>

#include "filesystems/ntfs/DataRuns.h"
#include "runtime/core/String.h"

class DataAttribute : public virtual Object {
public:
    // A copy of the attribute at attribute; a non-resident one has its runs decoded.
    DataAttribute(const u8* attribute, VolumeContext context);
    // A new resident attribute of type named name with a one-byte value.
    DataAttribute(VolumeContext context, u32 type, const Ref<String>& name);

    [[nodiscard]] bool valid() const noexcept { return valid_; }
    [[nodiscard]] bool resident() const noexcept { return resident_; }
    [[nodiscard]] u32 type() const noexcept;
    [[nodiscard]] const u8* bytes() const noexcept { return bytes_.data(); }
    [[nodiscard]] u32 length() const noexcept { return u32(bytes_.size()); }
    [[nodiscard]] const u8* header() const noexcept { return bytes_.data(); }

    [[nodiscard]] u64 dataSize() const noexcept;
    [[nodiscard]] u64 allocatedSize() const noexcept;
    [[nodiscard]] u64 initializedSize() const noexcept;
    // Non-resident only (false, nothing changed, on a resident one): data and
    // initialized size (initialized at most data size).
    bool setSizes(u64 dataSize, u64 initializedSize);
    // The mapping pairs (non-resident) and their room: attribute length - run offset.
    [[nodiscard]] u8* runArea() noexcept;
    [[nodiscard]] u32 runAreaSize() const noexcept;
    // Resizes the byte copy to bytes (a multiple of 8, at least the header) and sets the
    // attribute length; false otherwise.
    [[nodiscard]] bool resizeBuffer(u32 bytes);
    void setAttributeId(u16 id);
    void setBitmap(Ref<ClusterAllocator> bitmap);
    const Ref<DataRuns>& runs() const noexcept { return runs_; }
    // Encodes the runs into the copy (growing it as needed; the length stays a multiple
    // of 8) and sets last VCN and allocated size (and a compressed attribute's compressed
    // size) from them.
    [[nodiscard]] bool storeRuns();

    // Bytes moved; 0 for a position behind the value or the allocation.
    [[nodiscard]] u64 read(u64 position, u64 length, u8* out);
    [[nodiscard]] u64 write(u64 position, u64 length, const u8* in);
    [[nodiscard]] bool makeNonResident();

private:
    [[nodiscard]] u64 readResident(u64 position, u64 length, u8* out);
    [[nodiscard]] u64 writeResident(u64 position, u64 length, const u8* in);
    [[nodiscard]] u64 readNonResident(u64 position, u64 length, u8* out);
    [[nodiscard]] u64 writeNonResident(u64 position, u64 length, const u8* in);
    [[nodiscard]] u64 transferCompressed(u64 position, u64 length, u8* buffer, bool write);
    void note(const char* what) const;

    VolumeContext context_;
    Ref<DataRuns> runs_;
    bool valid_ = false;
    bool resident_ = true;
    std::vector<u8> bytes_;
    u32 clusterBytes_;
};
