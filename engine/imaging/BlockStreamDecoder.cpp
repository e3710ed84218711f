/*
 * Turns a byte stream of sync records, run counts and block data into numbered blocks for a sink.
 * write calls one step per state until the input is used up or a step says stop, and the cursor c
 * carries the progress between them. Partial records wait in header_ and a split block in block_,
 * while whole blocks go to the sink straight from the caller's memory. End and Damaged are final.
 */
#include "engine/imaging/BlockStreamDecoder.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "engine/imaging/MemStreams.h"
#include "runtime/core/Mem.h"

using namespace blockstream;

Ref<BlockStreamDecoder> BlockStreamDecoder::create(u64 blockOffset, Ref<BlockSink> sink) {
    if (!sink || sink->blockSize() == 0) return nullptr;
    return Ref<BlockStreamDecoder>(new BlockStreamDecoder(blockOffset, std::move(sink)));
}

BlockStreamDecoder::BlockStreamDecoder(u64 blockOffset, Ref<BlockSink> sink)
    : sink_(std::move(sink)), blockSize_(sink_->blockSize()), offset_(blockOffset), block_(new u8[blockSize_]()) {}

void BlockStreamDecoder::fail(const char* why) {
    Logger::line(kLogError, why);
    state_ = State::Damaged;
}

u32 BlockStreamDecoder::write(const void* data, u32 n) {
    if (state_ == State::Damaged || state_ == State::End) return 0;
    // The bytes of a held block were already counted as consumed, so the caller will not send them
    // again. It has to go out before any new data, or the blocks would change order.
    if (heldFull_ && !offerHeldBlock()) return 0;
    const u8* p = static_cast<const u8*>(data);
    u32 c = 0;
    while (c < n) {
        bool more = true;
        switch (state_) {
            case State::Sync: more = stepSync(p, n, c); break;
            case State::Count: more = stepCount(p, n, c); break;
            case State::Data: more = stepData(p, n, c); break;
            case State::End: return c;
            case State::Damaged: return 0;
        }
        if (!more) return state_ == State::Damaged ? 0 : c;
    }
    // A run that ends exactly here leaves nothing pending; note it at once.
    if (state_ == State::Data && runDone_ == runBlocks_ && blockPart_ == 0) {
        state_ = State::Count;
        gathered_ = 0;
    }
    return c;
}

bool BlockStreamDecoder::gather(const u8* p, u32 n, u32& c, u32 want) {
    const u32 k = std::min(want - gathered_, n - c);
    Mem::copy(header_ + gathered_, p + c, k);
    gathered_ += k;
    c += k;
    return gathered_ == want;
}

bool BlockStreamDecoder::stepSync(const u8* p, u32 n, u32& c) {
    if (!gather(p, n, c, kSyncBytes)) return true;
    if (!isValidSync(header_)) {
        fail("Block stream: bad sync record");
        return false;
    }
    const u64 block = le64(header_ + offsetof(SyncRecord, block));
    gathered_ = 0;
    if (block == kEndBlock) {
        state_ = State::End;
        return false;
    }
    // Sink numbers are offset + block: one that wraps around would land on a wrong block.
    if (block > kEndBlock - 1 - offset_) {
        fail("Block stream: block number out of range");
        return false;
    }
    current_ = block;
    state_ = State::Count;
    return true;
}

bool BlockStreamDecoder::stepCount(const u8* p, u32 n, u32& c) {
    if (!gather(p, n, c, kCountBytes)) return true;
    if (Mem::compare(header_, kTag, kCountBytes) == 0) {
        // Not a count: the first bytes of the next sync record.
        state_ = State::Sync;
        // gathered_ is left at kCountBytes, so stepSync adds the rest of the record behind the
        // bytes already in header_.
        return true;
    }
    const u32 count = le32(header_);
    if (count > kSyncInterval) {
        fail("Block stream: run count above the sync interval");
        return false;
    }
    // The last block of the run must stay below kEndBlock. Subtracting on this side avoids a sum
    // that could wrap.
    if (count > kEndBlock - offset_ - current_) {
        fail("Block stream: run reaches past the last block number");
        return false;
    }
    runBlocks_ = count;
    runDone_ = 0;
    gathered_ = 0;
    state_ = State::Data;
    return true;
}

bool BlockStreamDecoder::stepData(const u8* p, u32 n, u32& c) {
    // Reached after the last block of a run and also for a run count of 0; no input is consumed.
    if (runDone_ == runBlocks_) {
        state_ = State::Count;
        gathered_ = 0;
        return true;
    }
    if (blockPart_ == 0 && n - c >= blockSize_) {
        // Whole blocks of the run in the caller's bytes: straight to the sink, together.
        const u32 whole = static_cast<u32>(std::min<u64>(runBlocks_ - runDone_, (n - c) / blockSize_));
        // With 3.5 blocks of input and 8 left in the run, 3 are offered. If the sink takes 2, just
        // those count as consumed, and the caller offers the third again.
        const u32 taken = std::min(sink_->writeBlocks(offset_ + current_, p + c, whole), whole);
        c += taken * blockSize_;
        current_ += taken;
        runDone_ += taken;
        blocks_ += taken;
        return taken == whole;
    }
    const u32 k = std::min(blockSize_ - blockPart_, n - c);
    Mem::copy(block_.get() + blockPart_, p + c, k);
    blockPart_ += k;
    c += k;
    if (blockPart_ < blockSize_) return true;
    // Set before the offer, so that a refusal leaves the block held for the next write.
    heldFull_ = true;
    return offerHeldBlock();
}

// The counters move after the sink has accepted, so a repeated offer carries the same block
// number.
bool BlockStreamDecoder::offerHeldBlock() {
    reader_->set(block_.get(), blockSize_);
    if (!sink_->writeBlock(offset_ + current_, *reader_)) return false;
    heldFull_ = false;
    blockPart_ = 0;
    ++current_;
    ++runDone_;
    ++blocks_;
    return true;
}
