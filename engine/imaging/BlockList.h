#pragma once
// A fixed batch of numbered blocks in one buffer. The block-stream decoder fills it
// (as its sink); the restore then takes the blocks back as runs of consecutive numbers,
// each run contiguous in the buffer, so it goes to the device in one request.
#include <memory>
#include <vector>

#include "engine/imaging/BlockSink.h"
#include "engine/imaging/MemStreams.h"

class BlockList : public BlockSink {
public:
    // An owned buffer of totalBytes; totalBytes / blockSize entries. Null for a block
    // size of 0 or a buffer too small for one block.
    [[nodiscard]] static Ref<BlockList> create(u32 totalBytes, u32 blockSize);
    // Over the caller's buffer, which must outlive the list.
    [[nodiscard]] static Ref<BlockList> create(void* buffer, u32 totalBytes, u32 blockSize);

    [[nodiscard]] bool writeBlock(u64 number, InStrm& in) override;
    [[nodiscard]] u32 blockSize() override { return blockSize_; }

    // The next filled block as a memory stream over its bytes.
    [[nodiscard]] bool nextBlock(MemInStrm& block, u64& number);
    // The next run: the first block's bytes, its number and how many consecutive
    // numbers follow in the filled entries.
    [[nodiscard]] bool nextRun(u8*& data, u64& first, u32& count);
    // Empties the list: both cursors back to the first entry.
    void rewind() noexcept { fill_ = 0; next_ = 0; }

    [[nodiscard]] u32 capacity() const noexcept { return static_cast<u32>(entries_.size()); }
    [[nodiscard]] u32 filled() const noexcept { return fill_; }
    [[nodiscard]] bool full() const noexcept { return fill_ == entries_.size(); }

private:
    struct Entry {
        u64 number;
        u8* data;
    };
    BlockList(u8* buffer, u32 totalBytes, u32 blockSize);

    std::unique_ptr<u8[]> owned_;
    u32 blockSize_;
    std::vector<Entry> entries_;
    u32 fill_ = 0;
    u32 next_ = 0;
};
