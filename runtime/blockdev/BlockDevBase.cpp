/*
 * Runs buffer transfers through the virtual read and write on a reference taken under the lock, so
 * setBuffer can swap buffers without waiting for a running transfer.
 */
#include "runtime/blockdev/BlockDevBase.h"

bool BlockDevBase::setBuffer(Ref<PMem> buffer) {
    std::lock_guard<std::mutex> g(bufferMutex_);
    buffer_ = std::move(buffer);
    return buffer_ != nullptr;
}

Ref<PMem> BlockDevBase::buffer() const {
    std::lock_guard<std::mutex> g(bufferMutex_);
    return buffer_;
}

u8* BlockDevBase::bufferSpan(const Ref<PMem>& b, u32 count, u32 offset) {
    // Sized by the unclipped count. In 32 bits, 0x100000 sectors of 4096 bytes would wrap to 0 and
    // seem to fit.
    const u64 bytes = u64(count) * sectorSize();
    if (!b || !b->contains(offset, bytes)) return nullptr;
    return b->address() + offset;
}

u32 BlockDevBase::readToBuffer(u64 lba, u32 count, u32 offset) {
    Ref<PMem> keep = buffer();  // the bytes stay mapped while we use them
    u8* p = bufferSpan(keep, count, offset);
    return p ? read(lba, count, p) : 0;
}

u32 BlockDevBase::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    Ref<PMem> keep = buffer();
    u8* p = bufferSpan(keep, count, offset);
    return p ? write(lba, count, p) : 0;
}
