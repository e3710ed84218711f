#pragma once
// Byte streams: the one-operation output and input interfaces that printers, readers,
// log files and files share, and two in-memory streams.
//
// OutStrm::write answers the number of bytes taken and InStrm::read the number
// delivered; a result below n is a short transfer, which callers treat as the end of
// the stream or a failure.
#include <mutex>
#include <string>
#include <string_view>

#include "runtime/core/String.h"

class QRT_API OutStrm : public virtual Object {
public:
    virtual u32 write(const void* p, u32 n) = 0;
};

class QRT_API InStrm : public virtual Object {
public:
    virtual u32 read(void* p, u32 n) = 0;
};

// Reads a copy of bytes held in memory.
class QRT_API BytesInStrm : public InStrm {
public:
    static Ref<BytesInStrm> create(std::string_view bytes);
    u32 read(void* p, u32 n) override;

private:
    explicit BytesInStrm(std::string_view bytes) : bytes_(bytes) {}
    std::string bytes_;
    size_t pos_ = 0;
};

// Collects everything written to it (standard output captured by tests, for example).
// Safe for several writers.
class QRT_API CaptureStrm : public OutStrm {
public:
    static Ref<CaptureStrm> create();
    u32 write(const void* p, u32 n) override;
    std::string text() const;
    void clear();

private:
    CaptureStrm() = default;
    mutable std::mutex mutex_;
    std::string text_;
};

// A stream over a host file descriptor that it does not own (standard output, standard
// error). Writes are retried until all bytes are taken or the descriptor fails.
class QRT_API FdOutStrm : public OutStrm {
public:
    static Ref<FdOutStrm> create(int fd);
    u32 write(const void* p, u32 n) override;

private:
    explicit FdOutStrm(int fd) : fd_(fd) {}
    int fd_;
};

// The platform's debug output: the host's standard error.
class QRT_API Debug {
public:
    static Ref<OutStrm> out();
};
