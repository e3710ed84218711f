#include "runtime/ipc/ChnLink.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "runtime/core/Mem.h"

void spinPause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 8; ++i) __builtin_ia32_pause();
#endif
    // On a busy machine the thread we wait for may need this very processor.
    sched_yield();
}

Ref<ChnLink> ChnLink::adopt(int fd, u32 id) {
    if (fd < 0) return nullptr;
    timeval tv{kStallMs / 1000, (kStallMs % 1000) * 1000};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    return Ref<ChnLink>(new ChnLink(fd, id));
}

ChnLink::~ChnLink() { close(fd_); }

void ChnLink::shutdown() noexcept { ::shutdown(fd_, SHUT_RDWR); }

bool ChnLink::send(const Ref<OutMsg>& msg) {
    const std::vector<u8>& frame = msg->frame();
    std::lock_guard<std::mutex> g(sendMutex_);
    size_t done = 0;
    while (done < frame.size()) {
        const ssize_t n = ::send(fd_, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return false;  // closed, or the peer stopped reading for the send time-out
    }
    return true;
}

bool ChnLink::readExact(u8* dst, size_t n, int firstWaitMs) {
    size_t got = 0;
    // A reply usually follows within microseconds; looking again for a short while
    // costs far less than falling asleep and being woken (slow on virtual machines).
    bool spin = firstWaitMs != 0;
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(kSpinUs);
    while (got < n) {
        // Try first: most bytes are already there, and that saves a poll per read.
        const ssize_t r = recv(fd_, dst + got, n - got, MSG_DONTWAIT);
        if (r > 0) {
            got += static_cast<size_t>(r);
            continue;
        }
        if (r == 0) return false;  // the peer closed
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (spin && std::chrono::steady_clock::now() < spinEnd) {
            spinPause();
            continue;
        }
        spin = false;
        pollfd p{fd_, POLLIN, 0};
        const int wait = got == 0 ? firstWaitMs : kStallMs;
        int rc;
        do {
            rc = poll(&p, 1, wait);
        } while (rc < 0 && errno == EINTR);
        if (rc <= 0) return false;
    }
    return true;
}

Ref<InMsg> ChnLink::receive(int waitMs, bool asRequest) {
    u8 head[sizeof(MsgHeader)];
    if (!readExact(head, sizeof head, waitMs)) return nullptr;
    const u32 code = le32(head + offsetof(MsgHeader, code));
    const u32 length = le32(head + offsetof(MsgHeader, length));
    if (length > OutMsg::kMaxStream) return nullptr;
    std::vector<u8> stream(length);
    if (length && !readExact(stream.data(), length, kStallMs)) return nullptr;
    if (!asRequest) return InMsg::create(code, std::move(stream));
    return InMsg::incoming(code, std::move(stream), Ref<ChnLink>(this));
}
