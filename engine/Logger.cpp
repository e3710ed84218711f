/*
 * Builds log lines in separate printers and hands finished ones to a single shared output,
 * standard error until it is replaced. Whether a printer is suppressed is settled when stream
 * creates it, so a later threshold change does not affect a line under way. Assembling a line
 * takes no lock; emit takes the mutex for the write, which keeps lines from different threads
 * apart.
 */
#include "engine/Logger.h"

#include <unistd.h>

#include <cstdio>

#include "runtime/core/Sys.h"

namespace {

// The platform's debug output until an entry point redirects the logger.
class DebugOutput : public LogOutput {
public:
    void writeLine(std::string_view line) override {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
};

} // namespace

LogPrinter& LogPrinter::print(std::string_view text) {
    if (!suppressed_) text_.append(text);
    return *this;
}

LogPrinter& LogPrinter::print(char c) {
    if (!suppressed_) text_.push_back(c);
    return *this;
}

LogPrinter& LogPrinter::printUnsigned(u64 value) {
    if (!suppressed_) text_.append(std::to_string(value));
    return *this;
}

LogPrinter& LogPrinter::printSigned(s64 value) {
    if (!suppressed_) text_.append(std::to_string(value));
    return *this;
}

LogPrinter& LogPrinter::hex(u64 value, u32 minDigits) {
    if (suppressed_) return *this;
    char digits[17];
    u32 n = 0;
    // Digits come out lowest first and are reversed when appended: hex(0x1A, 4) yields two digits,
    // puts two zeros in front and prints 001A.
    do {
        digits[n++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value != 0 && n < 16);
    for (u32 i = n; i < minDigits && i < 16; ++i) text_.push_back('0');
    while (n > 0) text_.push_back(digits[--n]);
    return *this;
}

void LogPrinter::endLine() {
    if (suppressed_) return;
    text_.push_back('\n');
    Logger::instance().emit(text_);
    // The prefix comes from stream alone, so a second line from the same printer goes out without
    // one.
    text_.clear();
}

Logger::Logger() : output_(makeRef<DebugOutput>()) {}

Logger& Logger::instance() {
    // Created once, thread-safely, on first use; never destroyed, so threads that log
    // while the process ends still find it.
    static Logger* logger = new Logger;
    return *logger;
}

Ref<LogPrinter> Logger::stream(u32 level) {
    if (!enabled(level)) return Ref<LogPrinter>(new LogPrinter(true));
    Ref<LogPrinter> p(new LogPrinter(false));
    // Level 0 passes every threshold but has no name, so its line carries no prefix.
    if (Ref<String> name = levelName(level)) {
        p->print('[').print(Sys::info(0)).print(' ').print(static_cast<s64>(getpid())).print(':');
        p->print(static_cast<s64>(gettid())).print(' ').print(name).print("] ");
    }
    return p;
}

// At the default threshold 3, INFO (1) is written and WARNING (4) is not. The threshold guards no
// other data, so relaxed order is enough.
bool Logger::enabled(u32 level) { return level <= instance().threshold_.load(std::memory_order_relaxed); }

bool Logger::setLevel(u32 level) {
    instance().threshold_.store(level, std::memory_order_relaxed);
    return true;
}

u32 Logger::level() { return instance().threshold_.load(std::memory_order_relaxed); }

bool Logger::setOutput(u32 index, Ref<LogOutput> output) {
    if (index != 0 || !output) return false;
    Logger& l = instance();
    std::lock_guard<std::mutex> guard(l.mutex_);
    l.output_ = std::move(output);
    return true;
}

Ref<String> Logger::levelName(u32 level) {
    switch (level) {
    case kLogInfo: return str("INFO");
    case kLogFatal: return str("FATAL");
    case kLogError: return str("ERROR");
    case kLogWarning: return str("WARNING");
    case kLogTrace: return str("TRACE");
    default: return nullptr;
    }
}

void Logger::emit(std::string_view line) {
    // The mutex is not recursive, so an output's writeLine must not log an enabled line itself.
    std::lock_guard<std::mutex> guard(mutex_);
    output_->writeLine(line);
}
