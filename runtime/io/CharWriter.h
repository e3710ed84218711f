#pragma once
// Characters to a byte stream, a whole line at a time.
//
// Each thread's text is held until it ends a line ('\n'); the line then goes to the
// stream in one write. Several threads printing through one writer (standard output,
// a shared log) therefore never mix their lines, as long as the stream's own write is
// atomic (FileLog's is). An unfinished line goes out with flush(), when it grows past
// kMaxPending bytes, or when the writer is destroyed.
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "runtime/io/Stream.h"

class QRT_API CharWriter : public virtual Object {
public:
    static constexpr size_t kMaxPending = 64 * 1024;

    // Null when out is null.
    static Ref<CharWriter> create(Ref<OutStrm> out);
    ~CharWriter() override;

    void write(std::string_view text);
    void writeChar(char c) { write(std::string_view(&c, 1)); }
    // Sends the calling thread's unfinished line.
    void flush();
    const Ref<OutStrm>& stream() const noexcept { return out_; }

private:
    explicit CharWriter(Ref<OutStrm> out) : out_(std::move(out)) {}
    void send(const std::string& bytes);

    Ref<OutStrm> out_;
    std::mutex mutex_;
    std::unordered_map<std::thread::id, std::string> pending_;
};
