/*
 * Keeps block ranges sorted by first, then last block. Insertion has a short path for ranges at or
 * behind the last one's start and a binary search for the others, after which mergeForward absorbs
 * followers.
 */
#include "engine/imaging/RangeList.h"

#include <algorithm>

namespace {

// Whether b starts inside a or directly behind it (a.first <= b.first).
[[nodiscard]] bool reaches(const BlockRange& a, const BlockRange& b) noexcept {
    // Subtracting avoids last + 1, which would wrap at the largest block number. 10-19 reaches 20
    // but not 21.
    return b.first <= a.last || b.first - a.last == 1;
}

[[nodiscard]] bool sameTags(const BlockRange& a, const BlockRange& b) noexcept {
    return a.tag1 == b.tag1 && a.tag2 == b.tag2;
}

[[nodiscard]] bool before(const BlockRange& a, const BlockRange& b) noexcept {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
}

}  // namespace

void RangeList::insert(u64 first, u64 last, u32 tag1, u32 tag2) {
    if (last < first) std::swap(first, last);
    const BlockRange r{first, last, tag1, tag2};
    if (ranges_.empty() || ranges_.back().first <= first) {
        if (!ranges_.empty() && reaches(ranges_.back(), r)) {
            // Tags are not compared on this path; the extended range keeps its own.
            ranges_.back().last = std::max(ranges_.back().last, last);
        } else {
            ranges_.push_back(r);
        }
        return;
    }
    const auto pos = std::upper_bound(ranges_.begin(), ranges_.end(), r, before);
    const size_t i = static_cast<size_t>(pos - ranges_.begin());
    if (i > 0 && sameTags(ranges_[i - 1], r) && reaches(ranges_[i - 1], r)) {
        ranges_[i - 1].last = std::max(ranges_[i - 1].last, last);
        // Adding 5-9 to 0-4 and 10-14 with equal tags first gives 0-9, then this call joins 10-14
        // into 0-14.
        mergeForward(i - 1);
        return;
    }
    ranges_.insert(pos, r);
    mergeForward(i);
}

void RangeList::mergeForward(size_t i) {
    while (i + 1 < ranges_.size() && sameTags(ranges_[i], ranges_[i + 1]) && reaches(ranges_[i], ranges_[i + 1])) {
        ranges_[i].last = std::max(ranges_[i].last, ranges_[i + 1].last);
        ranges_.erase(ranges_.begin() + static_cast<std::ptrdiff_t>(i + 1));
    }
}

u64 RangeList::totalBlocks() const noexcept {
    u64 total = 0;
    // Overlapping ranges kept apart by their tags count their shared blocks twice.
    for (const BlockRange& r : ranges_) total += r.last - r.first + 1;
    return total;
}
