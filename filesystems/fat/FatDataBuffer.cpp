/*
 * Moves byte ranges between callers and a block device through one sliding window whose slots
 * carry a loaded and a dirty flag. read and write cut a request into pieces: a run of whole
 * sectors at least as long as the window goes straight to the device, anything else passes sector
 * by sector through cover and the slot it yields. The window moves only after flush has succeeded,
 * so unsaved sectors keep their place when the device fails. No lock is taken here; callers must
 * serialise their calls.
 */
#include "filesystems/fat/FatDataBuffer.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "runtime/core/Mem.h"

// With 512-byte sectors the window has 128 slots; a sector larger than the window still gets one
// slot.
FatDataBuffer::FatDataBuffer(Ref<BlockDev> device, u64 limitSectors)
    : device_(std::move(device)),
      sectorSize_(device_->sectorSize()),
      slots_(std::max<u32>(1, kWindowBytes / sectorSize_)),
      limit_(limitSectors),
      buffer_(size_t(slots_) * sectorSize_),
      loaded_(slots_, 0),
      dirty_(slots_, 0) {}

FatDataBuffer::~FatDataBuffer() { (void)flush(); }  // a failed write is logged there

// Adjacent dirty slots go out as one write: dirty slots 3, 4, 5 and 9 make two. A failed run does
// not stop the later ones from being tried.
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
        // Only the sectors the device took become clean; the min keeps an oversized answer from
        // clearing flags beyond the run.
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
    // The dirty flags need no reset, since the successful flush has cleared them.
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

// Both ranges are half open: a window of 128 slots at sector 100 ends before 228, so a request
// starting at 228 does not overlap.
bool FatDataBuffer::overlaps(u64 sector, u32 n) const noexcept {
    return start_ != ~u64(0) && sector < start_ + slots_ && start_ < sector + n;
}

// An unaligned start gives 0 and so goes through the window. With 512-byte sectors, 1300 bytes at
// offset 1024 give 2, and the last 276 bytes are left for a later piece.
u32 FatDataBuffer::wholeSectors(u64 byteOffset, u32 count) const noexcept {
    if (byteOffset % sectorSize_ != 0) return 0;
    const u64 sector = byteOffset / sectorSize_;
    const u64 inVolume = sector < limit_ ? limit_ - sector : 0;
    return u32(std::min<u64>(count / sectorSize_, inVolume));
}

u32 FatDataBuffer::readDirect(u64 sector, u32 n, u8* dst) {
    // Sectors written into the window but not yet to the device are the newer ones.
    if (overlaps(sector, n) && !flush()) return 0;
    return std::min(device_->read(sector, n, dst), n);
}

bool FatDataBuffer::writeDirect(u64 sector, u32 n, const u8* src) {
    if (overlaps(sector, n)) {
        // Written back first, then dropped, so the window never answers the older data.
        if (!flush()) return false;
        // The old loaded flags may stay: without a start, the next cover moves the window and
        // clears them.
        start_ = ~u64(0);
    }
    if (device_->write(sector, n, src) == n) return true;
    Logger::line(kLogError, "Unable to write data sectors at ", sector);
    return false;
}

bool FatDataBuffer::readPiece(u64 byteOffset, u8* dst, u32 piece) {
    const u64 sector = byteOffset / sectorSize_;
    if (!cover(sector)) return false;
    const u32 slot = u32(sector - start_);
    if (!loaded_[slot] && !load(slot)) return false;
    Mem::copy(dst, slotBytes(slot) + byteOffset % sectorSize_, piece);
    return true;
}

bool FatDataBuffer::writePiece(u64 byteOffset, const u8* src, u32 piece, bool tailFree) {
    const u64 sector = byteOffset / sectorSize_;
    const u32 inSector = u32(byteOffset % sectorSize_);
    if (!cover(sector)) return false;
    const u32 slot = u32(sector - start_);
    if (piece != sectorSize_ && !loaded_[slot]) {
        // With 512-byte sectors, 100 bytes at a sector's start zero the 412 behind them, so no
        // leftovers of another sector reach the device.
        if (tailFree && inSector == 0) Mem::fill(slotBytes(slot) + piece, 0, sectorSize_ - piece);
        else if (!load(slot)) return false;
    }
    Mem::copy(slotBytes(slot) + inSector, src, piece);
    loaded_[slot] = 1;
    dirty_[slot] = 1;
    return true;
}

bool FatDataBuffer::read(u64 byteOffset, void* dst, u32 count) {
    u8* out = static_cast<u8*>(dst);
    while (count) {
        u32 bytes = 0;
        const u32 whole = wholeSectors(byteOffset, count);
        // A short direct read leaves the rest to the window, which finds the failing sector.
        if (direct(whole)) bytes = readDirect(byteOffset / sectorSize_, whole, out) * sectorSize_;
        // Zero means either too few whole sectors or a direct read that moved nothing; both go on
        // with one piece that ends at the sector's boundary.
        if (bytes == 0) {
            bytes = std::min(count, sectorSize_ - u32(byteOffset % sectorSize_));
            if (!readPiece(byteOffset, out, bytes)) return false;
        }
        out += bytes;
        byteOffset += bytes;
        count -= bytes;
    }
    return true;
}

bool FatDataBuffer::write(u64 byteOffset, const void* src, u32 count, bool tailFree) {
    const u8* in = static_cast<const u8*>(src);
    while (count) {
        u32 bytes = wholeSectors(byteOffset, count);
        if (direct(bytes)) {
            if (!writeDirect(byteOffset / sectorSize_, bytes, in)) return false;
            bytes *= sectorSize_;
        } else {
            bytes = std::min(count, sectorSize_ - u32(byteOffset % sectorSize_));
            // The free tail belongs to the request's end, so only the piece that finishes the
            // request may use it.
            if (!writePiece(byteOffset, in, bytes, tailFree && bytes == count)) return false;
        }
        in += bytes;
        byteOffset += bytes;
        count -= bytes;
    }
    return true;
}
