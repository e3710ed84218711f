#pragma once
// The NTFS analyzer's copy of one MFT record: its header and its attributes in record
// order.
#include <vector>

#include "filesystems/ntfs/NTFSAttribute.h"

class NTFSFileRecord : public virtual Object {
public:
    // Whether a record read from disk may be parsed: "FILE", a sane header and every
    // 512-byte stride ending in the update sequence number. Changes nothing.
    [[nodiscard]] static bool checkMftRecord(const u8* record, u32 size);
    // Restores the update sequence in record and copies header and attributes; null
    // (with a log line naming number) when the record fails the check or an attribute is
    // damaged (bad length, header, name or value outside it, no end marker within the
    // used size).
    [[nodiscard]] static Ref<NTFSFileRecord> parse(u8* record, u32 size, u64 number, Ref<NTFSBootInfo> boot);

    // The first attribute of type whose name equals name (units 0: unnamed only).
    [[nodiscard]] Ref<NTFSAttribute> findAttribute(u32 type, const u16* name = nullptr, u32 units = 0) const;
    const std::vector<Ref<NTFSAttribute>>& attributes() const noexcept { return attributes_; }
    [[nodiscard]] u16 flags() const noexcept;
    [[nodiscard]] u16 updateSequenceNumber() const noexcept { return usn_; }
    // Writes the record image (header, attributes, end marker, update sequence with the
    // next number) into buffer; false when it does not fit.
    [[nodiscard]] bool serialize(u8* buffer, u32 size) const;

private:
    NTFSFileRecord() = default;
    std::vector<u8> header_; // the bytes before the first attribute
    u16 usn_ = 0;
    std::vector<Ref<NTFSAttribute>> attributes_;
};
