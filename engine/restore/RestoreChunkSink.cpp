#include "engine/restore/RestoreChunkSink.h"

bool RestoreChunkSink::writeBlock(u64 number, InStrm& in) {
    if (!memory_ || count_ == capacity_) return false;
    if (count_ != 0 && number != first_ + count_) return false;
    if (in.read(memory_ + u64(count_) * blockSize_, blockSize_) != blockSize_) return false;
    if (count_ == 0) first_ = number;
    ++count_;
    return true;
}
