/*
 * Writes a block to the target chunk by chunk from the shared buffers and reports how many sectors
 * arrived out of those the target has room for. work() takes the fast path while writes are
 * complete; a short one ends the job, is accepted as it is, or goes to recover(), depending on the
 * settings. A stop is noticed between chunks and leaves the count short.
 */
#include "fanvor/CopyWorker.h"

#include <algorithm>

#include "fanvor/ChunkRecovery.h"

Ref<CopyWorker> CopyWorker::create(Ref<BlockDev> target, const WorkerSettings& settings) {
    if (!target || !settings.buffers) return nullptr;
    return Ref<CopyWorker>(new CopyWorker(std::move(target), settings));
}

JobResult CopyWorker::work(u32 buffer, u64 lba, u32 count) {
    JobResult r = clip(buffer, lba, count);
    if (r.expected == 0) return r;
    const u32 slot = settings_.bufferBase + buffer;
    const u64 base = settings_.progress ? settings_.progress->load(std::memory_order_relaxed) : 0;
    const u32 chunk = settings_.chunkSectors;
    for (u32 at = 0; at < r.expected && !stopping(); at += chunk) {
        const u32 n = std::min(chunk, r.expected - at);
        const u32 w = io_.write(lba + at, n, slot, at);
        if (w == n) {
            r.done += n;
            continue;
        }
        // With 128 sectors expected in chunks of 32, a second write of only 10 ends the job at 42
        // done, leaving a shortfall of 86.
        if (settings_.retryPass) {
            r.done += w;
            break;
        }
        // Recovery covers the whole chunk again, so its count replaces w instead of being added to
        // it.
        r.done += settings_.retries == RecoveryRules::kNoRetries ? w : recover(slot, lba, at, n, base);
    }
    return r;
}

u32 CopyWorker::recover(u32 slot, u64 lba, u32 at, u32 n, u64 progressBase) {
    RecoveryRules rules;
    rules.retries = settings_.retries;
    rules.stop = &stopFlag();
    rules.errorMillis = settings_.errorMillis;
    if (settings_.progress) {
        std::atomic<u64>* progress = settings_.progress;
        rules.progress = [progress, progressBase, at](u32 pos) {
            progress->store(progressBase + at / 2 + pos, std::memory_order_relaxed);
        };
    }
    const ChunkMove move = [&](u32 pos, u32 count) { return io_.write(lba + at + pos, count, slot, at + pos); };
    return recoverChunk(n, move, [](u32) {}, rules).moved;
}
