// The verification pass: every range of the copy list read back from the source and
// from every target still in good standing, compared sector by sector while the next
// chunk is being read.
#include <algorithm>

#include "engine/BlockBuffer.h"
#include "engine/base/Logger.h"
#include "engine/copy/CopyPassParts.h"
#include "engine/copy/TargetSync.h"

namespace {
constexpr u64 kMaxVerifyBuffer = 0x300000;
}  // namespace

void MultiSievraTaskSkip::compareChunk(u32 t, const Chunk& prev, u32 srcGot, u32 tGot, const u8* src, const u8* dst) {
    const u64 shift = prev.shift(t);
    const u64 count = targets_[t]->sectorCount();
    // A stopped task re-reads nothing: the device may be one that never answers.
    if (prev.n == 0 || srcGot == 0 || prev.lba + shift >= count || shouldQuit()) return;
    TargetCounters& c = record(t).counters;
    const u32 expected = u32(std::min<u64>(prev.n, count - shift - prev.lba));
    const u32 ss = source_->sectorSize();
    auto differs = [&](u32 i) { return Mem::compare(src + u64(i) * ss, dst + u64(i) * ss, ss) != 0; };
    // Only sectors that both sides read can be compared.
    u64 mismatches = 0;
    for (u32 i = 0; i < std::min(tGot, srcGot); ++i) mismatches += differs(i);
    // A short read stops at the first sector that fails: the rest is read sector by
    // sector, so that only the sectors that really fail count and the others are compared.
    u64 unreadable = 0;
    for (u32 i = tGot; i < expected; ++i) {
        if (targets_[t]->readToBuffer(prev.lba + shift + i, 1, prev.off + i * ss) != 1) {
            ++unreadable;
            continue;
        }
        if (i < srcGot) mismatches += differs(i);
    }
    if (unreadable) c.verifyReadErrors.fetch_add(unreadable);
    if (mismatches) c.verifyMismatches.fetch_add(mismatches);
}

u32 MultiSievraTaskSkip::readRest(const Chunk& c, u32 got) {
    // A source that takes only a few sectors per request leaves the rest of the chunk
    // unread; it is read on, so that the whole chunk is compared. An unreadable sector
    // ends the run there.
    const u32 ss = source_->sectorSize();
    got = std::min(got, c.n);
    while (got > 0 && got < c.n && !shouldQuit()) {
        const u32 r = source_->readToBuffer(c.lba + got, c.n - got, c.off + got * ss);
        if (r == 0 || r > c.n - got) break;
        got += r;
    }
    return got;
}

void MultiSievraTaskSkip::verifyPass() {
    const u64 devices = u64(targetCount()) + 1;
    const u64 minimum = std::min(2 * u64(kBufferStep) * devices, kMaxVerifyBuffer);
    buffer_ = allocateDmaBuffer(std::max(std::min(2 * u64(bufferBytes_) * devices, kMaxVerifyBuffer), minimum), minimum);
    const u32 ss = source_->sectorSize();
    if (!buffer_) {
        failPass("No transfer buffer for the verification");
        return;
    }
    u32 bytes = u32(std::min<u64>(buffer_->size() / (2 * devices), 0x7FFFFFFF)) & ~u32(kBufferStep - 1);
    bytes -= bytes % ss;
    if (bytes < ss) {
        failPass("Transfer buffer too small to verify every target");
        return;
    }
    blockBytes_ = bytes;
    const u32 chunkSectors = bytes / ss;
    u8* const base = buffer_->address();

    // What is compared must come from the medium, not from pages this process wrote.
    const std::vector<bool> dropped = commitTargets(partakingTargets(), true);
    for (u32 t = 0; t < targetCount(); ++t) {
        record(t).counters.verifyMismatches = 0;
        record(t).counters.verifyReadErrors = 0;
        if (takesPart(t) && !dropped[t])
            Logger::line(kLogWarning, "Target ", t, " is verified through the cache");
    }
    Workers w;
    if (!startWorkers(w, [&](u32 t) { return makeBlockBuffer(buffer_, u32(2 * u64(bytes) * (t + 1)), 2 * bytes); })) {
        failPass("No worker for the source");
        return;
    }
    sectorsToCopy_ = sectorsToClone_;
    sectorsCopied_ = 0;

    auto targetHalf = [&](u32 t, u32 off) { return base + 2 * u64(bytes) * (t + 1) + off; };
    Chunk prev;
    bool abort = false;
    for (auto range = copyList_.begin(); range != copyList_.end() && !abort; ++range) {
        for (u64 offset = 0; offset < range->count() && !abort;) {
            if (!waitResume()) {
                endPass(w);
                return;
            }
            throttle();
            const u32 srcPrev = readRest(prev, w.source->endRead());
            const u32 off = prev.n && prev.off == 0 ? bytes : 0;
            Chunk cur{range->first + offset, u32(std::min<u64>(range->count() - offset, chunkSectors)), off, &*range};
            // Nothing is outstanding here; a refused request would end as 0 sectors read.
            (void)w.source->beginRead(cur.lba, cur.n, cur.off);
            if (!overlapIo_) w.source->wait();
            abort = true;
            for (u32 t = 0; t < targetCount(); ++t) {
                if (!w.targets[t] || !takesPart(t)) continue;
                abort = false;
                // The previous chunk is compared (its failed sectors re-read) while this
                // target's worker is idle and the other devices' reads run.
                compareChunk(t, prev, srcPrev, w.targets[t]->endRead(), base + prev.off, targetHalf(t, prev.off));
                const u64 at = cur.lba + cur.shift(t);
                const u64 count = targets_[t]->sectorCount();
                if (at < count && takesPart(t)) {
                    (void)w.targets[t]->beginRead(at, u32(std::min<u64>(cur.n, count - at)), cur.off);
                    if (!overlapIo_) w.targets[t]->wait();
                }
            }
            sectorsCopied_.fetch_add(prev.n);
            prev = cur;
            offset += cur.n;
        }
    }
    const u32 srcLast = readRest(prev, w.source->endRead());
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!w.targets[t] || !takesPart(t)) continue;
        const u32 tLast = w.targets[t]->endRead();
        compareChunk(t, prev, srcLast, tLast, base + prev.off, targetHalf(t, prev.off));
    }
    sectorsCopied_.fetch_add(prev.n);
    // A stop on the last chunk may have cut its re-reads short.
    verifyCompleted_ = endPass(w) && !shouldQuit();
    phase_ = resize_ ? kPhasePostWork : kPhaseFinished;
}
