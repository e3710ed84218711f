#pragma once
// The engine's process-wide logger. A caller asks for the printer of one line at a
// level, prints text and numbers into it and ends the line; the line is built in the
// printer's own buffer and written whole, under the logger's lock, at endLine. Lines
// above the threshold cost one empty printer and nothing else.
//
//   Logger::stream(kLogError)->print("Couldn't read boot block").endLine();
//   Logger::line(kLogInfo, "Sectors in volume: ", total);
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/SievraApi.h"
#include "runtime/core/Object.h"
#include "runtime/core/String.h"

enum LogLevel : u32 {
    kLogInfo = 1,
    kLogFatal = 2,
    kLogError = 3,
    kLogWarning = 4,
    kLogTrace = 5,
};

// Where whole lines go (each one ends with a line feed).
class SIEVRA_API LogOutput : public virtual Object {
public:
    virtual void writeLine(std::string_view line) = 0;
};

// One line under construction. A suppressed line's printer drops everything.
class SIEVRA_API LogPrinter : public virtual Object {
public:
    LogPrinter& print(std::string_view text);
    LogPrinter& print(const char* text) { return print(std::string_view(text ? text : "")); }
    LogPrinter& print(const Ref<String>& text) { return print(sv(text)); }
    LogPrinter& print(char c);
    LogPrinter& print(bool value) { return print(std::string_view(value ? "true" : "false")); }
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char>, int> = 0>
    LogPrinter& print(T value) {
        if constexpr (std::is_signed_v<T>) return printSigned(static_cast<s64>(value));
        else return printUnsigned(static_cast<u64>(value));
    }
    // Upper-case hexadecimal without prefix, at least minDigits digits.
    LogPrinter& hex(u64 value, u32 minDigits = 1);
    // Writes the line (with its prefix) to the logger's output; the printer is then empty.
    void endLine();

    bool suppressed() const noexcept { return suppressed_; }

private:
    friend class Logger;
    explicit LogPrinter(bool suppressed) : suppressed_(suppressed) {}
    LogPrinter& printUnsigned(u64 value);
    LogPrinter& printSigned(s64 value);

    bool suppressed_;
    std::string text_;
};

class SIEVRA_API Logger {
public:
    static constexpr u32 kDefaultThreshold = kLogError;

    // The printer for one line at level (numerically above the threshold: suppressed).
    static Ref<LogPrinter> stream(u32 level);
    // One whole line from its parts (strings, characters, integers).
    template <class... Parts>
    static void line(u32 level, const Parts&... parts) {
        Ref<LogPrinter> p = stream(level);
        if (p->suppressed()) return;
        (p->print(parts), ...);
        p->endLine();
    }
    static bool setLevel(u32 level);
    static u32 level();
    // Index 0 replaces the output; any other index changes nothing and answers false.
    static bool setOutput(u32 index, Ref<LogOutput> output);
    // "INFO", "FATAL", "ERROR", "WARNING", "TRACE"; null for any other level.
    static Ref<String> levelName(u32 level);
    // Whether a line of level would be written.
    static bool enabled(u32 level);

private:
    friend class LogPrinter;
    Logger();
    static Logger& instance();
    void emit(std::string_view line);

    std::mutex mutex_;
    std::atomic<u32> threshold_{kDefaultThreshold};
    Ref<LogOutput> output_;
};
