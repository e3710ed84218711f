#pragma once
// The NTFS analyzer's copy of one attribute of an MFT record, with its run list decoded
// on first use.
#include <optional>
#include <vector>

#include "filesystems/ntfs/NTFSStreams.h"

class NTFSAttribute : public virtual Object {
public:
    // bytes must hold a well-formed attribute of length bytes (the record parser checks).
    NTFSAttribute(const u8* bytes, u32 length, Ref<NTFSBootInfo> boot);

    [[nodiscard]] u32 type() const noexcept;
    [[nodiscard]] bool isResident() const noexcept { return bytes_[8] == 0; }
    [[nodiscard]] bool nameIs(const u16* name, u32 units) const;
    [[nodiscard]] u32 length() const noexcept { return u32(bytes_.size()); }
    [[nodiscard]] const u8* bytes() const noexcept { return bytes_.data(); }
    // Resident value (null for a non-resident attribute) and its length.
    [[nodiscard]] const u8* value() const noexcept;
    [[nodiscard]] u32 valueLength() const noexcept;
    [[nodiscard]] u64 dataSize() const noexcept;

    // The run list (empty for a resident attribute). A damaged list (bad field sizes,
    // zero counts, runs outside the volume, reads past the pairs) is logged once and
    // reads as empty, with runsValid() false.
    const ClusterRunList& runs();
    [[nodiscard]] bool runsValid();
    // Encodes list into the copy, growing it as needed (lengths stay multiples of 8);
    // sets last VCN and allocated size. legacySparse: the pre-3.0 form of sparse runs.
    // Only for non-resident attributes.
    [[nodiscard]] bool setRuns(const ClusterRunList& list, bool legacySparse);
    // No effect on a resident attribute.
    void setDataSize(u64 size);
    void setInitializedSize(u64 size);
    [[nodiscard]] Ref<NTFSStream> openStream();
    // Copies the bytes when room allows; the attribute length, or 0.
    [[nodiscard]] u32 copyTo(u8* buffer, u32 room) const;

private:
    std::vector<u8> bytes_;
    std::optional<ClusterRunList> runCache_;
    bool runsValid_ = true;
    Ref<NTFSBootInfo> boot_;
};
