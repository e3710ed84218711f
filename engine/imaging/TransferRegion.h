#pragma once
// A part of the transfer buffer that a block device was given: the byte offset that
// device transfers address, the region's size and where it is mapped.
#include "runtime/core/PMem.h"

struct TransferRegion {
    u32 offset = 0;
    u32 capacity = 0;
    u8* address = nullptr;

    // All of a buffer that a device was given (a transfer-buffer slice addresses its
    // own bytes from offset 0).
    static TransferRegion of(const Ref<PMem>& buffer) noexcept {
        if (!buffer) return {};
        const u64 size = buffer->size();
        return {0, static_cast<u32>(size < 0xFFFFFFFFull ? size : 0xFFFFFFFFull), buffer->address()};
    }
};
