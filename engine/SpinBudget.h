#pragma once
// How long one waiter looks for a change before it sleeps. A spin pays where the other
// side comes back within it; where it keeps outlasting it (a fast device waiting for a
// slow one, every chunk) it only burns a processor. So after kMissesToShrink waits in a
// row that the full spin did not catch, the waiter spins only kShortUs, and tries the
// full spin again on every kProbeEvery-th wait to notice when waits become short again.
// One waiter thread owns each budget.
#include "runtime/core/Types.h"

class SpinBudget {
public:
    static constexpr u64 kShortUs = 2;
    static constexpr u32 kMissesToShrink = 2;
    static constexpr u32 kProbeEvery = 16;

    explicit constexpr SpinBudget(u64 fullUs) noexcept : fullUs_(fullUs) {}

    // The spin of the next wait, in microseconds.
    [[nodiscard]] constexpr u64 nextUs() noexcept {
        ++waits_;
        if (misses_ < kMissesToShrink || waits_ % kProbeEvery == 0) return fullUs_;
        return fullUs_ < kShortUs ? fullUs_ : kShortUs;
    }
    // How the wait of nextUs ended: caught while spinning, or only after a sleep.
    constexpr void ended(bool caught) noexcept { misses_ = caught ? 0 : misses_ + (misses_ < kMissesToShrink); }

private:
    u64 fullUs_;
    u32 misses_ = 0;
    u32 waits_ = 0;
};
