#pragma once
// A heap array of exactly count elements whose every indexed access is checked. An index
// at or past the end is a broken invariant of the NTFS driver and ends the process at
// once with exit code 1, so callers check every index that comes from the disk before
// it reaches at().
#include <cstdlib>
#include <utility>
#include <vector>

#include "runtime/core/Types.h"

template <class T>
class BoundedArray {
public:
    [[nodiscard]] u32 count() const noexcept { return u32(items_.size()); }
    [[nodiscard]] bool empty() const noexcept { return items_.empty(); }

    T& at(u32 i) {
        if (i >= items_.size()) std::_Exit(1);
        return items_[i];
    }
    const T& at(u32 i) const {
        if (i >= items_.size()) std::_Exit(1);
        return items_[i];
    }

    // Exactly n elements, the first min(old, n) kept; false (unchanged) when the array's
    // bytes would not fit in 32 bits.
    [[nodiscard]] bool resize(u32 n) {
        if (u64(n) * sizeof(T) > 0xFFFFFFFFull) return false;
        std::vector<T> next(n);
        const u32 keep = n < count() ? n : count();
        for (u32 i = 0; i < keep; ++i) next[i] = std::move(items_[i]);
        items_ = std::move(next);
        return true;
    }
    [[nodiscard]] bool append(T value) {
        if (!resize(count() + 1)) return false;
        items_.back() = std::move(value);
        return true;
    }
    // i <= count; other indexes leave the array unchanged (false). The answer only guards
    // the index: callers insert and remove at indexes they took from the array.
    bool insertAt(u32 i, T value) {
        if (i > count() || !resize(count() + 1)) return false;
        for (u32 j = count() - 1; j > i; --j) items_[j] = std::move(items_[j - 1]);
        items_[i] = std::move(value);
        return true;
    }
    // i < count; other indexes leave the array unchanged (false).
    bool removeAt(u32 i) {
        if (i >= count()) return false;
        for (u32 j = i; j + 1 < count(); ++j) items_[j] = std::move(items_[j + 1]);
        return resize(count() - 1);
    }

private:
    std::vector<T> items_;
};
