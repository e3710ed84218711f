/*
 * Keeps one run of consecutive sectors in memory and serves small reads and writes from it. A read
 * miss loads the window from the missing sector on; writes load nothing, extend the window sector
 * by sector and record the span they touched. That span reaches the inner device through flush,
 * which must succeed before the window moves. Window positions count from this device's sector 0,
 * so start_ is added on each transfer with the inner device.
 */
#include "engine/BufferedBlockDevice.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "runtime/core/Mem.h"

BufferedBlockDevice::BufferedBlockDevice(Ref<BlockDev> device, bool writable, u64 start, Ref<BlockBuffer> buffer)
    : IdentityForwarder(std::move(device)), writable_(writable), start_(start == kAll ? 0 : start), cache_(std::move(buffer)),
      sectorSize_(inner_->sectorSize()) {
    // A sector size of 0 gives capacity 0, with which nothing bypasses the window and reads and
    // writes move no sectors.
    const u64 sectors = sectorSize_ ? cache_->size() / sectorSize_ : 0;
    capacity_ = sectors < 0xFFFFFFFFull ? u32(sectors) : 0xFFFFFFFFu;
}

Ref<BufferedBlockDevice> BufferedBlockDevice::create(Ref<BlockDev> device, bool writable, u64 start,
                                                     Ref<BlockBuffer> buffer) {
    if (!device || !buffer) return nullptr;
    return Creation::make<BufferedBlockDevice>(std::move(device), writable, start, std::move(buffer));
}

BufferedBlockDevice::~BufferedBlockDevice() {
    if (!flush()) Logger::line(kLogError, "BufferedBlockDevice: cached sectors lost at ", first_ + start_);
}

u64 BufferedBlockDevice::sectorCount() {
    const u64 total = inner_->sectorCount();
    return start_ < total ? total - start_ : 0;
}

u32 BufferedBlockDevice::maxTransfer() {
    const u64 total = inner_->sectorCount();
    return total < 0xFFFFFFFFull ? u32(total) : 0xFFFFFFFFu;
}

bool BufferedBlockDevice::flush() {
    if (!dirty_) return true;
    // Only the span the writes touched: a window filled by a read and changed in a few
    // sectors (a FAT block) writes those back, not the whole window.
    const u32 n = dirtyEnd_ - dirtyFirst_;
    if (inner_->write(first_ + start_ + dirtyFirst_, n, windowSector(first_ + dirtyFirst_)) != n) return false;
    dirty_ = false;
    return true;
}

void BufferedBlockDevice::markDirty(u64 sector) {
    // With first_ 100, writing 105 and then 102 gives the span 2 to 6, so flush writes four
    // sectors; 103 and 104 can go along because the window has no gaps.
    const u32 at = u32(sector - first_);
    dirtyFirst_ = dirty_ ? std::min(dirtyFirst_, at) : at;
    dirtyEnd_ = dirty_ ? std::max(dirtyEnd_, at + 1) : at + 1;
    dirty_ = true;
}

bool BufferedBlockDevice::fill(u64 sector) {
    // The read below overwrites the buffer, so unwritten sectors have to leave it first. A short
    // read just leaves a smaller window.
    if (!flush()) return false;
    first_ = sector;
    count_ = capacity_ ? inner_->read(sector + start_, capacity_, cache_->address()) : 0;
    return count_ != 0;
}

bool BufferedBlockDevice::overlapsWindow(u64 lba, u32 count) const {
    // Both ranges are half-open: a window of 8 sectors at 100 overlaps a transfer at 107 but not
    // one at 108.
    return count_ != 0 && lba < first_ + count_ && first_ < lba + count;
}

u32 BufferedBlockDevice::read(u64 lba, u32 count, void* dst) {
    if (lba + count < lba) return 0;
    if (bypasses(count)) {
        // What the window holds unwritten must be on the device before it is read there.
        if (overlapsWindow(lba, count) && !flush()) return 0;
        return inner_->read(lba + start_, BlockDev::clip(lba, count, sectorCount()), dst);
    }
    u8* out = static_cast<u8*>(dst);
    for (u32 i = 0; i < count; ++i) {
        const u64 j = lba + i;
        // When the fill fails, the sectors already copied are the answer.
        if (!inWindow(j) && !fill(j)) return i;
        Mem::copy(out + u64(i) * sectorSize_, windowSector(j), sectorSize_);
    }
    return count;
}

u32 BufferedBlockDevice::write(u64 lba, u32 count, const void* src) {
    if (!writable_ || lba + count < lba) return 0;
    count = BlockDev::clip(lba, count, sectorCount());
    if (bypasses(count)) {
        // The window's overlapping part goes first, then stops being cached, so the
        // device ends with the newer data and the window never answers stale sectors.
        if (overlapsWindow(lba, count)) {
            if (!flush()) return 0;
            count_ = 0;
        }
        return inner_->write(lba + start_, count, src);
    }
    const u8* in = static_cast<const u8*>(src);
    for (u32 i = 0; i < count; ++i) {
        const u64 j = lba + i;
        // A sector may overwrite the window or be appended right behind it. With first_ 100,
        // count_ 3 and capacity_ 8, 103 is appended, while 104 would leave a gap and starts a new
        // window.
        const bool continues = j >= first_ && j - first_ <= count_ && j - first_ < capacity_;
        if (!continues) {
            if (!flush() || capacity_ == 0) return i;
            first_ = j;
            count_ = 0;
        }
        Mem::copy(windowSector(j), in + u64(i) * sectorSize_, sectorSize_);
        const u64 reach = j - first_ + 1;
        if (reach > count_) count_ = u32(reach);
        markDirty(j);
    }
    return count;
}

u8* BufferedBlockDevice::userSpan(u32 count, u32 offset) {
    // Widened before multiplying, so a large count cannot wrap to a small size that passes the
    // bounds check.
    const u64 bytes = u64(count) * sectorSize_;
    if (!userBuffer_ || !userBuffer_->contains(offset, bytes)) return nullptr;
    return userBuffer_->address() + offset;
}

u32 BufferedBlockDevice::readToBuffer(u64 lba, u32 count, u32 offset) {
    u8* p = userSpan(count, offset);
    return p ? read(lba, count, p) : 0;
}

u32 BufferedBlockDevice::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    u8* p = userSpan(count, offset);
    return p ? write(lba, count, p) : 0;
}

bool BufferedBlockDevice::setBuffer(Ref<PMem> buffer) {
    userBuffer_ = std::move(buffer);
    return true;
}
