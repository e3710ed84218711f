/*
 * Hands out the shared printer of the current output, with a prefix for named levels, or a
 * discarding printer above the threshold. The threshold is an atomic read without the lock. The
 * mutex guards only the printer reference, which setOutput swaps and stream copies through
 * printer().
 */
#include "engine/base/Logger.h"

#include "runtime/core/Sys.h"
#include "runtime/core/Thread.h"
#include "runtime/io/CharWriter.h"

namespace {

[[nodiscard]] Ref<CharPrinter> printerOver(Ref<OutStrm> stream) { return CharPrinter::create(CharWriter::create(std::move(stream))); }

} // namespace

Logger::Logger() : printer_(printerOver(Debug::out())) {}

Logger& Logger::instance() {
    // Created once, thread-safely, on first use; never destroyed, so threads that log
    // while the process ends still find it.
    static Logger* logger = new Logger;
    return *logger;
}

Ref<CharPrinter> Logger::printer() {
    std::lock_guard<std::mutex> guard(mutex_);
    return printer_;
}

Ref<CharPrinter> Logger::stream(u32 level) {
    if (!enabled(level)) return NullPrinter::create();
    Ref<CharPrinter> p = instance().printer();
    // Levels without a name, such as 0 or 6, get no prefix; 0 passes any threshold, 6 only one of
    // at least 6.
    if (Ref<String> name = levelName(level)) {
        p->printChar('[').print(Sys::info(0)).printChar(' ').print(Proc::currentNumber()).printChar(':');
        p->print(Thd::currentNumber()).printChar(' ').print(name).print("] ");
    }
    return p;
}

bool Logger::enabled(u32 level) { return level <= instance().threshold_.load(std::memory_order_relaxed); }

bool Logger::setLevel(u32 level) {
    instance().threshold_.store(level, std::memory_order_relaxed);
    return true;
}

u32 Logger::level() { return instance().threshold_.load(std::memory_order_relaxed); }

bool Logger::setOutput(u32 index, Ref<OutStrm> stream) {
    if (index != 0 || !stream) return false;
    // Built before the lock is taken, so the mutex covers just the swap; a caller still holding
    // the old printer goes on writing to the old stream.
    Ref<CharPrinter> next = printerOver(std::move(stream));
    Logger& l = instance();
    std::lock_guard<std::mutex> guard(l.mutex_);
    l.printer_ = std::move(next);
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
