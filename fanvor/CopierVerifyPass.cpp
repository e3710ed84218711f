// The verify pass of the copier's task thread: the source is read block by block, each
// target's workers read the same block back, and every sector the target has is
// compared.
#include <algorithm>

#include "fanvor/CopierMultImpl.h"
#include "runtime/core/Mem.h"
#include "runtime/io/StdIO.h"

namespace {
constexpr u32 kSectorBytes = 512;

void report(const char* what, u64 lba) { StdIO::stdOutPrinter()->print(what).print(lba).eol(); }
}  // namespace

// Replaces the copy pass's buffers and may shrink blockBytes_ and blockSectors_, so both must be
// read only after this returns. Each device gets two buffers, the source included: with 3 targets
// that makes 8.
bool CopierMultImpl::prepareVerifyBuffers() {
    const u32 devices = targetCount_ + 1;
    const u32 copyBytes = blockBytes_.load();
    const u32 copySectors = blockSectors_.load();
    if (useSharedBuffer_) {
        shareBuffer(nullptr);
        u32 bytes = std::min(copySectors * kSectorBytes, kSharedBlockMax);
        u32 sectors = std::max<u32>(copySectors / 2, 1);
        // Smaller and smaller blocks until one fits, but never a chunk below one sector
        // or larger than its block.
        while (bytes >= kSectorBytes) {
            sectors = std::min(sectors, bytes / kSectorBytes);
            if (buffers_.allocateShared(2 * devices, bytes)) {
                blockBytes_.store(bytes);
                blockSectors_.store(sectors);
                shareBuffer(buffers_.sharedBlock());
                if (buffers_.shared()) return true;
                break;
            }
            // Starting from a copy chunk of 128 sectors, the tries are 65536 bytes with 64
            // sectors, 32768 with 16, 16384 with 4, then 8192 with 1. Below 512 bytes the loop
            // gives up.
            bytes /= 2;
            sectors = std::max<u32>(sectors / 4, 1);
        }
        // Reached when no size fitted or the block could not be shared. The copy pass's sizes are
        // put back, because the shared attempt may already have stored smaller ones, and the heap
        // serves instead.
        useSharedBuffer_ = false;
        blockBytes_.store(copyBytes);
        blockSectors_.store(copySectors);
    }
    if (buffers_.allocateHeap(2 * devices, blockBytes_.load())) return true;
    StdIO::stdOutPrinter()->print("CopierMult: no memory for the verify buffers = ")
        .print(u64(blockBytes_.load()) * 2 * devices).eol();
    return false;
}

// The map starts all zero, so a sector counts as readable only once a read covering it came back
// complete. Unreadable sectors do not fail the call; only a false from pace() does.
bool CopierMultImpl::readVerifyBlock(u64 s, u32 len, u32 buffer) {
    const BufferIo io(source_.get(), &buffers_);
    std::vector<u8>& map = sourceMaps_[buffer];
    map.assign(len, 0);
    sourceGapBooked_[buffer] = false;
    const u32 chunk = blockSectors_.load();
    for (u32 at = 0; at < len; at += chunk) {
        const u32 n = std::min(chunk, len - at);
        // Reading the source counts for half the block. For 128 sectors at 1024 in chunks of 32
        // this shows 1024, 1040, 1056 and 1072; verifyPass() stores 1152 after the dispatch.
        sectorsCopied_.store(s + at / 2);
        if (io.read(s + at, n, buffer, at) == n) {
            std::fill_n(map.begin() + at, n, u8(1));
        } else {
            const ChunkMove move = [&](u32 pos, u32 c) {
                const u32 m = io.read(s + at + pos, c, buffer, at + pos);
                if (m == c) std::fill_n(map.begin() + at + pos, c, u8(1));
                return m;
            };
            RecoveryRules rules = recoveryRules(0);
            (void)bisectChunk(n, move, [](u32) {}, rules);
        }
        if (!pace()) return false;
    }
    return true;
}

// Runs on the outcome of one job, while both the source buffer and the worker's buffer still hold
// that block. r.expected ends the loop at the target's own end, so a smaller target is not blamed
// for sectors it lacks.
void CopierMultImpl::compare(u32 t, const JobResult& r, bool lastBlock) {
    const VerifyWorker& worker = *verifyWorkers_[t];
    const std::vector<u8>& targetMap = worker.validity(r.buffer);
    const std::vector<u8>& sourceMap = sourceMaps_[r.buffer];
    const u8* targetData = worker.data(r.buffer);
    const u8* sourceData = buffers_.address(r.buffer);
    const bool overlapped = overlapped_ != 0;
    Target& target = targets_[t];
    for (u32 i = 0; i < r.expected && i < sourceMap.size(); ++i) {
        const u64 lba = r.lba + i;
        u32 reason = kDropNone;
        // The target's map is tested first: a sector unreadable on both sides is booked against
        // the target, and no data is compared unless both maps call it valid.
        if (!targetMap[i]) {
            report(lastBlock ? "verify read error at end sector " : "verify read a error at sector ", lba);
            target.verifyErrors.fetch_add(1);
            reason = overlapped ? kDropVerifyUnreadableOverlapped : kDropVerifyUnreadable;
        } else if (!sourceMap[i]) {
            report("verify read b error at sector ", lba);
            // The flag belongs to the buffer, not to a target, so a source block with 5 unreadable
            // sectors adds one to readErrors_ even when several targets are compared with it.
            if (!sourceGapBooked_[r.buffer]) {
                sourceGapBooked_[r.buffer] = true;
                readErrors_.fetch_add(1);
                target.verifyErrors.fetch_add(1);
            }
            continue;
        } else if (Mem::compare(sourceData + u64(i) * kSectorBytes, targetData + u64(i) * kSectorBytes,
                                kSectorBytes) != 0) {
            report(lastBlock ? "verify error at end sector " : "verify error at sector ", lba);
            target.verifyErrors.fetch_add(1);
            reason = overlapped ? kDropVerifyMismatchOverlapped : kDropVerifyMismatch;
        } else {
            continue;
        }
        // A limit of 0 never drops a target. With a limit of 3, the third error drops it at that
        // sector and the rest of the block goes uncompared.
        if (writeErrorLimit_ && target.verifyErrors.load() >= writeErrorLimit_) {
            drop(t, lba, reason);
            return;
        }
    }
}

bool CopierMultImpl::verifyPass() {
    state_.store(kCopierVerifying);
    if (!prepareVerifyBuffers()) return false;
    for (u32 t = 0; t < targetCount_; ++t) {
        targets_[t].verifyErrors.store(0);
        targets_[t].verifyReadErrors.store(0);
    }
    sectorsCopied_.store(0);
    const bool overlapped = overlapped_ != 0;
    if (!startWorkers(true, overlapped, false)) return false;
    // Taken after prepareVerifyBuffers(), which may have settled on a smaller block than the copy
    // pass used.
    const u32 block = blockBytes_.load() / kSectorBytes;
    const Booking none{kDropNone, false, false};
    u32 buffer = 0;
    bool going = true;
    for (u64 s = 0; s < size_ && going && anyTakesPart(); s += block) {
        const u32 len = u32(std::min<u64>(block, size_ - s));
        going = readVerifyBlock(s, len, buffer);
        if (!going) break;
        dispatch(buffer, s, len, none);
        sectorsCopied_.store(s + len);
        going = gate_.checkpoint();
        // Overlapped, the next source block goes into the other buffer, so the one just handed out
        // stays intact while the workers' results are still to be compared.
        if (overlapped) buffer ^= 1;
    }
    // Overlapped, the last block's outcome is still outstanding when the loop ends; this empty job
    // brings it in. After a stop it is skipped.
    if (going && overlapped) dispatch(buffer, 0, 0, none);
    finishWorkers();
    return going && anyTakesPart();
}
