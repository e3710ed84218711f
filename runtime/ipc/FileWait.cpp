/*
 * Repeats check() whenever the folder changes or a wait step runs out, until it holds or the
 * deadline passes. The inotify events serve just as wake-ups: drain() throws them away and check()
 * alone decides the result.
 */
#include "runtime/ipc/FileWait.h"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace {
u64 nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Empties the event queue, since events left unread would make the next poll() return at once. The
// loop ends because the descriptor is non-blocking.
void drain(int fd) {
    alignas(inotify_event) char buf[4096];
    while (read(fd, buf, sizeof buf) > 0) {
    }
}
}  // namespace

bool waitForChange(const std::string& dir, u64 timeoutMs, const std::function<bool()>& check) {
    if (check()) return true;
    if (timeoutMs == 0) return false;
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    const bool watching = fd >= 0 && inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ATTRIB |
                                                                             IN_CLOSE_WRITE | IN_DELETE) >= 0;
    const u64 deadline = nowMs() + timeoutMs;
    bool ok = false;
    for (;;) {
        // Looked at after the watch is in place, so no change slips between the two.
        if (check()) {
            ok = true;
            break;
        }
        const u64 now = nowMs();
        if (now >= deadline) break;
        const u64 left = deadline - now;
        if (watching) {
            pollfd p{fd, POLLIN, 0};
            // Capped at a second, so a change that the watch does not report is still found: with
            // 2500 ms left this waits at most 1000.
            const int rc = poll(&p, 1, static_cast<int>(left > 1000 ? 1000 : left));
            if (rc > 0) drain(fd);
            if (rc < 0 && errno != EINTR) break;
        } else {
            // No watch to be had (folder missing, no inotify): look again shortly.
            usleep(static_cast<useconds_t>((left > 20 ? 20 : left) * 1000));
        }
    }
    if (fd >= 0) close(fd);
    return ok;
}
