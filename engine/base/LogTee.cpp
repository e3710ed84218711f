#include "engine/base/LogTee.h"

#include "engine/base/LockedOutStrm.h"
#include "engine/base/Logger.h"
#include "runtime/io/FileLog.h"

Ref<LogTee> LogTee::create(Ref<OutStrm> added, Ref<OutStrm> earlier, std::string name) {
    if (!added) return nullptr;
    return Ref<LogTee>(new LogTee(std::move(added), std::move(earlier), std::move(name)));
}

u32 LogTee::write(const void* p, u32 n) {
    const u32 taken = added_->write(p, n);
    if (earlier_) earlier_->write(p, n);
    return taken;
}

bool LogTee::holds(std::string_view name) const {
    if (name_ == name) return true;
    const LogTee* next = dynamic_cast<const LogTee*>(earlier_.get());
    return next && next->holds(name);
}

namespace {

// The stream the engine logger writes to now (a level-0 line carries no prefix, so
// asking for its printer prints nothing).
[[nodiscard]] Ref<OutStrm> currentLogStream() {
    Ref<CharPrinter> printer = Logger::stream(0);
    return printer && printer->writer() ? printer->writer()->stream() : nullptr;
}

}  // namespace

[[nodiscard]] bool attachLogFile(std::string_view name, u32 maxBytes) {
    Ref<OutStrm> current = currentLogStream();
    if (const LogTee* tee = dynamic_cast<const LogTee*>(current.get()); tee && tee->holds(name)) return true;
    Ref<FileLog> file = FileLog::out(name, true, maxBytes);
    if (!file) {
        Logger::stream(kLogError)->print("Couldn't open log file ").print(name).eol();
        return false;
    }
    // The debug output is what the logger writes to until a log file is opened.
    if (current == Debug::out()) current = nullptr;
    return Logger::setOutput(0, LogTee::create(LockedOutStrm::create(file), current, std::string(name)));
}
