/*
 * Maps sector numbers inside a window onto another device. create fixes the window once; transfers
 * and hints are then cut to it by BlockDev::clip and shifted by first_, and a request cut to
 * nothing ends here without reaching the inner device.
 */
#include "disk/RangeBlockDev.h"

DISK_NS_BEGIN

Ref<RangeBlockDev> RangeBlockDev::create(Ref<BlockDev> inner, u64 first, u64 last) {
    // A null inner device counts as 0 sectors, which gives an empty window.
    const u64 innerCount = inner ? inner->sectorCount() : 0;
    u64 count = 0;
    if (first >= innerCount || last < first) {
        first = last = 0;
    } else {
        // With 1000 inner sectors, 100..5000 becomes 100..999, a count of 900.
        if (last >= innerCount) last = innerCount - 1;
        count = last - first + 1;
    }
    return Ref<RangeBlockDev>(new RangeBlockDev(std::move(inner), first, last, count));
}

u32 RangeBlockDev::readToBuffer(u64 lba, u32 count, u32 offset) {
    const u32 n = BlockDev::clip(lba, count, count_);
    return n ? inner()->readToBuffer(first_ + lba, n, offset) : 0;
}

u32 RangeBlockDev::read(u64 lba, u32 count, void* dst) {
    const u32 n = BlockDev::clip(lba, count, count_);
    return n ? inner()->read(first_ + lba, n, dst) : 0;
}

void RangeBlockDev::readAhead(u64 lba, u32 count) {
    if (const u32 n = BlockDev::clip(lba, count, count_)) inner()->readAhead(first_ + lba, n);
}

u32 RangeBlockDev::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    const u32 n = BlockDev::clip(lba, count, count_);
    return n ? inner()->writeFromBuffer(first_ + lba, n, offset) : 0;
}

u32 RangeBlockDev::write(u64 lba, u32 count, const void* src) {
    const u32 n = BlockDev::clip(lba, count, count_);
    return n ? inner()->write(first_ + lba, n, src) : 0;
}

DISK_NS_END
