#pragma once
// Consumes a block stream and hands every block, numbered from the decoder's block
// offset, to a block sink. Bytes may arrive in pieces of any size.
//
// write answers the bytes consumed: all of them normally; fewer when the end record was
// reached or the sink refused a block (the caller empties the sink and offers the rest
// again); 0 once the stream proved damaged (bad sync record, impossible run count),
// and from then on.
#include <memory>

#include "engine/imaging/BlockSink.h"
#include "engine/imaging/BlockStreamLayout.h"
#include "engine/imaging/MemStreams.h"

class BlockStreamDecoder : public OutStrm {
public:
    enum class State { Sync, Count, Data, End, Damaged };

    // Null without a sink or with a sink whose block size is 0.
    [[nodiscard]] static Ref<BlockStreamDecoder> create(u64 blockOffset, Ref<BlockSink> sink);
    [[nodiscard]] u32 write(const void* p, u32 n) override;

    State state() const noexcept { return state_; }
    [[nodiscard]] bool ended() const noexcept { return state_ == State::End; }
    [[nodiscard]] bool damaged() const noexcept { return state_ == State::Damaged; }
    [[nodiscard]] u64 blocksDecoded() const noexcept { return blocks_; }

private:
    BlockStreamDecoder(u64 blockOffset, Ref<BlockSink> sink);
    // Each step consumes from p[c..n) and answers false when write must return now.
    [[nodiscard]] bool stepSync(const u8* p, u32 n, u32& c);
    [[nodiscard]] bool stepCount(const u8* p, u32 n, u32& c);
    [[nodiscard]] bool stepData(const u8* p, u32 n, u32& c);
    [[nodiscard]] bool offerHeldBlock();
    // Collects header bytes up to want; true once they are all there.
    [[nodiscard]] bool gather(const u8* p, u32 n, u32& c, u32 want);
    void fail(const char* why);

    Ref<BlockSink> sink_;
    u32 blockSize_;
    u64 offset_;
    State state_ = State::Sync;
    u32 gathered_ = 0;      // bytes of the sync record or count gathered
    u64 runBlocks_ = 0;     // blocks of the current run
    u64 runDone_ = 0;       // blocks of the current run passed on
    u8 header_[blockstream::kSyncBytes] = {};
    std::unique_ptr<u8[]> block_;
    Ref<MemInStrm> reader_ = MemInStrm::create();  // the held block handed to the sink
    u32 blockPart_ = 0;     // bytes of a block split across writes
    bool heldFull_ = false; // a gathered block the sink refused, offered again first
    u64 current_ = ~u64(0);
    u64 blocks_ = 0;
};
