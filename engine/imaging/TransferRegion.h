#pragma once
// A part of the transfer buffer that a block device was given: the byte offset that
// device transfers address, the region's size and where it is mapped.
#include "runtime/core/Types.h"

struct TransferRegion {
    u32 offset = 0;
    u32 capacity = 0;
    u8* address = nullptr;
};
