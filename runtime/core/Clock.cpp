/*
 * Answers time either from the steady clock, counted from program start, or from a shared atomic
 * counter that moves only by calls. One atomic flag picks the source for all threads.
 */
#include "runtime/core/Clock.h"

#include <atomic>
#include <thread>

namespace {
const auto kStart = std::chrono::steady_clock::now();
std::atomic<bool> gVirtual{false};
std::atomic<u64> gVirtualNow{0};
}  // namespace

u64 Clock::nowMs() noexcept {
    if (gVirtual.load(std::memory_order_acquire)) return gVirtualNow.load(std::memory_order_acquire);
    return static_cast<u64>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kStart).count());
}

void Clock::sleepMs(u64 ms) {
    if (!isVirtual()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // Polls in real 1 ms steps until another thread advances the counter far enough; a switch to
    // real time also ends the sleep.
    const u64 deadline = nowMs() + ms;
    while (isVirtual() && nowMs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Clock::useVirtual(u64 startMs) noexcept {
    // The start value goes in before the flag, so a thread that sees the flag also sees it.
    gVirtualNow.store(startMs, std::memory_order_release);
    gVirtual.store(true, std::memory_order_release);
}
void Clock::advance(u64 ms) noexcept { gVirtualNow.fetch_add(ms, std::memory_order_acq_rel); }
void Clock::useReal() noexcept { gVirtual.store(false, std::memory_order_release); }
bool Clock::isVirtual() noexcept { return gVirtual.load(std::memory_order_acquire); }
