/*
 * Mirrors a bitmap attribute in memory: searches and tests use bits_, and each change writes the
 * affected byte to the attribute first and updates bits_ only on success, so the two agree.
 * findFree marks nothing, so the caller must call setBit before searching again or it gets the
 * same bit.
 */
#include "filesystems/ntfs/driver/BitmapAttribute.h"

#include "filesystems/ntfs/driver/AttributeIo.h"
#include "filesystems/ntfs/driver/ValueResize.h"

namespace {

// Bitmaps of indexes and of the MFT stay far below this; a larger value is damage.
constexpr u64 kMaxBitmapBytes = 64u << 20;

} // namespace

BitmapAttribute::BitmapAttribute(Ref<DataAttribute> data, bool reserveFirst24, VolumeContext context)
    : data_(std::move(data)), reserveFirst24_(reserveFirst24), context_(std::move(context)) {
    // Returning early leaves valid_ false, after which changes and searches fail.
    if (!data_ || !data_->valid() || data_->dataSize() > kMaxBitmapBytes) return;
    bits_.resize(data_->dataSize());
    valid_ = bits_.empty() || readAttribute(*data_, 0, bits_.size(), bits_.data()) == bits_.size();
}

bool BitmapAttribute::test(u64 bit) const { return bit / 8 < bits_.size() && ((bits_[bit / 8] >> (bit % 8)) & 1); }

bool BitmapAttribute::change(u64 bit, bool set) {
    if (!valid_ || bit / 8 >= bits_.size()) return false;
    u8 b = bits_[bit / 8];
    b = set ? u8(b | (1u << (bit % 8))) : u8(b & ~(1u << (bit % 8)));
    if (writeAttribute(*data_, bit / 8, 1, &b) != 1) return false;
    bits_[bit / 8] = b;
    return true;
}

bool BitmapAttribute::grow() {
    const u64 size = bits_.size() + 8;
    if (resizeAttributeValue(data_, size, false, context_) != size) return false;
    // Everything from the old initialized size on is written, so the whole value counts.
    const u64 from = data_->resident() ? size - 8 : std::min(data_->initializedSize(), size - 8);
    // With 16 old bytes of which 10 are initialized, the new size is 24 and 14 zeros are written
    // from byte 10.
    const std::vector<u8> zeros(size - from, 0);
    if (writeAttribute(*data_, from, zeros.size(), zeros.data()) != zeros.size()) return false;
    // The sizes are raised only after the zeros are written, so they never cover unwritten bytes.
    if (!data_->resident()) data_->setSizes(size, size);
    bits_.resize(size, 0);
    return true;
}

u64 BitmapAttribute::findFree() {
    if (!valid_) return kNone;
    // Starting at byte 3 skips bits 0 to 23.
    for (u64 i = reserveFirst24_ ? 3 : 0; i < bits_.size(); ++i) {
        if (bits_[i] == 0xFF) continue;
        for (u32 b = 0; b < 8; ++b)
            if (!((bits_[i] >> b) & 1)) return 8 * i + b;
    }
    // Taken before grow() enlarges bits_: 8 full bytes give bit 64. For an empty bitmap the
    // reserve raises 0 to 24.
    const u64 first = bits_.size() * 8;
    return grow() ? std::max<u64>(first, reserveFirst24_ ? 24 : 0) : kNone;
}
