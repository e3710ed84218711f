/*
 * Reads a block back from the target into one of the worker's two buffers and records, sector by
 * sector, which parts can be compared. work() reads whole chunks and turns to recovery only for a
 * short one, marking the map as complete pieces arrive.
 */
#include "fanvor/VerifyWorker.h"

#include <algorithm>

#include "fanvor/ChunkRecovery.h"

Ref<VerifyWorker> VerifyWorker::create(Ref<BlockDev> target, const WorkerSettings& settings) {
    if (!target || !settings.buffers) return nullptr;
    return Ref<VerifyWorker>(new VerifyWorker(std::move(target), settings));
}

JobResult VerifyWorker::work(u32 buffer, u64 lba, u32 count) {
    JobResult r = clip(buffer, lba, count);
    if (r.expected == 0) return r;
    std::vector<u8>& map = maps_[buffer & 1];
    // Sized by count, not r.expected: sectors past the target's end, or not reached before a stop,
    // stay 0 and so invalid.
    map.assign(count, 0);
    const u32 slot = settings_.bufferBase + (buffer & 1);
    RecoveryRules rules;
    // A setting of kNoRetries becomes kMaxRetries here, so a short read is still recovered when
    // the copy pass would have accepted it.
    rules.retries = settings_.retries == RecoveryRules::kNoRetries ? RecoveryRules::kMaxRetries : settings_.retries;
    rules.stop = &stopFlag();
    rules.errorMillis = settings_.errorMillis;
    const u32 chunk = settings_.chunkSectors;
    for (u32 at = 0; at < r.expected && !stopping(); at += chunk) {
        const u32 n = std::min(chunk, r.expected - at);
        u32 got = io_.read(lba + at, n, slot, at);
        if (got != n) {
            // Pieces read completely are valid; whatever stays unreadable is not.
            const ChunkMove move = [&](u32 pos, u32 c) {
                const u32 m = io_.read(lba + at + pos, c, slot, at + pos);
                if (m == c) std::fill_n(map.begin() + at + pos, c, u8(1));
                return m;
            };
            got = recoverChunk(n, move, [](u32) {}, rules).moved;
            if (got == n) std::fill_n(map.begin() + at, n, u8(1));
        } else {
            std::fill_n(map.begin() + at, n, u8(1));
        }
        r.done += got;
    }
    return r;
}
