#pragma once
// The description of a memory buffer that the NTFS driver's file operations and the
// loopback device take by value.
#include "runtime/core/Types.h"

struct IoBuffer {
    static constexpr u32 kPlainMemory = 1;
    u32 kind = kPlainMemory;
    u32 reserved0 = 0;
    void* memory = nullptr;
    u32 reserved1[3] = {0, 0, 0};

    IoBuffer() = default;
    explicit IoBuffer(void* p) : memory(p) {}
    [[nodiscard]] u8* bytes() const noexcept { return static_cast<u8*>(memory); }
};
