#pragma once
// Copies of resident attributes of the NTFS driver: any resident attribute
// (ResidentAttribute, also the new $STANDARD_INFORMATION) and $FILE_NAME
// (FileNameAttribute). A copy of malformed bytes is empty: valid() is false and the
// value has no bytes.
#include <vector>

#include "filesystems/ntfs/VolumeContext.h"
#include "runtime/core/String.h"

class ResidentAttribute {
public:
    // A copy of the attribute at attribute (its length from its header, checked).
    ResidentAttribute(const u8* attribute, VolumeContext context);
    // A new, zeroed $STANDARD_INFORMATION attribute (96 bytes, value 72 bytes).
    explicit ResidentAttribute(VolumeContext context);

    [[nodiscard]] bool valid() const noexcept { return !bytes_.empty(); }
    [[nodiscard]] const u8* bytes() const noexcept { return bytes_.data(); }
    [[nodiscard]] u32 length() const noexcept { return u32(bytes_.size()); }
    [[nodiscard]] u8* value() noexcept { return bytes_.empty() ? nullptr : bytes_.data() + valueOffset(); }
    [[nodiscard]] const u8* value() const noexcept { return bytes_.empty() ? nullptr : bytes_.data() + valueOffset(); }
    [[nodiscard]] u32 valueLength() const noexcept;
    [[nodiscard]] u32 type() const noexcept;
    void setAttributeId(u16 id);
    const VolumeContext& context() const noexcept { return context_; }

protected:
    ResidentAttribute(VolumeContext context, std::vector<u8> bytes) : context_(std::move(context)), bytes_(std::move(bytes)) {}
    [[nodiscard]] u32 valueOffset() const noexcept;

    VolumeContext context_;
    std::vector<u8> bytes_;
};

class FileNameAttribute : public ResidentAttribute {
public:
    // A copy; empty unless it is a resident $FILE_NAME whose name fits its value.
    FileNameAttribute(const u8* attribute, VolumeContext context);
    // A new $FILE_NAME (Win32 name space) for name, each character as one UTF-16 unit.
    FileNameAttribute(VolumeContext context, const Ref<String>& name);

    // The low bytes of the name's code units.
    [[nodiscard]] Ref<String> name() const;
};

// A copy of the resident attribute's bytes when they are well formed; empty otherwise.
std::vector<u8> copyResidentAttribute(const u8* attribute);
