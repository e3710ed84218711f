#pragma once
// The one clock of the runtime: millisecond ticks, sleeps and timed waits all go
// through it, so a test can replace real time with a virtual clock that only moves
// when the test advances it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "runtime/core/Types.h"

class QRT_API Clock {
public:
    // Milliseconds since the runtime started (real) or since the virtual clock was set.
    static u64 nowMs() noexcept;
    static void sleepMs(u64 ms);

    // Waits on cv (lock held) until pred() holds or ms milliseconds pass on this clock.
    // Returns pred()'s final value.
    template <class Pred>
    static bool waitFor(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, u64 ms, Pred pred) {
        const u64 deadline = nowMs() + ms;
        while (!pred()) {
            const u64 now = nowMs();
            if (now >= deadline) return pred();
            // Under the virtual clock time moves by another thread's call, so wait in
            // short real slices and look again.
            const u64 slice = isVirtual() ? 1 : deadline - now;
            cv.wait_for(lock, std::chrono::milliseconds(slice));
        }
        return true;
    }

    // Virtual time for tests: after useVirtual(start), nowMs() answers start until
    // advance() moves it; useReal() goes back to the real clock.
    static void useVirtual(u64 startMs = 0) noexcept;
    static void advance(u64 ms) noexcept;
    static void useReal() noexcept;
    static bool isVirtual() noexcept;
};
