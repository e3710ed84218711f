// The copy pass: every range of the copy list from the source to all targets at once,
// double-buffered, one worker per device; and the error-retry pass.
#include <algorithm>

#include "engine/base/Logger.h"
#include "engine/copy/CopyPassParts.h"
#include "engine/copy/TargetSync.h"

namespace {
constexpr u64 kMinCopyBuffer = 8192;
constexpr u64 kMaxCopyBuffer = u64(1) << 31;  // keeps every buffer offset within 32 bits
constexpr u32 kRetryDepth = 3;
constexpr u32 kRetryChunkSectors = 256;
// The source is told ahead of the chunk loop where the ranges after gaps begin: reading
// through one range the device's own read-ahead keeps ahead of the loop, but each gap
// restarts it, so the opening of the next range would be read only once it is asked
// for. Within a range the hint is left out: it would only take the place of the
// device's own read-ahead, which does better.
constexpr u64 kReadAheadBytes = 4 << 20;  // how far along the copy list
constexpr u64 kOpeningBytes = 1 << 20;    // how much of each range's opening

// Walks the copy list ahead of the chunk loop, naming to the source the openings of the
// ranges that follow gaps.
class ReadAheadCursor {
public:
    ReadAheadCursor(const CopyRangeSet& list, u32 sectorSize)
        : range_(list.begin()), end_(list.end()), opening_(std::max<u64>(kOpeningBytes / sectorSize, 1)) {}

    // Names the openings of the ranges that begin before through (counted in sectors
    // along the list from its start); what the worker does not take now is named with a
    // later chunk.
    void give(AsyncBlockDev& source, u64 through) {
        for (; range_ != end_ && position_ < through; ++range_) {
            const bool afterGap = position_ > 0 && range_->first > previousLast_ + 1;
            if (afterGap && !source.readAhead(range_->first, u32(std::min(range_->count(), opening_)))) return;
            previousLast_ = std::max(previousLast_, range_->last);
            position_ += range_->count();
        }
    }

private:
    CopyRangeSet::const_iterator range_;
    CopyRangeSet::const_iterator end_;
    u64 opening_;
    u64 position_ = 0;  // where *range_ begins along the list
    u64 previousLast_ = 0;
};
}  // namespace

Ref<PMem> MultiSievraTaskSkip::allocateDmaBuffer(u64 start, u64 minimum) const {
    Ref<PMem> buffer = dmaBuffer_;
    if (!buffer) {
        u64 size = std::min(start, PMem::limit() / kBufferStep * kBufferStep);
        for (; !buffer && size >= minimum && size >= kBufferStep; size -= kBufferStep)
            buffer = PMem::create(size, kBufferStep);
    }
    if (buffer) Logger::line(kLogInfo, "DMA memory size: ", buffer->size());
    return buffer;
}

bool MultiSievraTaskSkip::failPass(const char* why) {
    Logger::line(kLogError, why);
    buffer_ = nullptr;
    // A fatal code stops the task and always answers false: the pass fails either way.
    (void)report(s32(kResultTargetFailed));
    return false;
}

u32 MultiSievraTaskSkip::transferOne(const Ref<BlockDev>& dev, u64 lba, u32 count, u64 shift, u32 bufferOffset,
                                     bool write) {
    return write ? dev->writeFromBuffer(lba + shift, count, bufferOffset) : dev->readToBuffer(lba, count, bufferOffset);
}

u32 MultiSievraTaskSkip::transferWithRetry(const Ref<BlockDev>& dev, u64 lba, u32 count, u64 shift, u32 bufferOffset,
                                           u32 depth, bool write) {
    if (count == 0) return 0;
    const u32 ss = dev->sectorSize();
    if (depth > 1) {
        // A device may take fewer sectors per request than asked: what it took is done,
        // and the rest goes on from there. Only a request that moves nothing is split.
        u32 done = 0;
        while (done < count) {
            const u32 r = transferOne(dev, lba + done, count - done, shift, bufferOffset + done * ss, write);
            if (r == 0 || r > count - done) break;
            done += r;
        }
        if (done == count) return count;
        if (done > 0) return done + transferWithRetry(dev, lba + done, count - done, shift, bufferOffset + done * ss, depth, write);
        const u32 half = count / 2;
        const u32 upper = transferWithRetry(dev, lba + half, count - half, shift, bufferOffset + half * ss, depth - 1, write);
        return upper + transferWithRetry(dev, lba, half, shift, bufferOffset, depth - 1, write);
    }
    u32 moved = 0;
    for (u32 i = 0; i < count; ++i) {
        const u32 r = transferOne(dev, lba + i, 1, shift, bufferOffset + i * ss, write);
        moved += r;
        if (r || write) continue;
        // An unreadable sector reaches the targets as zeros, never as what the buffer
        // held from an earlier chunk.
        const u64 at = u64(bufferOffset) + u64(i) * ss;
        if (buffer_ && buffer_->contains(at, ss)) Mem::fill(buffer_->address() + at, 0, ss);
        unreadable_.fetch_add(1);
    }
    return moved;
}

void MultiSievraTaskSkip::addWriteErrors(u32 t, u64 count) {
    if (count == 0) return;
    std::atomic<u64>& errors = record(t).counters.writeErrors;
    const u64 before = errors.fetch_add(count);
    if (before < writeErrorLimit_ && before + count >= writeErrorLimit_) {
        Logger::line(kLogWarning, "Reaching write error limit at ", before + count);
        // Given up for good: the retry pass starts its count afresh for the others only.
        giveUp(t, "its write errors reached the limit");
    }
}

void MultiSievraTaskSkip::failIncompleteTargets() {
    for (u32 t = 0; t < targetCount(); ++t) {
        const u64 missing = record(t).counters.writeErrors.load();
        if (missing == 0) continue;
        // Below the limit a target is written on; it still lacks what it did not take.
        Logger::line(kLogError, "Target ", t, ": ", missing, " sectors could not be written");
        giveUp(t, "sectors of the copy could not be written to it");
        control_->setResultCode(s32(kResultTargetFailed));
    }
}

void MultiSievraTaskSkip::noteWrite(u32 t, u64 lba, u64 shift, u32 expected, u32 written) {
    TargetCounters& c = record(t).counters;
    c.sectorsWritten.fetch_add(written);
    c.position = lba + shift + written;
    if (written < expected) addWriteErrors(t, expected - written);
}

void MultiSievraTaskSkip::finishWrites(Workers& w, const Chunk& prev) {
    if (prev.n == 0) return;
    for (u32 t = 0; t < targetCount(); ++t) {
        const Ref<AsyncBlockDev>& worker = w.targets[t];
        if (!worker || !worker->busy()) continue;
        const u32 written = worker->endWrite();
        const u64 shift = prev.shift(t);
        const u64 count = targets_[t]->sectorCount();
        const u32 expected = u32(std::min<u64>(prev.n, count - shift - prev.lba));
        u32 done = std::min(written, expected);
        if (done < expected && !errorRetryPass_ && !shouldQuit()) {
            // Errors are what stays unwritten, not what the first attempt left.
            const u32 ss = targets_[t]->sectorSize();
            done += transferWithRetry(targets_[t], prev.lba + done, expected - done, shift, prev.off + done * ss,
                                      kRetryDepth, true);
        }
        noteWrite(t, prev.lba, shift, expected, done);
        if (done < expected && errorRetryPass_)
            retryList_.insert(CopyRange{prev.lba, prev.lba + expected - 1, prev.range->shifts});
    }
}

u32 MultiSievraTaskSkip::nextPhaseAfterCopy(bool abort) const {
    if (abort) return kPhaseFinished;
    if (errorRetryPass_ && !retryList_.empty()) return kPhaseRetrying;
    if (verify_) return kPhaseVerifying;
    if (resize_) return kPhasePostWork;
    return kPhaseFinished;
}

void MultiSievraTaskSkip::flushTargets() {
    const std::vector<bool> committed = commitTargets(partakingTargets(), false);
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!takesPart(t) || committed[t]) continue;
        // What the target holds is not known to be on its medium.
        giveUp(t, "its written data could not be committed");
        control_->setResultCode(s32(kResultTargetFailed));
    }
}

bool MultiSievraTaskSkip::startWorkers(Workers& w, const std::function<Ref<PMem>(u32)>& targetBuffer) {
    if (lateRequestPending()) {
        Logger::line(kLogError, "A device request of the stopped run has still not answered");
        return false;
    }
    if (!source_->setBuffer(buffer_)) {
        // Every read would fail, and the targets would be given zeros for the whole source.
        Logger::line(kLogError, "The source cannot take the transfer buffer");
        return false;
    }
    // The passes' workers reach the devices directly: their requests are abandoned on
    // a stop by the workers themselves.
    w.source = AsyncBlockDev::create(CancellableBlockDev::underneath(source_), false, buffer_);
    if (!w.source) return false;
    track(w.source);
    w.targets.assign(targetCount(), nullptr);
    for (u32 t = 0; t < targetCount(); ++t) {
        if (!takesPart(t)) continue;
        const Ref<PMem> buffer = targetBuffer(t);
        if (!targets_[t]->setBuffer(buffer)) {
            giveUp(t, "it cannot take the transfer buffer");
            control_->setResultCode(s32(kResultTargetFailed));
            continue;
        }
        w.targets[t] = AsyncBlockDev::create(CancellableBlockDev::underneath(targets_[t]), true, buffer);
        if (w.targets[t])
            track(w.targets[t]);
        else
            giveUp(t, "no worker for it");
    }
    return true;
}

void MultiSievraTaskSkip::track(const Ref<AsyncBlockDev>& worker) {
    {
        std::lock_guard<std::mutex> g(liveMutex_);
        live_.push_back(worker);
    }
    // A stop that came before the worker was kept here cancels it now.
    if (control_->stopping()) worker->cancel();
}

void MultiSievraTaskSkip::cancelWorkers() {
    std::lock_guard<std::mutex> g(liveMutex_);
    for (const Ref<AsyncBlockDev>& worker : live_) worker->cancel();
    for (const Ref<CancellableBlockDev>& d : devices_)
        if (d) d->cancel();
}

bool MultiSievraTaskSkip::leaveWorkers(Workers& w) {
    bool answered = true;
    for (u32 t = 0; t < w.targets.size(); ++t) {
        if (!w.targets[t] || w.targets[t]->leave()) continue;
        abandoned_.push_back(w.targets[t]);
        abandonTarget(t);
        answered = false;
    }
    if (w.source && !w.source->leave()) {
        abandoned_.push_back(w.source);
        abandonSource();
        answered = false;
    }
    w.targets.clear();
    w.source = nullptr;
    std::lock_guard<std::mutex> g(liveMutex_);
    live_.clear();
    return answered;
}

bool MultiSievraTaskSkip::endPass(Workers& w) {
    const bool answered = leaveWorkers(w);
    releaseBuffers();
    buffer_ = nullptr;
    return answered;
}

bool MultiSievraTaskSkip::copyPass() {
    const u64 asked = std::max<u64>(bufferBytes_, kBufferStep);
    buffer_ = allocateDmaBuffer(std::min(2 * asked, kMaxCopyBuffer), kMinCopyBuffer);
    const u32 ss = source_->sectorSize();
    if (!buffer_ || buffer_->size() < kMinCopyBuffer) return failPass("No transfer buffer for the copy");
    u32 bytes = u32(std::min<u64>(buffer_->size(), kMaxCopyBuffer) / 2) & ~u32(kBufferStep - 1);
    bytes -= bytes % ss;
    if (bytes < ss) return failPass("Transfer buffer smaller than a sector");
    blockBytes_ = bytes;
    const u32 chunkSectors = bytes / ss;

    Workers w;
    if (!startWorkers(w, [&](u32) { return buffer_; })) return failPass("No worker for the source");
    sectorsToCopy_ = sectorsToClone_;
    sectorsCopied_ = 0;
    readErrors_ = 0;
    retryList_.clear();

    bool abort = false;
    Chunk prev;
    u32 off = 0;
    ReadAheadCursor ahead(copyList_, ss);
    const u64 aheadSectors = std::max<u64>(kReadAheadBytes / ss, chunkSectors);
    u64 started = 0;  // sectors of the copy list whose reads have begun
    for (auto range = copyList_.begin(); range != copyList_.end() && !abort; ++range) {
        for (u64 offset = 0; offset < range->count() && !abort;) {
            if (!waitResume()) {
                endPass(w);
                return false;
            }
            throttle();
            Chunk cur{range->first + offset, u32(std::min<u64>(range->count() - offset, chunkSectors)), off, &*range};
            // Nothing is outstanding here; a refused request would end as 0 sectors read.
            ahead.give(*w.source, started + cur.n + aheadSectors);
            started += cur.n;
            (void)w.source->beginRead(cur.lba, cur.n, cur.off);
            if (!overlapIo_) w.source->wait();
            finishWrites(w, prev);
            sectorsCopied_.fetch_add(prev.n);
            const u32 got = std::min(w.source->endRead(), cur.n);
            // A stopped task retries nothing: the device may be one that never answers.
            if (got != cur.n && !shouldQuit()) {
                if (errorRetryPass_) {
                    // The retry pass reads it again and counts what stays unreadable;
                    // until then the targets get zeros.
                    readErrors_.fetch_add(cur.n - got);
                    retryList_.insert(CopyRange{cur.lba, cur.lba + cur.n - 1, range->shifts});
                    Mem::fill(buffer_->address() + cur.off + u64(got) * ss, 0, u64(cur.n - got) * ss);
                } else {
                    const u32 rest = cur.n - got;
                    readErrors_.fetch_add(rest - transferWithRetry(source_, cur.lba + got, rest, 0, cur.off + got * ss,
                                                                   kRetryDepth, false));
                }
            }
            abort = true;
            for (u32 t = 0; t < targetCount(); ++t) {
                if (!w.targets[t] || !takesPart(t)) continue;
                abort = false;
                const u64 shift = cur.shift(t);
                const u64 count = targets_[t]->sectorCount();
                const u64 at = cur.lba + shift;
                const u32 m = at < count ? u32(std::min<u64>(cur.n, count - at)) : 0;
                record(t).sectorsMissed.fetch_add(cur.n - m);
                if (m == 0) continue;
                (void)w.targets[t]->beginWrite(at, m, cur.off);  // as the read above
                if (!overlapIo_) w.targets[t]->wait();
            }
            prev = cur;
            offset += cur.n;
            off = off ? 0 : bytes;
        }
    }
    finishWrites(w, prev);
    sectorsCopied_.fetch_add(prev.n);
    Logger::line(kLogInfo, "Verify: ", verify_);
    postWork_ = resize_;
    u32 next = nextPhaseAfterCopy(abort);
    bool complete = !abort;
    // A stop on the last chunk may have cut its retries short: a stopped pass is never
    // complete.
    if (!leaveWorkers(w) || shouldQuit()) {
        complete = false;
        postWork_ = false;
        next = kPhaseFinished;
    }
    if (abort) {
        Logger::line(kLogError, "Every target has been given up");
        postWork_ = false;
        if (resultCode() == 0) control_->setResultCode(s32(kResultTargetFailed));
    }
    if (next == kPhaseRetrying) {
        phase_ = kPhaseRetrying;
        complete = retryPass();
    }
    if (complete) {
        failIncompleteTargets();
        flushTargets();
        copyCompleted_ = true;
    }
    releaseBuffers();
    buffer_ = nullptr;
    if (next != kPhaseRetrying) phase_ = next;
    return complete;
}

bool MultiSievraTaskSkip::retryPass() {
    const u64 saved = sectorsCopied_.load();
    sectorsCopied_ = 0;
    sectorsToCopy_ = sectorsIn(retryList_);
    readErrors_ = 0;
    // Only what stays unwritten counts; a target given up keeps its count.
    for (u32 t = 0; t < targetCount(); ++t)
        if (takesPart(t)) record(t).counters.writeErrors = 0;
    const u32 ss = source_->sectorSize();
    const u32 step = u32(std::min<u64>(kRetryChunkSectors, buffer_->size() / ss));
    const auto stopped = [&] {
        sectorsToCopy_ = saved;
        sectorsCopied_ = saved;
        return false;
    };
    for (const CopyRange& r : retryList_) {
        for (u64 offset = 0; offset < r.count();) {
            if (!waitResume()) return stopped();
            const u32 n = u32(std::min<u64>(r.count() - offset, step));
            const u64 lba = r.first + offset;
            readErrors_.fetch_add(n - transferWithRetry(source_, lba, n, 0, 0, kRetryDepth, false));
            for (u32 t = 0; t < targetCount(); ++t) {
                if (!takesPart(t)) continue;
                const u64 shift = r.shift(t);
                const u64 count = targets_[t]->sectorCount();
                if (lba + shift >= count) continue;
                const u32 m = u32(std::min<u64>(n, count - (lba + shift)));
                addWriteErrors(t, m - transferWithRetry(targets_[t], lba, m, shift, 0, kRetryDepth, true));
            }
            sectorsCopied_.fetch_add(n);
            offset += n;
        }
    }
    // Requests of a stopped task fail: what the last chunk moved is not known.
    if (shouldQuit()) return stopped();
    sectorsToCopy_ = sectorsToClone_;
    sectorsCopied_ = saved;
    phase_ = verify_ ? kPhaseVerifying : resize_ ? kPhasePostWork : kPhaseFinished;
    return true;
}
