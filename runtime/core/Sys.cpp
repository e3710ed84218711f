/*
 * Answers numbered queries from process-wide tables: info words, fixed command answers and command
 * handlers. One mutex guards all three, and state() builds them on first use. A handler set for a
 * code wins over the answer stored for it.
 */
#include "runtime/core/Sys.h"

#include <map>
#include <mutex>

#include "runtime/core/Clock.h"

namespace {
struct SysState {
    std::mutex mutex;
    std::map<u32, u64> info{{6, 1000}, {9, 16}};
    std::map<u32, u64> commands;
    std::map<u32, std::function<u64()>> handlers;
};
SysState& state() {
    static SysState s;
    return s;
}
}  // namespace

u64 Sys::info(u32 word) noexcept {
    // Word 0 is answered by the clock before the table is searched, so a value stored under 0 does
    // not show here.
    if (word == 0) return Clock::nowMs();
    auto& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    auto it = s.info.find(word);
    return it == s.info.end() ? 0 : it->second;
}

void Sys::setInfo(u32 word, u64 value) noexcept {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.info[word] = value;
}

u64 Sys::command(u32 code) noexcept {
    auto& s = state();
    std::unique_lock<std::mutex> g(s.mutex);
    if (auto h = s.handlers.find(code); h != s.handlers.end()) {
        // Copied, then run unlocked, so the handler may call info or setInfo without blocking on
        // this mutex.
        const std::function<u64()> handler = h->second;
        g.unlock();
        return handler();
    }
    auto it = s.commands.find(code);
    return it == s.commands.end() ? 0 : it->second;
}

void Sys::setCommandAnswer(u32 code, u64 value) noexcept {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    s.commands[code] = value;
}

void Sys::setCommandHandler(u32 code, std::function<u64()> handler) {
    auto& s = state();
    std::lock_guard<std::mutex> g(s.mutex);
    if (handler) s.handlers[code] = std::move(handler);
    else s.handlers.erase(code);
}
