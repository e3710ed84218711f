#pragma once
// The imaging log "imaging.log". Every imaging entry point opens it; the file is
// attached to the engine logger once, and a log file another engine task is writing
// (such as the copy engine's) keeps receiving every line: the imaging log is added
// beside it rather than put in its place. Only the platform's debug output is replaced.
#include <string>
#include <string_view>

#include "runtime/io/Stream.h"

inline constexpr std::string_view kImagingLogName = "imaging.log";
inline constexpr u32 kImagingLogMaxBytes = 0x40000;

// Every write goes to the log this tee adds and then to the outputs that were there
// (none when earlier is null).
class LogTee : public OutStrm {
public:
    static Ref<LogTee> create(Ref<OutStrm> added, Ref<OutStrm> earlier, std::string name);
    u32 write(const void* p, u32 n) override;
    // Whether this tee, or one it forwards to, added the log of that name.
    bool holds(std::string_view name) const;
    // Whether lines also go on to the outputs that were there before.
    bool forwards() const noexcept { return earlier_ != nullptr; }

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

// Attaches "imaging.log" and makes the logger show warnings (a more verbose threshold
// that is already set stays).
bool openImagingLog();
