#pragma once
// Collects the engine log's lines (all levels) while it lives; shared by the file-system
// test suites.
#include <string>
#include <string_view>

#include "engine/Logger.h"
#include "runtime/io/Stream.h"

namespace fstest {

class LogCapture {
public:
    LogCapture() : sink_(CaptureStrm::create()) {
        Logger::setOutput(0, sink_);
        Logger::setLevel(kLogTrace);
    }
    ~LogCapture() {
        Logger::setLevel(Logger::kDefaultThreshold);
        Logger::setOutput(0, Debug::out());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string all() const { return sink_->text(); }
    bool contains(std::string_view text) const { return all().find(text) != std::string::npos; }

private:
    Ref<CaptureStrm> sink_;
};

}  // namespace fstest
