#pragma once
// The copier's block buffers: either separate zeroed heap buffers, or one shared PMem
// block that every device is given, buffer i starting at byte i x bytes within it.
// BufferIo moves sectors between one device and one of the buffers, through the
// device's own transfer buffer in shared mode.
#include <memory>
#include <vector>

#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/PMem.h"

class BlockBuffers {
public:
    // count buffers of bytes each; false (holding nothing) when the memory cannot be had.
    [[nodiscard]] bool allocateHeap(u32 count, u32 bytes);
    [[nodiscard]] bool allocateShared(u32 count, u32 bytes);
    void release();

    bool shared() const noexcept { return shared_ != nullptr; }
    const Ref<PMem>& sharedBlock() const noexcept { return shared_; }
    u32 bufferBytes() const noexcept { return bytes_; }
    u8* address(u32 buffer) const;
    // Byte offset of a buffer within the shared block.
    u32 offset(u32 buffer) const noexcept { return buffer * bytes_; }

private:
    u32 bytes_ = 0;
    std::vector<std::unique_ptr<u8[]>> heap_;
    Ref<PMem> shared_;
};

class BufferIo {
public:
    BufferIo(BlockDev* device, const BlockBuffers* buffers) : device_(device), buffers_(buffers) {}
    // count sectors at lba to or from buffer, starting sector at of that buffer.
    u32 read(u64 lba, u32 count, u32 buffer, u32 at) const;
    u32 write(u64 lba, u32 count, u32 buffer, u32 at) const;
    // Zeroes sectors [at, at+count) of a buffer (what stands for unreadable sectors).
    void zero(u32 buffer, u32 at, u32 count) const;
    u8* sector(u32 buffer, u32 at) const { return buffers_->address(buffer) + u64(at) * 512; }

private:
    BlockDev* device_;
    const BlockBuffers* buffers_;
};
