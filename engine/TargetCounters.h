#pragma once
// Per-target counters of a copy: written by engine threads, read by the GUI thread
// without locks; each one reads as a whole value, none is consistent with another.
#include <atomic>

#include "runtime/core/Types.h"

struct TargetCounters {
    std::atomic<u64> writeErrors{0};
    std::atomic<u64> verifyMismatches{0};
    std::atomic<u64> verifyReadErrors{0};
    std::atomic<u64> position{0}; // next sector after the last one written
    std::atomic<u64> sectorsWritten{0};
};
