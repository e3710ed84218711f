/*
 * Text is logged into a capture stream in memory and read back as whole lines, which a regular
 * expression splits into prefix and message. The logger's output and threshold are static state
 * shared by the whole process, so the fixture sets both before a test and sets them again
 * afterwards. The tests cover the prefix, the filtering by level, refused outputs and lines
 * written by several threads at once.
 */
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "engine/base/Logger.h"
#include "runtime/core/Thread.h"
#include "runtime/io/Stream.h"

namespace {

// Sends the logger to a capture stream for one test and restores it afterwards.
class LoggerTest : public ::testing::Test {
protected:
    // The threshold is reset here too, so a test does not depend on what ran before it. If the
    // capture stream is refused, the fatal assertion keeps the test body from running.
    void SetUp() override {
        capture = CaptureStrm::create();
        ASSERT_TRUE(Logger::setOutput(0, capture));
        Logger::setLevel(Logger::kDefaultThreshold);
    }
    // The output goes back to Debug::out(), not to whatever was set before SetUp.
    void TearDown() override {
        Logger::setOutput(0, Debug::out());
        Logger::setLevel(Logger::kDefaultThreshold);
    }
    // getline drops the newline and yields no extra entry after a final one, so the size equals
    // the number of finished lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::istringstream in(capture->text());
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    Ref<CaptureStrm> capture;
};

// "[" tick " " process ":" thread " " LEVEL "] " text
const std::regex kLine(R"(\[(\d+) (\d+):(\d+) (INFO|FATAL|ERROR|WARNING|TRACE)\] (.*))");

TEST_F(LoggerTest, LineHasPrefixLevelNameAndText) {
    Logger::stream(kLogError)->print("Couldn't read inode #").print(u32(42)).eol();
    auto l = lines();
    ASSERT_EQ(l.size(), 1u);
    // The match holds iterators into l[0], so l must outlive it. Groups 1 to 5 are tick, process,
    // thread, level and text.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(l[0], m, kLine)) << l[0];
    EXPECT_EQ(m[2].str(), std::to_string(Proc::currentNumber()));
    EXPECT_EQ(m[4].str(), "ERROR");
    EXPECT_EQ(m[5].str(), "Couldn't read inode #42");
}

TEST_F(LoggerTest, PrefixNamesTheThreadThatLogged) {
    u64 workerNumber = 0;
    Ref<Thd> worker = Thd::spawn("LoggerTest", 8, Thd::kDefaultStack, FnExec::create([&] {
        workerNumber = Thd::currentNumber();
        Logger::line(kLogError, "from the worker");
    }));
    ASSERT_TRUE(worker);
    // Joining first fixes the order of the two lines and makes the worker's plain write to
    // workerNumber visible here.
    worker->join();
    Logger::line(kLogError, "from the test");
    auto l = lines();
    ASSERT_EQ(l.size(), 2u);
    std::smatch fromWorker, fromTest;
    ASSERT_TRUE(std::regex_match(l[0], fromWorker, kLine)) << l[0];
    ASSERT_TRUE(std::regex_match(l[1], fromTest, kLine)) << l[1];
    EXPECT_EQ(fromWorker[3].str(), std::to_string(workerNumber));
    EXPECT_EQ(fromTest[3].str(), std::to_string(Thd::currentNumber()));
    EXPECT_NE(workerNumber, Thd::currentNumber());
    EXPECT_EQ(fromWorker[2].str(), fromTest[2].str());
}

TEST_F(LoggerTest, ThresholdDecidesWhichLevelsAppear) {
    // A level is shown when it is not above the threshold: with threshold 3, level 3 appears and
    // level 4 does not.
    struct Case {
        u32 threshold, level;
        bool shown;
    } cases[] = {
        {3, 1, true}, {3, 2, true}, {3, 3, true}, {3, 4, false}, {3, 5, false},
        {4, 4, true}, {4, 5, false}, {5, 5, true}, {1, 2, false}, {0, 0, true},
    };
    for (const Case& c : cases) {
        // Without this, text from an earlier case would make a suppressed line look shown.
        capture->clear();
        Logger::setLevel(c.threshold);
        Logger::line(c.level, "x");
        EXPECT_EQ(!capture->text().empty(), c.shown) << "threshold " << c.threshold << " level " << c.level;
        EXPECT_EQ(Logger::enabled(c.level), c.shown);
    }
}

TEST_F(LoggerTest, LevelWithoutNameHasNoPrefix) {
    Logger::line(0, "plain ", s32(-7), ' ', true);
    EXPECT_EQ(capture->text(), "plain -7 true\n");
    EXPECT_EQ(Logger::levelName(0), nullptr);
    EXPECT_EQ(Logger::levelName(6), nullptr);
    EXPECT_EQ(sv(Logger::levelName(4)), "WARNING");
}

TEST_F(LoggerTest, SuppressedLineGivesDiscardingPrinter) {
    // A suppressed level still yields a usable printer, so callers can chain prints without
    // checking for null.
    Ref<CharPrinter> p = Logger::stream(kLogTrace);
    p->print("dropped").print(u64(1)).printHex(0xFF).eol();
    EXPECT_TRUE(capture->text().empty());
}

TEST_F(LoggerTest, OutputIndexOtherThanZeroIsRefusedAndKeepsOutput) {
    Ref<CaptureStrm> other = CaptureStrm::create();
    EXPECT_FALSE(Logger::setOutput(1, other));
    // A null stream is refused even at index 0, and both refusals must leave the capture stream in
    // place for the line below.
    EXPECT_FALSE(Logger::setOutput(0, nullptr));
    Logger::line(kLogInfo, "still here");
    EXPECT_NE(capture->text().find("still here"), std::string::npos);
    EXPECT_TRUE(other->text().empty());
}

TEST_F(LoggerTest, EightThreadsLogWholeLines) {
    constexpr int kThreads = 8, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                // Several prints per line, so an unlocked printer would interleave them.
                Logger::stream(kLogError)->print("thread ").print(s32(t)).print(" line ").print(s32(i)).print(" end").eol();
            }
        });
    for (auto& th : threads) th.join();
    auto l = lines();
    // 8 threads with 200 lines each must give 1600; lost or merged lines change the count.
    ASSERT_EQ(l.size(), size_t(kThreads * kLines));
    // next[th] is the line number expected next from thread th. Threads may interleave freely, but
    // each one's numbers must run 0, 1, 2 and so on.
    std::vector<int> next(kThreads, 0);
    const std::regex text(R"(thread (\d) line (\d+) end)");
    for (const std::string& line : l) {
        std::smatch m, t;
        ASSERT_TRUE(std::regex_match(line, m, kLine)) << line;
        // The second match points into this string, so it needs a named copy that lives as long as
        // t.
        const std::string body = m[5].str();
        ASSERT_TRUE(std::regex_match(body, t, text)) << line;
        const int th = std::stoi(t[1].str());
        EXPECT_EQ(std::stoi(t[2].str()), next[th]++) << "lines of one thread keep their order";
    }
}

} // namespace
