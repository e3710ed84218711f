#include "runtime/io/Random.h"

#include <atomic>
#include <chrono>

Ref<Random> Random::create() {
    static std::atomic<u64> counter{0};
    Ref<Random> r(new Random);
    const u64 now = static_cast<u64>(std::chrono::system_clock::now().time_since_epoch().count());
    r->seed(now ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull));
    return r;
}

void Random::seed(u64 seed) {
    std::lock_guard<std::mutex> g(mutex_);
    state_ = seed;
}

// splitmix64: every seed, 0 included, gives a full-period sequence.
u64 Random::next64() {
    u64 z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

u32 Random::next(u32 bound) {
    if (bound == 0) return 0;
    std::lock_guard<std::mutex> g(mutex_);
    // Multiply-and-shift with rejection of the few low products that would favour some
    // values (Lemire's method).
    const u32 threshold = static_cast<u32>(-bound) % bound;
    for (;;) {
        const u64 m = (next64() >> 32) * bound;
        if (static_cast<u32>(m) >= threshold) return static_cast<u32>(m >> 32);
    }
}
