// The copy pass and the retry pass of the copier's task thread, and the hand-over of
// blocks to the targets' workers that every pass shares.
#include <algorithm>

#include "fanvor/CopierMultImpl.h"
#include "fanvor/CopyWorker.h"
#include "runtime/io/StdIO.h"

// Called after a chunk read; false ends the pass. With a throttle of every 4 chunks it sleeps
// after chunks 4, 8 and so on, and a setting of 0 counts as 1 to keep the remainder defined.
bool CopierMultImpl::pace() {
    ++chunksRead_;
    const u32 sleepMs = throttleSleepMs_.load();
    const u32 every = std::max<u32>(throttleEveryChunks_.load(), 1);
    if (sleepMs && chunksRead_ % every == 0 && !gate_.sleep(sleepMs)) return false;
    return gate_.checkpoint();
}

// One worker for each target still taking part; the others keep a null entry, which dispatch
// skips. If one fails to start, those already running are ended before false is returned, so the
// caller has nothing to clean up.
bool CopierMultImpl::startWorkers(bool verify, bool overlapped, bool retryPassWorkers) {
    WorkerSettings s;
    s.overlapped = overlapped;
    s.retries = retries_;
    s.retryPass = retryPassWorkers;
    s.chunkSectors = blockSectors_.load();
    s.buffers = &buffers_;
    s.progress = &sectorsCopied_;
    s.errorMillis = &errorMillis_;
    for (u32 t = 0; t < targetCount_; ++t) {
        if (!takesPart(t)) continue;
        if (verify) {
            // Buffers 0 and 1 hold the source data, so target 0 verifies into 2 and 3, target 1
            // into 4 and 5.
            s.bufferBase = 2 * (t + 1);
            verifyWorkers_[t] = VerifyWorker::create(targets_[t].device, s);
            workers_[t] = verifyWorkers_[t];
        } else {
            workers_[t] = CopyWorker::create(targets_[t].device, s);
        }
        if (!workers_[t] || !workers_[t]->launch(verify ? "VerifyWorker" : "CopyWorker")) {
            StdIO::stdOutPrinter()->print("CopierMult: a worker thread could not be started").eol();
            finishWorkers();
            return false;
        }
    }
    return true;
}

void CopierMultImpl::finishWorkers() {
    for (u32 t = 0; t < targetCount_; ++t) {
        // finish joins the thread, so the worker is idle before its references go. A verify worker
        // is held in both arrays and has to be cleared from both.
        if (workers_[t]) workers_[t]->finish();
        workers_[t].reset();
        verifyWorkers_[t].reset();
    }
}

void CopierMultImpl::drop(u32 t, u64 position, u32 reason) {
    targets_[t].dropPosition.store(position);
    targets_[t].dropReason.store(reason);
    // Cleared last: a poller that sees the target out already finds its position and reason.
    targets_[t].ok.store(false);
    // Its worker may still be busy with a block of the shared buffers: end it before the
    // task fills them again.
    if (workers_[t]) workers_[t]->finish();
    StdIO::stdOutPrinter()->print("CopierMult: target ").print(t).print(" dropped at sector ").print(position)
        .print(", reason = ").print(reason).eol();
}

// Gives the block to all workers before waiting for the first, so the targets move it in parallel.
// given fixes the set for the three loops: a worker that got a job also gets its await and its
// result, even if the target stops taking part in between. Once every await is back with overlap,
// the workers are through with the previous block and its buffer can be filled again.
void CopierMultImpl::dispatch(u32 buffer, u64 lba, u32 count, const Booking& booking) {
    bool given[kMaxTargets] = {};
    for (u32 t = 0; t < targetCount_; ++t) {
        if (!takesPart(t) || !workers_[t]) continue;
        workers_[t]->give(buffer, lba, count);
        given[t] = true;
    }
    for (u32 t = 0; t < targetCount_; ++t) {
        if (given[t]) workers_[t]->await();
    }
    for (u32 t = 0; t < targetCount_; ++t) {
        if (!given[t]) continue;
        const JobResult r = workers_[t]->result();
        // With overlap r describes the block before the one just given, so booking goes by r.lba
        // and not by the lba argument.
        if (!r.valid || !takesPart(t)) continue;
        if (verifyWorkers_[t]) compare(t, r, count == 0);
        else bookWrite(t, r, booking);
    }
}

// The single-target form for the retry pass. Its workers run without overlap, so the result is
// that of this very job and the buffer is free on return.
void CopierMultImpl::dispatchTo(u32 t, u32 buffer, u64 lba, u32 count, const Booking& booking) {
    if (!takesPart(t) || !workers_[t]) return;
    workers_[t]->give(buffer, lba, count);
    workers_[t]->await();
    const JobResult r = workers_[t]->result();
    if (r.valid) bookWrite(t, r, booking);
}

// A job with expected 128 and done 120 adds 8 errors. At a limit of 100 and 95 errors before, the
// sum of 103 drops the target, at lba + 120 or at lba depending on the booking. A limit of 0 never
// drops.
void CopierMultImpl::bookWrite(u32 t, const JobResult& r, const Booking& booking) {
    if (r.done >= r.expected) return;
    const u64 shortfall = r.expected - r.done;
    // Map 0 belongs to the source, so target t uses map t + 1. With blocks of 2048 sectors, lba
    // 6144 marks block 3.
    if (booking.markForRetry) errorMaps_[t + 1].mark(r.lba / (copyBlockBytes_ / 512));
    // fetch_add answers the old value, so the shortfall is added again to get the new total.
    const u64 errors = targets_[t].writeErrors.fetch_add(shortfall) + shortfall;
    if (writeErrorLimit_ && errors >= writeErrorLimit_)
        drop(t, booking.dropAtShortfall ? r.lba + r.done : r.lba, booking.reason);
}

// Fills one block chunk by chunk. A read error does not make it fail: sectors that cannot be read
// become zeros, are added to unreadable, and the block is still written. False means only that
// pace ended the pass.
bool CopierMultImpl::readCopyBlock(u64 s, u32 len, u32 buffer, u64& unreadable) {
    const BufferIo io(source_.get(), &buffers_);
    const u32 chunk = blockSectors_.load();
    for (u32 at = 0; at < len; at += chunk) {
        const u32 n = std::min(chunk, len - at);
        // Reading counts for half of the block: at s = 2048 and at = 1024 this shows 2560. The
        // other half follows once the block is dispatched.
        sectorsCopied_.store(s + at / 2);
        const u32 got = io.read(s + at, n, buffer, at);
        if (got < n) {
            if (retryPass_) {
                // The retry pass redoes this block; until then its unread rest is zeros.
                io.zero(buffer, at + got, len - at - got);
                // Provisional: the rest of the block from this chunk on is counted, 1536 sectors
                // for len 2048 and at 512. copyPass clears the count at its end, and the retry
                // pass counts anew.
                unreadable += len - at;
                readErrors_.store(unreadable);
                errorMaps_[0].mark(s / (copyBlockBytes_ / 512));
                return pace();
            }
            // Must be tested before recoverChunk, which would cap this value to its maximum and
            // re-try after all.
            if (retries_ == RecoveryRules::kNoRetries) {
                io.zero(buffer, at + got, n - got);
                unreadable += n;
            } else {
                // pos counts from the start of the chunk, so at is added on the device side and on
                // the buffer side alike.
                const ChunkMove move = [&](u32 pos, u32 c) { return io.read(s + at + pos, c, buffer, at + pos); };
                const ChunkLost lost = [&](u32 pos) { io.zero(buffer, at + pos, 1); };
                unreadable += recoverChunk(n, move, lost, recoveryRules(retries_)).lost;
            }
            readErrors_.store(unreadable);
        }
        if (!pace()) return false;
    }
    return true;
}

// Reads each block once and hands it to all targets. Losing some targets does not fail the pass;
// it fails when it is halted, when the workers cannot start or when no target is left.
bool CopierMultImpl::copyPass() {
    state_.store(kCopierCopying);
    const u32 block = blockBytes_.load() / 512;
    const bool overlapped = overlapped_ != 0;
    for (u32 t = 0; t < targetCount_; ++t) {
        targets_[t].writeErrors.store(0);
        targets_[t].verifyErrors.store(0);
        targets_[t].verifyReadErrors.store(0);
    }
    readErrors_.store(0);
    sectorsCopied_.store(0);
    if (!startWorkers(false, overlapped, retryPass_)) return false;
    const Booking booking{kDropCopyWrite, retryPass_, false};
    u64 unreadable = 0;
    u32 buffer = 0;
    bool going = true;
    for (u64 s = 0; s < size_ && going; s += block) {
        if (!anyTakesPart()) break;  // no target left to write to
        // The last block may be short: size_ 5000 with blocks of 2048 gives 2048, 2048 and 904.
        const u32 len = u32(std::min<u64>(block, size_ - s));
        going = readCopyBlock(s, len, buffer, unreadable);
        if (!going) break;
        dispatch(buffer, s, len, booking);
        sectorsCopied_.store(s + len);
        going = gate_.checkpoint();
        // The worker now owns the buffer just dispatched, so the next read goes into the other
        // one. Without overlap the job is already done and buffer 0 serves throughout.
        if (overlapped) buffer ^= 1;
    }
    if (going) {
        if (overlapped) dispatch(buffer, 0, 0, booking);  // the workers still hold the last block
        if (retryPass_) readErrors_.store(0);
    }
    finishWorkers();
    return going && anyTakesPart();
}

// Walks the maps in order: the source's map 0 first, whose blocks are read again and sent to every
// target, then each target's own map, whose blocks go to that target alone. Workers run without
// overlap, so buffer 0 is free again after each chunk.
bool CopierMultImpl::retryPass() {
    state_.store(kCopierRetrying);
    // The copy pass's counts of the targets taking part were provisional: this pass
    // counts again. A target given up keeps the count it was given up for.
    for (u32 t = 0; t < targetCount_; ++t) {
        if (takesPart(t)) targets_[t].writeErrors.store(0);
    }
    if (!startWorkers(false, false, false)) return false;
    const BufferIo io(source_.get(), &buffers_);
    const u32 block = copyBlockBytes_ / 512;
    const u32 chunk = blockSectors_.load();
    u64 unreadable = 0;
    bool going = true;
    for (u32 k = 0; k <= targetCount_ && going; ++k) {
        if (k > 0 && !takesPart(k - 1)) continue;
        if (!errorMaps_[k].any()) continue;
        const Booking booking = k == 0 ? Booking{kDropRetryReadBlock, false, true}
                                       : Booking{kDropRetryWriteBlock, false, false};
        sectorsCopied_.store(0);
        // Steps by chunk while the maps hold whole blocks: with blocks of 2048 and chunks of 128
        // sectors, one marked block is redone in 16 steps.
        for (u64 s = 0; s < size_ && going; s += chunk) {
            const u64 blockIndex = s / block;
            // A block marked for the source as well was counted there already.
            const bool counts = k == 0 || !errorMaps_[0].marked(blockIndex);
            const bool marked = errorMaps_[k].marked(blockIndex);
            if (marked) {
                const u32 n = u32(std::min<u64>(chunk, size_ - s));
                retrying_.store(true);
                sectorsCopied_.store(s);
                // Starts directly with bisection, so there is no whole-chunk re-try here; a clean
                // chunk of 128 takes two reads of 64.
                const ChunkMove move = [&](u32 pos, u32 c) { return io.read(s + pos, c, 0, pos); };
                const ChunkLost lost = [&](u32 pos) {
                    // The buffer still holds the previous chunk's data, so a lost sector has to be
                    // cleared before it is written.
                    io.zero(0, pos, 1);
                    if (counts) readErrors_.store(++unreadable);
                };
                (void)bisectChunk(n, move, lost, recoveryRules(0));
                if (k == 0) dispatch(0, s, n, booking);
                else dispatchTo(k - 1, 0, s, n, booking);
            }
            sectorsCopied_.store(std::min<u64>(s + chunk, size_));
            going = marked ? pace() : gate_.checkpoint();  // the throttle counts source reads
        }
    }
    retrying_.store(false);
    finishWorkers();
    return going && anyTakesPart();
}
