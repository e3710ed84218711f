#pragma once
// A $BITMAP attribute of the driver: which index blocks of a directory, or which records
// of the MFT, are in use. The value is kept in memory whole (it is small) and every change
// goes into the attribute at once; the owner sets the attribute back into its record.
#include <vector>

#include "filesystems/ntfs/DataAttribute.h"

class BitmapAttribute : public virtual Object {
public:
    static constexpr u64 kNone = ~u64(0);

    // reserveFirst24: bits 0 to 23 are never handed out (the MFT's system records).
    BitmapAttribute(Ref<DataAttribute> data, bool reserveFirst24, VolumeContext context);

    [[nodiscard]] bool valid() const noexcept { return valid_; }
    // The lowest clear bit (not yet set); the value grows by 8 zero bytes when every bit is
    // set. kNone when it cannot grow.
    [[nodiscard]] u64 findFree();
    [[nodiscard]] bool test(u64 bit) const;
    [[nodiscard]] bool setBit(u64 bit) { return change(bit, true); }
    [[nodiscard]] bool clearBit(u64 bit) { return change(bit, false); }
    [[nodiscard]] u64 bitCount() const noexcept { return u64(bits_.size()) * 8; }
    // The attribute to set back into the record.
    const Ref<DataAttribute>& attribute() const noexcept { return data_; }

private:
    [[nodiscard]] bool change(u64 bit, bool set);
    [[nodiscard]] bool grow();

    Ref<DataAttribute> data_;
    bool reserveFirst24_;
    VolumeContext context_;
    std::vector<u8> bits_;
    bool valid_ = false;
};
