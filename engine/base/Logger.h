#pragma once
// The engine's process-wide logger. A caller asks for the printer of one line at a
// level, prints text and numbers into it and ends the line with eol(); the runtime's
// character writer holds each thread's unfinished line apart and sends it whole, so
// lines of concurrent engine threads never mix. Lines above the threshold cost one
// discarding printer and nothing else.
//
//   Logger::stream(kLogError)->print("Couldn't read inode #").print(index).eol();
//   Logger::line(kLogInfo, "Sectors in volume: ", total);
#include <atomic>
#include <mutex>
#include <type_traits>

#include "engine/base/SievraApi.h"
#include "runtime/io/CharPrinter.h"
#include "runtime/io/Stream.h"

enum LogLevel : u32 {
    kLogInfo = 1,
    kLogFatal = 2,
    kLogError = 3,
    kLogWarning = 4,
    kLogTrace = 5,
};

// A printer that drops everything it is given.
class SIEVRA_API NullPrinter : public CharPrinter {
public:
    [[nodiscard]] static Ref<CharPrinter> create() { return Ref<CharPrinter>(new NullPrinter); }

private:
    NullPrinter() = default;
};

class SIEVRA_API Logger {
public:
    static constexpr u32 kDefaultThreshold = kLogError;

    // The printer for one line at level, its prefix already printed; a NullPrinter when
    // the level is numerically above the threshold.
    [[nodiscard]] static Ref<CharPrinter> stream(u32 level);
    // One whole line from its parts (strings, characters, bools, integers).
    template <class... Parts>
    static void line(u32 level, const Parts&... parts) {
        if (!enabled(level)) return;
        Ref<CharPrinter> p = stream(level);
        (printPart(*p, parts), ...);
        p->eol();
    }
    static bool setLevel(u32 level);
    [[nodiscard]] static u32 level();
    // Index 0 sends the log to stream from now on (true); any other index, or a null
    // stream, changes nothing (false).
    static bool setOutput(u32 index, Ref<OutStrm> stream);
    // "INFO", "FATAL", "ERROR", "WARNING", "TRACE"; null for any other level.
    [[nodiscard]] static Ref<String> levelName(u32 level);
    // Whether a line of level would be written.
    [[nodiscard]] static bool enabled(u32 level);

private:
    Logger();
    static Logger& instance();
    [[nodiscard]] Ref<CharPrinter> printer();

    template <class T>
    static void printPart(CharPrinter& p, const T& part) {
        if constexpr (std::is_same_v<T, char>) p.printChar(part);
        else if constexpr (std::is_same_v<T, bool>) p.printBool(part);
        else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) p.print(static_cast<s64>(part));
        else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) p.print(static_cast<u64>(part));
        else p.print(part);
    }

    std::mutex mutex_;
    std::atomic<u32> threshold_{kDefaultThreshold};
    Ref<CharPrinter> printer_;
};
