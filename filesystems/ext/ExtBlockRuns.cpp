/*
 * Builds lists of inclusive block runs, either block by block or from a group's bitmap. scanBitmap
 * consults the bad-block list through insideRuns to keep those blocks out of the used runs.
 */
#include "filesystems/ext/ExtBlockRuns.h"

void appendBlock(ExtBlockRuns& runs, u64 block) {
    if (!runs.empty() && runs.back().last == block) return;
    if (!runs.empty() && runs.back().last + 1 == block) {
        runs.back().last = block;
        return;
    }
    runs.push_back({block, block});
}

[[nodiscard]] bool insideRuns(const ExtBlockRuns& runs, u64 block) {
    for (const ExtBlockRun& r : runs)
        if (r.first <= block && block <= r.last) return true;
    return false;
}

namespace {

[[nodiscard]] bool bitSet(const u8* bitmap, u32 j) { return (bitmap[j / 8] >> (j % 8)) & 1; }

}  // namespace

ExtBlockRuns scanBitmap(const u8* bitmap, u32 bits, u64 firstBlock, u32 maxGap, const ExtBlockRuns& bad,
                        bool leadingUsed) {
    ExtBlockRuns runs;
    bool open = leadingUsed && firstBlock > 0;
    // With firstBlock 0 this wraps, but open is then false and the run is replaced before use.
    ExtBlockRun run{firstBlock - 1, firstBlock - 1};
    u32 free = 0;
    for (u32 j = 0; j < bits; ++j) {
        const u64 block = firstBlock + j;
        const bool set = bitSet(bitmap, j);
        const bool isBad = set && insideRuns(bad, block);
        if (!open) {
            if (!set || isBad) continue;
            run = {block, block};
            open = true;
            free = 0;
            continue;
        }
        if (isBad) {
            runs.push_back(run);
            open = false;
        } else if (set) {
            run.last = block;
            // Short gaps stay inside the run: with maxGap 2, bits 1 0 1 give one run and 1 0 0 1
            // give two. Free blocks at the end are left out, as last moves only on used ones.
            free = 0;
        } else if (++free >= maxGap) {
            runs.push_back(run);
            open = false;
        }
    }
    if (open) runs.push_back(run);
    return runs;
}
