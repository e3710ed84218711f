#pragma once
// A sorted list of inclusive block ranges, each with two tags.
//
// Ranges usually arrive in ascending order (the block-stream encoder's unreadable
// blocks): one that overlaps or touches the last range extends it. A range that lands
// before the end merges with a neighbour it overlaps or touches when the tags are
// equal, otherwise it is inserted in sort order.
#include <vector>

#include "runtime/core/Types.h"

struct BlockRange {
    u64 first;
    u64 last;  // inclusive
    u32 tag1 = 0;
    u32 tag2 = 0;
};

class RangeList {
public:
    void insert(u64 first, u64 last, u32 tag1 = 0, u32 tag2 = 0);
    // Sum of (last - first + 1) over all ranges.
    [[nodiscard]] u64 totalBlocks() const noexcept;
    [[nodiscard]] bool empty() const noexcept { return ranges_.empty(); }
    [[nodiscard]] size_t size() const noexcept { return ranges_.size(); }
    const BlockRange& operator[](size_t i) const { return ranges_.at(i); }
    const std::vector<BlockRange>& ranges() const noexcept { return ranges_; }
    void clear() noexcept { ranges_.clear(); }

private:
    void mergeForward(size_t i);
    std::vector<BlockRange> ranges_;
};
