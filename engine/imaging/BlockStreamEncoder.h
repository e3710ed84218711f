#pragma once
// Produces the block stream of the blocks that an area source names on a device: a
// sync record at the start of every extent, again every 65536 blocks into it and
// wherever unreadable blocks were left out, runs of consecutive blocks in between, and
// the end record. It is an input stream that the backup pulls from.
//
// Blocks are the device's sectors; the stream numbers them from the encoder's block
// offset (stream block n is device block offset + n). A chunk (the region's size in
// blocks, or the rest of an extent) that the caller's buffer can take whole, with its
// records, is read straight into its place there; a chunk read that comes back short
// goes on through the transfer buffer region (as do chunks that do not fit), whose
// blocks are emitted from there. A read that has placed data stops before a chunk
// that no longer fits, so that the next read places it; the stream's bytes are the same
// whatever the buffers.
//
// Unreadable blocks never enter the stream: the run ends before them and the next
// good block starts with a sync record. Modes:
//   kBisect     halve a failing chunk read until every bad block is isolated, and
//               record the bad blocks;
//   kRecordBad  keep the good start of a short chunk read and record the rest as bad
//               (an error-retry pass reads those again);
//   other       neither bisect nor record.
// Bad ranges are stream block numbers, like the sync records.
//
// With EndRecord::Hold the stream stops before the end record, so that an error-retry
// pass can append the blocks it recovers to the same stream; releaseEnd lets the next
// read deliver the end record.
#include <vector>

#include "engine/imaging/RangeList.h"
#include "engine/imaging/TransferRegion.h"
#include "filesystems/FileSystem.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/io/Stream.h"

class BlockStreamEncoder : public InStrm {
public:
    static constexpr u32 kBisect = 0;
    static constexpr u32 kRecordBad = 1;
    enum class EndRecord { Emit, Hold };

    // Null without a device or source, for a sector size of 0, or a region that holds
    // no whole block.
    [[nodiscard]] static Ref<BlockStreamEncoder> create(Ref<BlockDev> device, Ref<AreaSource> source, u64 blockOffset,
                                          TransferRegion region, u32 mode, EndRecord end = EndRecord::Emit);

    // At most n bytes of the stream; 0 once it is over.
    [[nodiscard]] u32 read(void* p, u32 n) override;
    // After an EndRecord::Hold stream ran dry: the next read delivers the end record.
    void releaseEnd() noexcept { holdEnd_ = false; }

    [[nodiscard]] u64 blocksEmitted() const noexcept { return emitted_; }
    [[nodiscard]] u64 highestBlock() const noexcept { return highest_; }
    [[nodiscard]] u64 unreadableBlocks() const noexcept { return unreadable_; }
    // Blocks dealt with so far, emitted or found unreadable.
    [[nodiscard]] u64 progress() const noexcept { return emitted_ + unreadable_; }
    const RangeList& badRanges() const noexcept { return bad_; }
    [[nodiscard]] bool finished() const noexcept { return finished_; }
    [[nodiscard]] u32 blockSize() const noexcept { return blockSize_; }

private:
    BlockStreamEncoder(Ref<BlockDev> device, Ref<AreaSource> source, u64 blockOffset, TransferRegion region, u32 mode,
                       EndRecord end);
    void nextExtent();
    [[nodiscard]] bool inChunk() const noexcept;
    [[nodiscard]] u32 chunkLength() const noexcept;
    void readChunk();
    // Reads the chunk at current_ straight into out when it fits with its records;
    // a short read leaves the chunk in the region as readChunk would.
    enum class Placement { Placed, NoRoom, InRegion };
    [[nodiscard]] Placement placeChunk(u8*& out, u32& room);
    // The chunk's first device read answered r of k blocks: marks, bisects, records.
    void finishChunk(u32 k, u32 r);
    // Reads k blocks into chunk slots from slot on; marks the good ones.
    [[nodiscard]] u32 readBlocks(u32 slot, u32 k, bool bisect);
    // After a read of k blocks at slot answered r: marks them, bisects the rest.
    [[nodiscard]] u32 afterRead(u32 slot, u32 k, u32 r, bool bisect);
    void markBad(u32 slot, u32 k);
    [[nodiscard]] u32 goodRunFrom(u64 block) const noexcept;
    void emit(u8*& out, u32& room, const void* src, u32 n);
    void completeBlock();

    Ref<BlockDev> device_;
    Ref<AreaSource> source_;
    u64 offset_;
    TransferRegion region_;
    u32 mode_;
    bool holdEnd_;
    u32 blockSize_;
    u32 chunkBlocks_;
    u64 deviceBlocks_;

    bool haveExtent_ = false;
    SectorExtent extent_;
    u64 current_ = 0;
    u32 blockBytesDone_ = 0;
    u64 chunkFirst_ = ~u64(0);
    u32 chunkCount_ = 0;
    std::vector<u8> good_;  // per chunk slot: the block was read
    u32 runLeft_ = 0;       // blocks still covered by the last run record
    bool needSync_ = false; // a block was left out: the next one needs a sync record
    bool finished_ = false;
    u64 emitted_ = 0;
    u64 unreadable_ = 0;
    u64 highest_ = 0;
    RangeList bad_;
};
