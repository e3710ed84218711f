/*
 * Stands in for a screen in memory: input comes from inject(), and presented rectangles are only
 * recorded. One mutex guards the input queue, the wake flag and that record.
 */
#include "runtime/gui/Display.h"

#include <chrono>

Ref<HeadlessDisplay> HeadlessDisplay::create() { return Ref<HeadlessDisplay>(new HeadlessDisplay); }

void HeadlessDisplay::present(const Framebuffer&, const Rect& dirty) {
    std::lock_guard<std::mutex> g(mutex_);
    presented_.push_back(dirty);
}

std::vector<Rect> HeadlessDisplay::takePresented() {
    std::lock_guard<std::mutex> g(mutex_);
    // The swap empties the record, so each rectangle is handed out once.
    std::vector<Rect> out;
    out.swap(presented_);
    return out;
}

void HeadlessDisplay::waitInput(u64 ms, std::deque<InputEvent>& out) {
    std::unique_lock<std::mutex> g(mutex_);
    // The flag remembers a wake() that came before the wait, so it is not lost. With ms = 0 this
    // only polls.
    if (ms && queue_.empty() && !woken_)
        cv_.wait_for(g, std::chrono::milliseconds(ms), [&] { return !queue_.empty() || woken_; });
    woken_ = false;
    while (!queue_.empty()) {
        out.push_back(queue_.front());
        queue_.pop_front();
    }
}

void HeadlessDisplay::wake() {
    {
        std::lock_guard<std::mutex> g(mutex_);
        woken_ = true;
    }
    // Notified after unlocking, so the waiter need not block on the mutex again.
    cv_.notify_all();
}

void HeadlessDisplay::inject(const InputEvent& e) {
    {
        std::lock_guard<std::mutex> g(mutex_);
        queue_.push_back(e);
    }
    cv_.notify_all();
}

bool HeadlessDisplay::pending() {
    std::lock_guard<std::mutex> g(mutex_);
    return !queue_.empty();
}
