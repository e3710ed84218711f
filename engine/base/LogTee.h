#pragma once
// Log files beside one another: attaching a log file to the engine logger adds it to the
// files the logger already writes instead of taking their place, and a file already
// attached is not attached again. Only the platform's debug output is replaced.
#include <string>
#include <string_view>

#include "runtime/io/Stream.h"

// Every write goes to the log this tee adds and then to the outputs that were there
// (none when earlier is null).
class LogTee : public OutStrm {
public:
    [[nodiscard]] static Ref<LogTee> create(Ref<OutStrm> added, Ref<OutStrm> earlier, std::string name);
    [[nodiscard]] u32 write(const void* p, u32 n) override;
    // Whether this tee, or one it forwards to, added the log of that name.
    [[nodiscard]] bool holds(std::string_view name) const;
    // Whether lines also go on to the outputs that were there before.
    [[nodiscard]] bool forwards() const noexcept { return earlier_ != nullptr; }

private:
    LogTee(Ref<OutStrm> added, Ref<OutStrm> earlier, std::string name)
        : added_(std::move(added)), earlier_(std::move(earlier)), name_(std::move(name)) {}
    Ref<OutStrm> added_;
    Ref<OutStrm> earlier_;
    std::string name_;
};

// Attaches the log file name (append, at most maxBytes) to the engine logger unless it
// is attached already; false when the file cannot be opened.
bool attachLogFile(std::string_view name, u32 maxBytes);
