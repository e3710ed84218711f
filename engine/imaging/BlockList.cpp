/*
 * Stores numbered blocks in equal slots of one buffer. writeBlock fills the slots from the front,
 * and nextBlock or nextRun hand them out in the same order through a second cursor that both
 * share. They return pointers into the buffer, so a caller must be done with them before it
 * rewinds and refills the list.
 */
#include "engine/imaging/BlockList.h"

Ref<BlockList> BlockList::create(u32 totalBytes, u32 blockSize) {
    if (blockSize == 0 || totalBytes < blockSize) return nullptr;
    std::unique_ptr<u8[]> buffer(new u8[totalBytes]());
    Ref<BlockList> list(new BlockList(buffer.get(), totalBytes, blockSize));
    list->owned_ = std::move(buffer);
    return list;
}

Ref<BlockList> BlockList::create(void* buffer, u32 totalBytes, u32 blockSize) {
    if (!buffer || blockSize == 0 || totalBytes < blockSize) return nullptr;
    return Ref<BlockList>(new BlockList(static_cast<u8*>(buffer), totalBytes, blockSize));
}

BlockList::BlockList(u8* buffer, u32 totalBytes, u32 blockSize) : blockSize_(blockSize) {
    // Bytes behind the last whole block stay unused: 10000 bytes with blocks of 4096 give 2
    // entries.
    const u32 n = totalBytes / blockSize;
    entries_.reserve(n);
    for (u32 i = 0; i < n; ++i) entries_.push_back({0, buffer + u64(i) * blockSize});
}

bool BlockList::writeBlock(u64 number, InStrm& in) {
    if (full()) return false;
    Entry& e = entries_[fill_];
    // A block read short would carry the previous block's bytes as data: refuse it.
    u32 got = 0;
    while (got < blockSize_) {
        const u32 r = in.read(e.data + got, blockSize_ - got);
        if (r == 0) return false;
        got += r;
    }
    e.number = number;
    ++fill_;
    return true;
}

bool BlockList::nextBlock(MemInStrm& block, u64& number) {
    if (next_ >= fill_) return false;
    const Entry& e = entries_[next_++];
    block.set(e.data, blockSize_);
    number = e.number;
    return true;
}

bool BlockList::nextRun(u8*& data, u64& first, u32& count) {
    if (next_ >= fill_) return false;
    const Entry& e = entries_[next_++];
    data = e.data;
    first = e.number;
    count = 1;
    // Entries numbered 7, 8, 9, 12 give a run of 3 from 7, then a run of 1 from 12.
    while (next_ < fill_ && entries_[next_].number == entries_[next_ - 1].number + 1) {
        ++next_;
        ++count;
    }
    return true;
}
