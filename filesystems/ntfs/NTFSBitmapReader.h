#pragma once
// The analyzer's reader of the cluster bitmap ($Bitmap data) through a 4096-byte
// window, with the bit writes of the resize. A bit that cannot be read counts as set:
// a cluster is never taken for free because its bitmap byte was unreadable.
#include <vector>

#include "filesystems/ntfs/NTFSStreams.h"

class NTFSBitmapReader : public virtual Object {
public:
    static constexpr u32 kWindowBytes = 4096;
    static constexpr u64 kEmpty = ~u64(0);

    explicit NTFSBitmapReader(Ref<NTFSStream> stream) : stream_(std::move(stream)), window_(kWindowBytes) {}

    [[nodiscard]] bool isSet(u64 cluster);
    // Bit writes; false when a byte could not be read or written.
    [[nodiscard]] bool setBits(u64 first, u64 count);
    [[nodiscard]] bool clearBits(u64 first, u64 count);
    void forgetWindow() { windowStart_ = kEmpty; }
    const Ref<NTFSStream>& stream() const noexcept { return stream_; }

private:
    [[nodiscard]] bool changeBits(u64 first, u64 count, bool set);

    Ref<NTFSStream> stream_;
    std::vector<u8> window_;
    u64 windowStart_ = kEmpty; // bit number of the window's first bit
    u32 windowBytes_ = 0;      // bytes the last refill delivered
};
