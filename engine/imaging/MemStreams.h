#pragma once
// Streams over plain memory: a bounded output buffer and a read cursor over bytes.
#include "runtime/io/Stream.h"

// Writes into a buffer of fixed capacity; a write takes what still fits.
class MemOutStrm : public OutStrm {
public:
    // No buffer (capacity 0).
    [[nodiscard]] static Ref<MemOutStrm> create();
    // An owned, zeroed buffer of capacity bytes.
    [[nodiscard]] static Ref<MemOutStrm> create(u32 capacity);
    ~MemOutStrm() override;

    [[nodiscard]] u32 write(const void* p, u32 n) override;
    // Frees an owned buffer, then writes into the caller's buffer from position 0.
    void setBuffer(void* data, u32 capacity);
    void rewind() noexcept { position_ = 0; }
    // Counts n bytes that the caller put at data() + position() itself.
    void advance(u32 n) noexcept { position_ += n < room() ? n : room(); }
    [[nodiscard]] u32 room() const noexcept { return capacity_ - position_; }

    [[nodiscard]] u8* data() const noexcept { return data_; }
    [[nodiscard]] u32 capacity() const noexcept { return capacity_; }
    [[nodiscard]] u32 position() const noexcept { return position_; }

private:
    MemOutStrm() = default;
    void freeOwned() noexcept;

    u8* data_ = nullptr;
    u32 capacity_ = 0;
    u32 position_ = 0;
    bool owned_ = false;
};

// Reads bytes that someone else keeps alive.
class MemInStrm : public InStrm {
public:
    [[nodiscard]] static Ref<MemInStrm> create();
    [[nodiscard]] static Ref<MemInStrm> create(const void* data, u32 size);

    [[nodiscard]] u32 read(void* p, u32 n) override;
    // Reads data from the start again.
    void set(const void* data, u32 size) noexcept;

    [[nodiscard]] const u8* data() const noexcept { return data_; }
    [[nodiscard]] u32 size() const noexcept { return size_; }
    [[nodiscard]] u32 position() const noexcept { return position_; }
    [[nodiscard]] u32 remaining() const noexcept { return size_ - position_; }
    // The unread bytes, and skipping them without a copy.
    [[nodiscard]] const u8* current() const noexcept { return data_ + position_; }
    void skip(u32 n) noexcept { position_ += n < remaining() ? n : remaining(); }

private:
    MemInStrm() = default;
    const u8* data_ = nullptr;
    u32 size_ = 0;
    u32 position_ = 0;
};
