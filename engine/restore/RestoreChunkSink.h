#pragma once
// Gathers decoded blocks into one half of the transfer buffer as a run of consecutive
// block numbers: it refuses a block when the half is full or the block does not follow
// the run, so that the caller writes the run out and offers the block again.
#include "engine/imaging/BlockSink.h"

class RestoreChunkSink : public BlockSink {
public:
    [[nodiscard]] static Ref<RestoreChunkSink> create(u32 blockSize) { return Ref<RestoreChunkSink>(new RestoreChunkSink(blockSize)); }

    // Starts an empty run in memory of capacity blocks.
    void bind(u8* memory, u32 capacity) noexcept {
        memory_ = memory;
        capacity_ = capacity;
        count_ = 0;
    }
    [[nodiscard]] bool writeBlock(u64 number, InStrm& in) override;
    [[nodiscard]] u32 writeBlocks(u64 first, const u8* data, u32 count) override;
    [[nodiscard]] u32 blockSize() override { return blockSize_; }

    [[nodiscard]] u64 first() const noexcept { return first_; }
    [[nodiscard]] u32 count() const noexcept { return count_; }
    [[nodiscard]] bool full() const noexcept { return count_ == capacity_; }

private:
    explicit RestoreChunkSink(u32 blockSize) : blockSize_(blockSize) {}
    u32 blockSize_;
    u8* memory_ = nullptr;
    u32 capacity_ = 0;
    u32 count_ = 0;
    u64 first_ = 0;
};
