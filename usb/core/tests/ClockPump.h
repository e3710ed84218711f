#pragma once
// Moves the virtual clock on while a test runs, so the drivers' pauses (port resets,
// power-on delays, sense waits, recovery) pass at once; the tests wait on results,
// never on time.
#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/core/Clock.h"

class ClockPump {
public:
    static constexpr u64 kStepMs = 10;

    ClockPump() {
        Clock::useVirtual(1000);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                Clock::advance(kStepMs);
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        });
    }
    ~ClockPump() {
        stop_.store(true);
        thread_.join();
        Clock::useReal();
    }
    ClockPump(const ClockPump&) = delete;
    ClockPump& operator=(const ClockPump&) = delete;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
