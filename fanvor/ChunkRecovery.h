#pragma once
// What every pass and worker does with a chunk that moved short: whole-chunk re-tries,
// then bisection down to single sectors, so that every sector that can be moved is
// moved and each one that cannot is named once.
#include <atomic>
#include <functional>

#include "runtime/core/Types.h"

// Moves count sectors at offset pos of the chunk; answers the sectors moved.
using ChunkMove = std::function<u32(u32 pos, u32 count)>;
// Told of every sector (offset in the chunk) that stays failed.
using ChunkLost = std::function<void(u32 pos)>;

struct RecoveryRules {
    static constexpr u32 kMaxRetries = 5;
    static constexpr u32 kNoRetries = 0xFFFFFFFF;  // a setting that switches re-tries and bisection off
    u32 retries = 0;                          // whole-chunk re-tries (at most kMaxRetries are made)
    const std::atomic<bool>* stop = nullptr;  // ends the work between pieces
    std::atomic<u32>* errorMillis = nullptr;  // time spent is added here
    std::function<void(u32 pos)> progress;    // after each bisection piece
};

struct ChunkOutcome {
    u32 moved = 0;  // sectors moved, each counted once
    u32 lost = 0;   // sectors that stayed failed
};

// Bisection of a chunk of n sectors from its start.
ChunkOutcome bisectChunk(u32 n, const ChunkMove& move, const ChunkLost& lost, const RecoveryRules& rules);
// The rules after a short first transfer of n sectors: re-tries, then bisection.
ChunkOutcome recoverChunk(u32 n, const ChunkMove& move, const ChunkLost& lost, const RecoveryRules& rules);
