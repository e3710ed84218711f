#pragma once
// One bit per block of a copy: the blocks that a later pass must redo.
#include <vector>

#include "runtime/core/Types.h"

class ErrorMap {
public:
    void reset(u64 blocks) { bits_.assign((blocks + 7) / 8, 0); }
    void mark(u64 block) {
        if (block / 8 < bits_.size()) bits_[block / 8] |= u8(1u << (block % 8));
    }
    bool marked(u64 block) const { return block / 8 < bits_.size() && (bits_[block / 8] >> (block % 8)) & 1; }
    bool any() const {
        for (u8 b : bits_) {
            if (b) return true;
        }
        return false;
    }
    void clear() { bits_.clear(); }

private:
    std::vector<u8> bits_;
};
