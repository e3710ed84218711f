/*
 * Looks up and changes bits of the bitmap stream by way of one shared byte buffer. isSet() refills
 * it when the wanted cluster falls outside, while changeBits() borrows it for read-change-write
 * passes and so drops the lookup window first.
 */
#include "filesystems/ntfs/NTFSBitmapReader.h"

bool NTFSBitmapReader::isSet(u64 cluster) {
    if (windowStart_ == kEmpty || cluster < windowStart_ || cluster >= windowStart_ + 8ull * kWindowBytes) {
        // Rounded down to a multiple of 8, so that cluster % 8 is the bit within a window byte:
        // cluster 1003 gives start 1000, stream byte 125, then byte 0, bit 3.
        windowStart_ = cluster & ~u64(7);
        stream_->seek(s64(windowStart_ / 8), 0);
        windowBytes_ = stream_->position() == windowStart_ / 8 ? stream_->read(window_.data(), kWindowBytes) : 0;
    }
    const u64 byte = (cluster - windowStart_) / 8;
    if (byte >= windowBytes_) return true;
    return (window_[byte] >> (cluster % 8)) & 1;
}

bool NTFSBitmapReader::changeBits(u64 first, u64 count, bool set) {
    windowStart_ = kEmpty;
    u64 bit = first;
    const u64 end = first + count;
    while (bit < end) {
        // One window-sized piece of bytes: read, change, write back.
        const u64 byte = bit / 8;
        // The outer bytes may hold bits of other clusters, so whole bytes are read before the
        // change: bits 6 to 17 take bytes 0 to 2.
        const u64 lastByte = (end - 1) / 8;
        const u32 n = u32(lastByte - byte + 1 < kWindowBytes ? lastByte - byte + 1 : kWindowBytes);
        stream_->seek(s64(byte), 0);
        if (stream_->position() != byte || stream_->read(window_.data(), n) != n) return false;
        for (; bit < end && bit / 8 < byte + n; ++bit) {
            const u8 mask = u8(1u << (bit % 8));
            u8& b = window_[bit / 8 - byte];
            b = set ? u8(b | mask) : u8(b & ~mask);
        }
        stream_->seek(s64(byte), 0);
        if (stream_->write(window_.data(), n) != n) return false;
    }
    return true;
}

bool NTFSBitmapReader::setBits(u64 first, u64 count) { return changeBits(first, count, true); }
bool NTFSBitmapReader::clearBits(u64 first, u64 count) { return changeBits(first, count, false); }
