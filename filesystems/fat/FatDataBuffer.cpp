#include "filesystems/fat/FatDataBuffer.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "runtime/core/Mem.h"

FatDataBuffer::FatDataBuffer(Ref<BlockDev> device, u64 limitSectors)
    : device_(std::move(device)),
      sectorSize_(device_->sectorSize()),
      slots_(std::max<u32>(1, kWindowBytes / sectorSize_)),
      limit_(limitSectors),
      buffer_(size_t(slots_) * sectorSize_),
      loaded_(slots_, 0),
      dirty_(slots_, 0) {}

FatDataBuffer::~FatDataBuffer() { (void)flush(); }  // a failed write is logged there

bool FatDataBuffer::flush() {
    if (start_ == ~u64(0)) return true;
    bool ok = true;
    u32 i = 0;
    while (i < slots_) {
        if (!dirty_[i]) {
            ++i;
            continue;
        }
        u32 j = i;
        while (j < slots_ && dirty_[j]) ++j;
        const u32 n = j - i;
        const u32 done = device_->write(start_ + i, n, slotBytes(i));
        for (u32 k = i; k < i + std::min(done, n); ++k) dirty_[k] = 0;
        if (done != n) {
            Logger::line(kLogError, "Unable to write data sectors at ", start_ + i);
            ok = false;
        }
        i = j;
    }
    return ok;
}

bool FatDataBuffer::cover(u64 sector) {
    if (sector >= limit_) {
        Logger::line(kLogError, "Data access outside the volume: ", sector);
        return false;
    }
    if (start_ != ~u64(0) && sector >= start_ && sector < start_ + slots_) return true;
    if (!flush()) return false;
    start_ = sector;
    std::fill(loaded_.begin(), loaded_.end(), 0);
    return true;
}

bool FatDataBuffer::load(u32 slot) {
    // Read ahead over the following sectors that hold nothing yet, within the volume.
    u32 end = slot;
    while (end < slots_ && !loaded_[end] && !dirty_[end] && start_ + end < limit_) ++end;
    const u32 n = end - slot;
    const u32 got = device_->read(start_ + slot, n, slotBytes(slot));
    if (got == 0 || got > n) {
        Logger::line(kLogError, "Unable to read data sectors at ", start_ + slot);
        return false;
    }
    // A short answer (an unreadable sector further on) still serves the sectors it moved;
    // the rest are read again when they are wanted.
    for (u32 k = slot; k < slot + got; ++k) loaded_[k] = 1;
    return true;
}

bool FatDataBuffer::read(u64 byteOffset, void* dst, u32 count) {
    u8* out = static_cast<u8*>(dst);
    while (count) {
        const u64 sector = byteOffset / sectorSize_;
        const u32 inSector = u32(byteOffset % sectorSize_);
        const u32 piece = std::min(count, sectorSize_ - inSector);
        if (!cover(sector)) return false;
        const u32 slot = u32(sector - start_);
        if (!loaded_[slot] && !load(slot)) return false;
        Mem::copy(out, slotBytes(slot) + inSector, piece);
        out += piece;
        byteOffset += piece;
        count -= piece;
    }
    return true;
}

bool FatDataBuffer::write(u64 byteOffset, const void* src, u32 count) {
    const u8* in = static_cast<const u8*>(src);
    while (count) {
        const u64 sector = byteOffset / sectorSize_;
        const u32 inSector = u32(byteOffset % sectorSize_);
        const u32 piece = std::min(count, sectorSize_ - inSector);
        if (!cover(sector)) return false;
        const u32 slot = u32(sector - start_);
        const bool whole = piece == sectorSize_;
        if (!whole && !loaded_[slot] && !load(slot)) return false;
        Mem::copy(slotBytes(slot) + inSector, in, piece);
        loaded_[slot] = 1;
        dirty_[slot] = 1;
        in += piece;
        byteOffset += piece;
        count -= piece;
    }
    return true;
}
