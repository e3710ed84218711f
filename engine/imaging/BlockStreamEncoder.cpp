/*
 * Produces a block stream from the used extents of a device, on demand through read. Where a whole
 * chunk fits, placeChunk reads the device straight into the caller's buffer with gaps left for the
 * records. Otherwise, or when blocks turn out unreadable, the chunk goes through the transfer
 * region, and read copies it out block by block, skipping bad ones. current_ and the extent are
 * relative to offset_, which is added for device access, while the sync records carry the relative
 * numbers.
 */
#include "engine/imaging/BlockStreamEncoder.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "engine/imaging/BlockStreamLayout.h"
#include "runtime/core/Mem.h"

using namespace blockstream;

Ref<BlockStreamEncoder> BlockStreamEncoder::create(Ref<BlockDev> device, Ref<AreaSource> source, u64 blockOffset,
                                                   TransferRegion region, u32 mode, EndRecord end) {
    if (!device || !source || !region.address) return nullptr;
    const u32 bs = device->sectorSize();
    // The region must hold at least one block, or chunks would have length 0 and read could not
    // advance.
    if (bs == 0 || region.capacity / bs == 0) return nullptr;
    return Ref<BlockStreamEncoder>(
        new BlockStreamEncoder(std::move(device), std::move(source), blockOffset, region, mode, end));
}

BlockStreamEncoder::BlockStreamEncoder(Ref<BlockDev> device, Ref<AreaSource> source, u64 blockOffset,
                                       TransferRegion region, u32 mode, EndRecord end)
    : device_(std::move(device)),
      source_(std::move(source)),
      offset_(blockOffset),
      region_(region),
      mode_(mode),
      holdEnd_(end == EndRecord::Hold),
      blockSize_(device_->sectorSize()),
      chunkBlocks_(region.capacity / blockSize_),
      deviceBlocks_(device_->sectorCount()),
      good_(chunkBlocks_, 0) {}

// Moves to the next extent that has a readable block number, or leaves haveExtent_ false when the
// source has no more.
void BlockStreamEncoder::nextExtent() {
    haveExtent_ = false;
    SectorExtent e;
    while (source_->nextUsedExtent(&e)) {
        if (e.isNone()) break;
        if (e.first > e.last) {
            Logger::stream(kLogWarning)->print("Block stream: reversed extent skipped: ").print(e.first).print('-').print(e.last).eol();
            continue;
        }
        // Blocks that lie past the device's end cannot be read: they count as unreadable.
        const u64 room = offset_ < deviceBlocks_ ? deviceBlocks_ - offset_ : 0;
        if (e.first >= room) {
            Logger::stream(kLogWarning)->print("Block stream: extent past the device end: ").print(e.first).print('-').print(e.last).eol();
            unreadable_ += e.last - e.first + 1;
            continue;
        }
        // With room 50, the extent 40-59 is cut to 40-49 and 10 blocks count as unreadable.
        if (e.last >= room) {
            Logger::stream(kLogWarning)->print("Block stream: extent cut at the device end: ").print(e.first).print('-').print(e.last).eol();
            unreadable_ += e.last - room + 1;
            e.last = room - 1;
        }
        extent_ = e;
        current_ = e.first;
        blockBytesDone_ = 0;
        haveExtent_ = true;
        return;
    }
}

bool BlockStreamEncoder::inChunk() const noexcept {
    return chunkFirst_ != ~u64(0) && current_ >= chunkFirst_ && current_ - chunkFirst_ < chunkCount_;
}

// A chunk stops at the end of its extent, so it does not mix blocks of two extents.
u32 BlockStreamEncoder::chunkLength() const noexcept {
    return static_cast<u32>(std::min<u64>(chunkBlocks_, extent_.last - current_ + 1));
}

void BlockStreamEncoder::readChunk() {
    const u32 k = chunkLength();
    std::fill(good_.begin(), good_.end(), 0);
    // Set before the read is evaluated, because the halving in readBlocks finds its device
    // position from chunkFirst_.
    chunkFirst_ = current_;
    chunkCount_ = k;
    const u32 r = std::min(device_->readToBuffer(offset_ + chunkFirst_, k, region_.offset), k);
    finishChunk(k, r);
}

// k blocks were asked for and the first r came back. Without bisecting, all behind r count as
// unreadable: k = 8 and r = 3 gives 5. Just two of the modes also record the bad ranges, in extent
// numbers without offset_.
void BlockStreamEncoder::finishChunk(u32 k, u32 r) {
    const u32 got = afterRead(0, k, r, mode_ == kBisect);
    runLeft_ = 0;
    if (got == k) return;
    unreadable_ += k - got;
    if (mode_ != kBisect && mode_ != kRecordBad) return;
    for (u32 i = 0; i < k;) {
        if (good_[i]) {
            ++i;
            continue;
        }
        u32 j = i;
        while (j + 1 < k && !good_[j + 1]) ++j;
        bad_.insert(current_ + i, current_ + j);
        i = j + 1;
    }
}

// Returns NoRoom before touching the device or the state, so the caller can still choose another
// way. InRegion means that the chunk now lies in the region and out has not moved.
BlockStreamEncoder::Placement BlockStreamEncoder::placeChunk(u8*& out, u32& room) {
    // The records an all-readable chunk gets: a sync record where the stream needs one,
    // the run's count, and a second sync record and count where it meets a sync point.
    const u32 k = chunkLength();
    const u64 distance = (current_ - extent_.first) % kSyncInterval;
    const bool syncFirst = distance == 0 || needSync_;
    // With 10 blocks left before the sync point and k = 16, front is 10 and the other 6 go behind
    // a second sync record and count.
    const u32 front = static_cast<u32>(std::min<u64>(kSyncInterval - distance, k));
    const u32 head = (syncFirst ? kSyncBytes : 0) + kCountBytes;
    const u32 middle = front < k ? kSyncBytes + kCountBytes : 0;
    const u64 bytes = u64(k) * blockSize_;
    if (head + middle + bytes > room) return Placement::NoRoom;
    u8* frontData = out + head;
    u8* backData = frontData + u64(front) * blockSize_ + middle;
    const u64 block = offset_ + current_;
    u32 r = std::min(device_->read(block, front, frontData), front);
    // The second read waits for the first to come back whole, so r is the length of an unbroken
    // good start.
    if (r == front && front < k) r += std::min(device_->read(block + front, k - front, backData), k - front);
    if (r < k) {
        // Unreadable blocks among them: the chunk goes on as a region read would.
        std::fill(good_.begin(), good_.end(), 0);
        chunkFirst_ = current_;
        chunkCount_ = k;
        // The good start was read into the caller's buffer, but the slow path copies from the
        // region, so it is moved there in the positions it would have had.
        Mem::copy(region_.address, frontData, u64(std::min(r, front)) * blockSize_);
        if (r > front) Mem::copy(region_.address + u64(front) * blockSize_, backData, u64(r - front) * blockSize_);
        finishChunk(k, r);
        return Placement::InRegion;
    }
    SyncRecord sync;
    if (syncFirst) {
        makeSync(sync, current_);
        Mem::copy(out, &sync, kSyncBytes);
    }
    putLe32(frontData - kCountBytes, front);
    if (middle) {
        makeSync(sync, current_ + front);
        Mem::copy(backData - middle, &sync, kSyncBytes);
        putLe32(backData - kCountBytes, k - front);
    }
    out += head + middle + bytes;
    room -= static_cast<u32>(head + middle + bytes);
    needSync_ = false;
    runLeft_ = 0;
    chunkFirst_ = ~u64(0);  // the region holds none of it
    emitted_ += k;
    highest_ = std::max(highest_, current_ + k - 1);
    // Decided before current_ moves, since nextExtent replaces both the extent and current_.
    const bool extentDone = current_ + k - 1 == extent_.last;
    current_ += k;
    if (extentDone) nextExtent();
    return Placement::Placed;
}

u32 BlockStreamEncoder::readBlocks(u32 slot, u32 k, bool bisect) {
    if (k == 0) return 0;
    const u64 block = offset_ + chunkFirst_ + slot;
    const u32 r = std::min(device_->readToBuffer(block, k, region_.offset + slot * blockSize_), k);
    return afterRead(slot, k, r, bisect);
}

// Marks the good start, then halves what is left. If block 5 of 8 is bad, r is 5 and 3 remain: the
// back half of 2 reads well, the front half of 1 fails, and the result is 7. Both halves are
// smaller than the rest, so the recursion ends.
u32 BlockStreamEncoder::afterRead(u32 slot, u32 k, u32 r, bool bisect) {
    std::fill(good_.begin() + slot, good_.begin() + slot + r, 1);
    if (r == k || !bisect) return r;
    // The start came back; isolate the bad blocks in the rest by halving it.
    const u32 rest = k - r;
    // The read stopped at this one block, so it is known to be bad and needs no second try.
    if (rest == 1) return r;
    const u32 h = rest / 2;
    const u32 back = readBlocks(slot + r + h, rest - h, true);
    const u32 front = readBlocks(slot + r, h, true);
    return r + back + front;
}

// Stops at the chunk's end, so a run count does not promise blocks that have not been read yet.
// The block must lie in the chunk.
u32 BlockStreamEncoder::goodRunFrom(u64 block) const noexcept {
    u32 i = static_cast<u32>(block - chunkFirst_);
    u32 n = 0;
    while (i + n < chunkCount_ && good_[i + n]) ++n;
    return n;
}

void BlockStreamEncoder::emit(u8*& out, u32& room, const void* src, u32 n) {
    Mem::copy(out, src, n);
    out += n;
    room -= n;
}

void BlockStreamEncoder::completeBlock() {
    ++emitted_;
    highest_ = std::max(highest_, current_);
    blockBytesDone_ = 0;
    if (runLeft_) --runLeft_;
    // The comparison uses the old value; nextExtent then overwrites the incremented one.
    if (current_++ == extent_.last) nextExtent();
}

u32 BlockStreamEncoder::read(void* p, u32 n) {
    if (finished_) return 0;
    u8* out = static_cast<u8*>(p);
    u32 room = n;
    if (!haveExtent_) nextExtent();
    while (room > 0 && haveExtent_) {
        if (!inChunk()) {
            if (room < kCountBytes) break;
            const Placement placed = placeChunk(out, room);
            if (placed == Placement::Placed) continue;
            // Stopped before it, so that the next read places it whole.
            if (placed == Placement::NoRoom && room < n) break;
            // Nothing has been written in this call yet, so the caller's whole buffer is too small
            // for a placed chunk. Stopping here would return 0 each time; the region lets the
            // chunk go out in pieces.
            if (placed == Placement::NoRoom) readChunk();
        }
        if (!good_[current_ - chunkFirst_]) {
            // Left out: the stream resumes with a sync record at the next good block.
            needSync_ = true;
            runLeft_ = 0;
            if (current_++ == extent_.last) nextExtent();
            continue;
        }
        const u64 distance = (current_ - extent_.first) % kSyncInterval;
        if (runLeft_ == 0 && blockBytesDone_ == 0 && (distance == 0 || needSync_)) {
            // Both records must fit together: with the sync record alone written, the next call
            // would find the same conditions and write it again.
            if (room < kSyncBytes + kCountBytes) break;
            SyncRecord sync;
            makeSync(sync, current_);
            emit(out, room, &sync, kSyncBytes);
            needSync_ = false;
            runLeft_ = 0;
        }
        if (runLeft_ == 0 && blockBytesDone_ == 0) {
            if (room < kCountBytes) break;
            // The run is cut at the sync point so that a new sync record can follow there: 10
            // blocks to go and 25 good ones give a count of 10.
            const u64 toSyncPoint = kSyncInterval - distance;
            const u32 count = static_cast<u32>(std::min<u64>(toSyncPoint, goodRunFrom(current_)));
            u8 word[kCountBytes];
            putLe32(word, count);
            emit(out, room, word, kCountBytes);
            runLeft_ = count;
        }
        // A block may be split between calls: with 512-byte blocks and room for 200, the next read
        // goes on with the other 312.
        const u32 k = std::min(room, blockSize_ - blockBytesDone_);
        const u8* src = region_.address + u64(current_ - chunkFirst_) * blockSize_ + blockBytesDone_;
        emit(out, room, src, k);
        blockBytesDone_ += k;
        if (blockBytesDone_ == blockSize_) completeBlock();
    }
    // The end record is written whole or left for a later read. When it is held back, finished_
    // stays false, and a later read asks the source for extents again.
    if (!haveExtent_ && !holdEnd_ && room >= kSyncBytes) {
        SyncRecord end;
        makeSync(end, kEndBlock);
        emit(out, room, &end, kSyncBytes);
        finished_ = true;
    }
    return n - room;
}
