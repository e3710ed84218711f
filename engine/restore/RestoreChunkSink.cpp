/*
 * Appends blocks behind those already held; the first block of an empty run sets first_, and a
 * refused call leaves the run as it was.
 */
#include "engine/restore/RestoreChunkSink.h"

#include <algorithm>

#include "runtime/core/Mem.h"

bool RestoreChunkSink::writeBlock(u64 number, InStrm& in) {
    if (!memory_ || count_ == capacity_) return false;
    if (count_ != 0 && number != first_ + count_) return false;
    if (in.read(memory_ + u64(count_) * blockSize_, blockSize_) != blockSize_) return false;
    if (count_ == 0) first_ = number;
    ++count_;
    return true;
}

u32 RestoreChunkSink::writeBlocks(u64 first, const u8* data, u32 count) {
    if (!memory_ || count == 0) return 0;
    if (count_ != 0 && first != first_ + count_) return 0;
    // With capacity_ 128 and count_ 120, an offer of 20 blocks returns 8.
    const u32 taken = std::min(count, capacity_ - count_);
    if (taken == 0) return 0;
    Mem::copy(memory_ + u64(count_) * blockSize_, data, u64(taken) * blockSize_);
    if (count_ == 0) first_ = first;
    count_ += taken;
    return taken;
}
