/*
 * Salvages a chunk whose first transfer came up short. recoverChunk repeats the whole chunk a few
 * times and, if none of these succeeds, hands over to bisectChunk, which shrinks its pieces around
 * a failure and lets them grow again behind it. Both reach the device only through the move
 * callback, and both look at the stop flag between transfers, so after a stop moved plus lost can
 * be less than n.
 */
#include "fanvor/ChunkRecovery.h"

#include <algorithm>

#include "runtime/core/Clock.h"

namespace {

bool stopped(const RecoveryRules& r) { return r.stop && r.stop->load(std::memory_order_acquire); }

// Adds the time since startMs to the rules' error clock.
class ErrorTimer {
public:
    explicit ErrorTimer(const RecoveryRules& r) : rules_(r), startMs_(Clock::nowMs()) {}
    ~ErrorTimer() {
        if (rules_.errorMillis) rules_.errorMillis->fetch_add(u32(Clock::nowMs() - startMs_), std::memory_order_relaxed);
    }
    ErrorTimer(const ErrorTimer&) = delete;
    ErrorTimer& operator=(const ErrorTimer&) = delete;

private:
    const RecoveryRules& rules_;
    u64 startMs_;
};

}  // namespace

// With n = 128 and only sector 5 bad, pieces of 64, 32, 16 and 8 fail at 0, then sectors 0 to 2
// move singly. Three successes raise the piece to 8, which fails at 3; 3 and 4 move, 5 is lost, 6
// to 8 move, and pieces of 8, 16, 32 and 63 finish the chunk.
ChunkOutcome bisectChunk(u32 n, const ChunkMove& move, const ChunkLost& lost, const RecoveryRules& rules) {
    ChunkOutcome out;
    // A chunk of one sector starts with a piece of one: a piece of 0 would never advance.
    u32 piece = std::max<u32>(n / 2, 1);
    u32 pos = 0;
    u32 successes = 0;
    while (pos < n && !stopped(rules)) {
        piece = std::min(piece, n - pos);
        const u32 got = move(pos, piece);
        if (piece >= 2) {
            if (got == piece) {
                pos += piece;
                out.moved += piece;
                ++successes;
            } else {
                // pos stays put, so sectors a short piece did move are moved again and not counted
                // twice.
                piece = piece <= 8 ? 1 : piece / 2;
                successes = 0;
            }
        } else {
            if (got == piece) {
                out.moved += piece;
                ++successes;
            } else {
                lost(pos);
                ++out.lost;
                successes = 0;
            }
            pos += piece;
        }
        // The count is not cleared on growth, so after the third success in a row each further one
        // doubles the piece.
        if (successes > 2) piece = piece < 2 ? 8 : piece * 2;
        if (rules.progress) rules.progress(pos);
    }
    return out;
}

ChunkOutcome recoverChunk(u32 n, const ChunkMove& move, const ChunkLost& lost, const RecoveryRules& rules) {
    ErrorTimer timer(rules);
    // The cap also turns kNoRetries into 5 tries, so a caller must test for that setting before
    // coming here.
    const u32 tries = std::min(rules.retries, RecoveryRules::kMaxRetries);
    for (u32 i = 0; i < tries && !stopped(rules); ++i) {
        if (move(0, n) == n) return {n, 0};
    }
    return bisectChunk(n, move, lost, rules);
}
