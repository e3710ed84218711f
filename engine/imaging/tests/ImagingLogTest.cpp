// The imaging log joins whatever log file the engine is writing instead of taking its
// place, and is attached only once however often the imaging entry points open it.
#include <fstream>
#include <sstream>

#include "engine/base/LogTee.h"
#include "engine/imaging/ImagingLog.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/testkit/TempDir.h"

using namespace imgtest;

namespace {

// Points the runtime root at a temporary folder for the life of the object.
class TempRoot {
public:
    TempRoot() : saved_(RuntimeConfig::current()) {
        RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + dir_.path() + "\n", dir_.path(),
                                                       [](const char*) -> const char* { return nullptr; }));
    }
    ~TempRoot() { RuntimeConfig::install(saved_); }
    std::string logText(const std::string& name) const {
        std::ifstream f(dir_.file("logs/" + name));
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

private:
    testkit::TempDir dir_;
    Ref<RuntimeConfig> saved_;
};

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

TEST(ImagingLog, JoinsTheRunningLogOnceAndKeepsItsLines) {
    TempRoot root;
    LogCapture running;  // stands for the copy engine's own log file
    Logger::setLevel(kLogError);
    ASSERT_TRUE(openImagingLog());
    EXPECT_EQ(Logger::level(), static_cast<u32>(kLogWarning));
    Logger::line(kLogWarning, "first warning");
    ASSERT_TRUE(openImagingLog());
    ASSERT_TRUE(openImagingLog());
    Logger::line(kLogError, "second line");
    EXPECT_EQ(occurrences(running.text(), "first warning"), 1u);
    EXPECT_EQ(occurrences(running.text(), "second line"), 1u);
    const std::string file = root.logText("imaging.log");
    EXPECT_EQ(occurrences(file, "WARNING] first warning\n"), 1u) << file;
    EXPECT_EQ(occurrences(file, "ERROR] second line\n"), 1u) << file;
    Ref<LogTee> tee = refCast<LogTee>(Logger::stream(0)->writer()->stream());
    ASSERT_TRUE(tee);
    EXPECT_TRUE(tee->forwards());
}

TEST(ImagingLog, AnotherAttachedLogFileAndTheImagingLogBothKeepEveryLine) {
    TempRoot root;
    const u32 saved = Logger::level();
    Logger::setOutput(0, Debug::out());
    ASSERT_TRUE(openImagingLog());
    ASSERT_TRUE(attachLogFile("sievra.log", 921600));  // a copy task starting meanwhile
    ASSERT_TRUE(openImagingLog());
    ASSERT_TRUE(attachLogFile("sievra.log", 921600));
    Logger::line(kLogError, "seen by both");
    EXPECT_EQ(occurrences(root.logText("imaging.log"), "seen by both"), 1u);
    EXPECT_EQ(occurrences(root.logText("sievra.log"), "seen by both"), 1u);
    Logger::setOutput(0, Debug::out());
    Logger::setLevel(saved);
}

TEST(ImagingLog, KeepsAMoreVerboseThreshold) {
    TempRoot root;
    LogCapture running;
    Logger::setLevel(kLogTrace);
    ASSERT_TRUE(openImagingLog());
    EXPECT_EQ(Logger::level(), static_cast<u32>(kLogTrace));
}

TEST(ImagingLog, ReplacesTheDebugOutput) {
    TempRoot root;
    const u32 saved = Logger::level();
    Logger::setOutput(0, Debug::out());
    ASSERT_TRUE(openImagingLog());
    Logger::line(kLogWarning, "to the file only");
    // The debug output is no longer part of the chain: what the logger writes to now is
    // the imaging log alone.
    Ref<CharPrinter> p = Logger::stream(0);
    Ref<LogTee> tee = refCast<LogTee>(p->writer()->stream());
    ASSERT_TRUE(tee);
    EXPECT_TRUE(tee->holds("imaging.log"));
    EXPECT_FALSE(tee->forwards());
    EXPECT_EQ(occurrences(root.logText("imaging.log"), "to the file only"), 1u);
    Logger::setOutput(0, Debug::out());
    Logger::setLevel(saved);
}
