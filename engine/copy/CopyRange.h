#pragma once
// A run of source sectors that the used-blocks copy moves, with where it lands on each
// target, and the ordered set of such runs that the copy, retry and verify passes walk.
#include <set>
#include <vector>

#include "runtime/core/Types.h"

struct CopyRange {
    u64 first = 0;  // first source sector
    u64 last = 0;   // last source sector, inclusive
    // Target sector of source sector s on target t: s + shifts[t] (s when missing).
    std::vector<u64> shifts;

    [[nodiscard]] u64 count() const noexcept { return last - first + 1; }
    [[nodiscard]] u64 shift(u32 target) const noexcept { return target < shifts.size() ? shifts[target] : 0; }
};

struct CopyRangeOrder {
    bool operator()(const CopyRange& a, const CopyRange& b) const noexcept {
        return a.first != b.first ? a.first < b.first : a.last < b.last;
    }
};

// Ordered by first, then last; a range with the first and last of one already held
// leaves the set unchanged.
using CopyRangeSet = std::set<CopyRange, CopyRangeOrder>;

[[nodiscard]] inline u64 sectorsIn(const CopyRangeSet& set) noexcept {
    u64 total = 0;
    for (const CopyRange& r : set) total += r.count();
    return total;
}
