#pragma once
// The progress counters a resize writes while another thread (the copy screen, through
// the task) reads them: each store is one atomic 32-bit write.
#include <atomic>

#include "runtime/core/Types.h"

inline void storeProgress(u32* counter, u32 value) {
    if (counter) std::atomic_ref<u32>(*counter).store(value, std::memory_order_relaxed);
}
[[nodiscard]] inline u32 loadProgress(u32* counter) {
    return counter ? std::atomic_ref<u32>(*counter).load(std::memory_order_relaxed) : 0;
}
