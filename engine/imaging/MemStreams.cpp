/*
 * Moves bytes through cursors over fixed memory. Reads and writes are cut to what is left, so the
 * position stays within the buffer and the unsigned subtractions cannot wrap. A null buffer gets
 * size 0.
 */
#include "engine/imaging/MemStreams.h"

#include <algorithm>

#include "runtime/core/Mem.h"

Ref<MemOutStrm> MemOutStrm::create() { return Ref<MemOutStrm>(new MemOutStrm); }

Ref<MemOutStrm> MemOutStrm::create(u32 capacity) {
    Ref<MemOutStrm> s(new MemOutStrm);
    if (capacity) {
        s->data_ = new u8[capacity]();
        s->capacity_ = capacity;
        s->owned_ = true;
    }
    return s;
}

MemOutStrm::~MemOutStrm() { freeOwned(); }

void MemOutStrm::freeOwned() noexcept {
    if (owned_) delete[] data_;
    owned_ = false;
    data_ = nullptr;
    capacity_ = 0;
}

u32 MemOutStrm::write(const void* p, u32 n) {
    // With capacity 10 and position 8, a write of 5 bytes takes 2.
    const u32 k = std::min(n, capacity_ - position_);
    Mem::copy(data_ + position_, p, k);
    position_ += k;
    return k;
}

// The caller's buffer is borrowed: owned_ stays false, so the destructor leaves it alone, and it
// must outlive its use here.
void MemOutStrm::setBuffer(void* data, u32 capacity) {
    freeOwned();
    data_ = static_cast<u8*>(data);
    capacity_ = data ? capacity : 0;
    position_ = 0;
}

Ref<MemInStrm> MemInStrm::create() { return Ref<MemInStrm>(new MemInStrm); }

Ref<MemInStrm> MemInStrm::create(const void* data, u32 size) {
    Ref<MemInStrm> s(new MemInStrm);
    s->set(data, size);
    return s;
}

void MemInStrm::set(const void* data, u32 size) noexcept {
    data_ = static_cast<const u8*>(data);
    size_ = data ? size : 0;
    position_ = 0;
}

u32 MemInStrm::read(void* p, u32 n) {
    const u32 k = std::min(n, remaining());
    Mem::copy(p, data_ + position_, k);
    position_ += k;
    return k;
}
