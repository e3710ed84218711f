/*
 * Copies bytes out of or into memory and passes them on to a file descriptor, reporting the number
 * moved.
 */
#include "runtime/io/Stream.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

Ref<BytesInStrm> BytesInStrm::create(std::string_view bytes) { return Ref<BytesInStrm>(new BytesInStrm(bytes)); }

u32 BytesInStrm::read(void* p, u32 n) {
    // The smaller of request and remainder, so pos_ cannot pass the size: with 5 bytes and pos_ at
    // 3, a request for 8 delivers 2, and the next one 0.
    const size_t k = std::min<size_t>(n, bytes_.size() - pos_);
    if (k) std::memcpy(p, bytes_.data() + pos_, k);
    pos_ += k;
    return static_cast<u32>(k);
}

Ref<CaptureStrm> CaptureStrm::create() { return Ref<CaptureStrm>(new CaptureStrm); }

u32 CaptureStrm::write(const void* p, u32 n) {
    std::lock_guard<std::mutex> g(mutex_);
    text_.append(static_cast<const char*>(p), n);
    return n;
}

std::string CaptureStrm::text() const {
    std::lock_guard<std::mutex> g(mutex_);
    return text_;
}

void CaptureStrm::clear() {
    std::lock_guard<std::mutex> g(mutex_);
    text_.clear();
}

Ref<FdOutStrm> FdOutStrm::create(int fd) { return Ref<FdOutStrm>(new FdOutStrm(fd)); }

u32 FdOutStrm::write(const void* p, u32 n) {
    const char* c = static_cast<const char*>(p);
    u32 done = 0;
    while (done < n) {
        const ssize_t k = ::write(fd_, c + done, n - done);
        if (k < 0 && errno == EINTR) continue;
        // Taking nothing counts as failure too, since retrying could loop for ever; the caller
        // sees the short count in done.
        if (k <= 0) break;
        done += static_cast<u32>(k);
    }
    return done;
}

Ref<OutStrm> Debug::out() {
    // Never destroyed: code that runs while the process exits may still print.
    static const Ref<OutStrm>* err = new Ref<OutStrm>(FdOutStrm::create(STDERR_FILENO));
    return *err;
}
