/*
 * Holds the block memory in one of two modes and hides the mode from callers of BufferIo, whose
 * read and write ask shared() and pass the device either a byte offset or a pointer. Allocation
 * first releases what was held, so the two modes are not in use together, and a failed one leaves
 * bytes_ at 0.
 */
#include "fanvor/BlockBuffers.h"

#include <new>

#include "runtime/core/Mem.h"

bool BlockBuffers::allocateHeap(u32 count, u32 bytes) {
    release();
    for (u32 i = 0; i < count; ++i) {
        // nothrow turns a lack of memory into null, and the trailing () zeroes the bytes.
        std::unique_ptr<u8[]> b(new (std::nothrow) u8[bytes]());
        if (!b) {
            release();
            return false;
        }
        heap_.push_back(std::move(b));
    }
    bytes_ = bytes;
    return true;
}

bool BlockBuffers::allocateShared(u32 count, u32 bytes) {
    release();
    // Widened before multiplying: 2 buffers of 0x80000000 bytes would wrap to 0 in 32 bits.
    shared_ = PMem::create(u64(count) * bytes);
    if (!shared_) return false;
    bytes_ = bytes;
    return true;
}

void BlockBuffers::release() {
    heap_.clear();
    shared_.reset();
    bytes_ = 0;
}

u8* BlockBuffers::address(u32 buffer) const {
    if (shared_) return shared_->address() + offset(buffer);
    if (buffer >= heap_.size()) fatalInvariant("BlockBuffers: buffer index past the end");
    return heap_[buffer].get();
}

u32 BufferIo::read(u64 lba, u32 count, u32 buffer, u32 at) const {
    if (buffers_->shared()) return device_->readToBuffer(lba, count, buffers_->offset(buffer) + at * 512);
    return device_->read(lba, count, sector(buffer, at));
}

u32 BufferIo::write(u64 lba, u32 count, u32 buffer, u32 at) const {
    if (buffers_->shared()) return device_->writeFromBuffer(lba, count, buffers_->offset(buffer) + at * 512);
    return device_->write(lba, count, sector(buffer, at));
}

void BufferIo::zero(u32 buffer, u32 at, u32 count) const { Mem::fill(sector(buffer, at), 0, size_t(count) * 512); }
