/*
 * Maps positions in a file to cluster runs on the volume. Runs stay sorted and gap-free by
 * logical, which the binary search in find needs; append and splitAt both preserve this.
 */
#include "filesystems/ExtentList.h"

#include <algorithm>

u32 ExtentList::length() const noexcept {
    if (runs_.empty()) return 0;
    return runs_.back().logical + runs_.back().count;
}

ExtentList::iterator ExtentList::find(u32 position) {
    // The last run whose logical start is not above position.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), position,
                               [](u32 pos, const ClusterRun& r) { return pos < r.logical; });
    if (it == runs_.begin()) return runs_.end();
    --it;
    // Without gaps, <= matters only for the last run: with a single run of 10 clusters, position
    // 10 finds it and 11 gives end().
    if (u64(position) <= u64(it->logical) + it->count) return it;
    return runs_.end();
}

u32 ExtentList::append(const Runs& runs) {
    u32 total = length();
    for (size_t i = 0; i < runs.size(); ++i) {
        const ClusterRun& r = runs[i];
        if (i == 0 && !runs_.empty() && u64(runs_.back().first) + runs_.back().count == r.first) {
            runs_.back().count += r.count;
        } else {
            runs_.push_back({r.first, total, r.count});
        }
        total += r.count;
    }
    return total;
}

ExtentList::iterator ExtentList::splitAt(u32 position) {
    auto it = find(position);
    if (it == runs_.end() || it->logical >= position) return it;
    const u32 head = position - it->logical;
    if (head >= it->count) {
        // position is just behind this run: the next run (if any) starts there.
        return std::next(it);
    }
    // Splitting {100, 0, 10} at 4 leaves {100, 0, 4} and inserts {104, 4, 6}. The insertion may
    // invalidate iterators held by callers.
    const ClusterRun tail{it->first + head, position, it->count - head};
    it->count = head;
    return runs_.insert(std::next(it), tail);
}
