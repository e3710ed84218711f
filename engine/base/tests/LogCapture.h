#pragma once
// Collects every line the engine logs (all levels) while it lives, then puts the
// logger's output and level back; shared by the engine and file-system test suites.
#include <string>
#include <string_view>

#include "engine/base/Logger.h"
#include "runtime/io/Stream.h"

class EngineLogCapture {
public:
    EngineLogCapture() : sink_(CaptureStrm::create()), savedLevel_(Logger::level()) {
        Logger::setOutput(0, sink_);
        Logger::setLevel(kLogTrace);
    }
    ~EngineLogCapture() {
        Logger::setLevel(savedLevel_);
        Logger::setOutput(0, Debug::out());
    }
    EngineLogCapture(const EngineLogCapture&) = delete;
    EngineLogCapture& operator=(const EngineLogCapture&) = delete;

    std::string text() const { return sink_->text(); }
    std::string all() const { return text(); }
    bool contains(std::string_view s) const { return text().find(s) != std::string::npos; }
    bool has(std::string_view s) const { return contains(s); }
    void clear() { sink_->clear(); }

private:
    Ref<CaptureStrm> sink_;
    u32 savedLevel_;
};
