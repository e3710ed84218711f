#pragma once
// Runs of ext blocks: the bad-block list built from an inode's block numbers, and the
// used runs that one group's block bitmap yields.
#include <vector>

#include "runtime/core/Types.h"

struct ExtBlockRun {
    u64 first = 0;
    u64 last = 0;  // inclusive
};
using ExtBlockRuns = std::vector<ExtBlockRun>;

// Appends block to runs: a block right behind the last run extends it, any other starts
// a new run; the block the last run ends with is not added again.
void appendBlock(ExtBlockRuns& runs, u64 block);
// Whether block lies inside one of the (sorted or unsorted) runs.
[[nodiscard]] bool insideRuns(const ExtBlockRuns& runs, u64 block);

// The used runs of one group's block bitmap. Bit j stands for block firstBlock + j; a
// set bit counts as used unless its block is bad. Used blocks closer than maxGap free
// blocks join one run; a bad block ends the run at once. leadingUsed counts one block in
// front of the group (firstBlock - 1) as used, so it opens the first run.
ExtBlockRuns scanBitmap(const u8* bitmap, u32 bits, u64 firstBlock, u32 maxGap, const ExtBlockRuns& bad,
                        bool leadingUsed);
