#pragma once
// Pseudo-random numbers (volume serial numbers, disk signatures, file names). Not for
// secrets. One generator may be shared by several threads.
#include <mutex>

#include "runtime/core/Object.h"

class QRT_API Random : public virtual Object {
public:
    // Seeded from the real-time clock and a per-process counter, so two generators made
    // in the same instant still differ.
    static Ref<Random> create();
    // The same seed gives the same sequence.
    void seed(u64 seed);
    // A value in [0, bound), every value equally likely; 0 when bound is 0.
    u32 next(u32 bound);

private:
    Random() = default;
    u64 next64();
    std::mutex mutex_;
    u64 state_ = 0;
};
