/*
 * Checks the size-limited log file: where it lives, how it cuts old lines, how it reopens, and how
 * it behaves under several threads. Most tests write numbered lines of a fixed 10 bytes, so the
 * size of the file alone tells how many lines it holds and the last number tells which they must
 * be. The file is read back from disk while the log is still open, which works only because writes
 * reach the file at once.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "runtime/io/CharPrinter.h"
#include "runtime/io/FileLog.h"
#include "IoFixture.h"

namespace {

// Four digits keep each line at 10 bytes up to number 9999, which the size arithmetic below
// depends on.
std::string lineText(int i) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "line %04d\n", i);  // 10 bytes
    return buf;
}

// The file must be whole consecutive lines ending with line `last`.
void expectNewestWholeLines(const std::string& content, int last) {
    // A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_FALSE(content.empty());
    ASSERT_EQ(content.size() % 10, 0u) << content;
    const int count = static_cast<int>(content.size() / 10);
    for (int k = 0; k < count; ++k) EXPECT_EQ(content.substr(k * 10, 10), lineText(last - count + 1 + k));
}

TEST(FileLog, LivesUnderTheRootLogFolder) {
    iotest::ScopedRuntime rt;
    Ref<FileLog> log = FileLog::out("ide.0.log", false, 0x20000);
    ASSERT_TRUE(log);
    EXPECT_EQ(log->hostPath(), rt.root() + "/logs/ide.0.log");
    EXPECT_EQ(log->write("hello\n", 6), 6u);
    EXPECT_EQ(iotest::readFile(rt.root() + "/logs/ide.0.log"), "hello\n");
    // A leading slash means the root itself instead of the logs folder.
    Ref<FileLog> rooted = FileLog::out("/other/x.log", false, 100);
    ASSERT_TRUE(rooted);
    EXPECT_EQ(rooted->hostPath(), rt.root() + "/other/x.log");
    EXPECT_EQ(FileLog::out("../x.log", false, 100), nullptr);
    // Refused for climbing out of the root, although it starts inside the logs folder.
    EXPECT_EQ(FileLog::out("/logs/../../x.log", false, 100), nullptr);
}

TEST(FileLog, KeepsTheNewestLinesWithinTheLimit) {
    iotest::ScopedRuntime rt;
    const std::string path = rt.root() + "/logs/limit.log";
    // 105 is no multiple of 10, so ten lines fit and the eleventh forces a cut.
    Ref<FileLog> log = FileLog::out("limit.log", false, 105);
    ASSERT_TRUE(log);
    size_t smallestAfterCut = 1000;
    size_t previous = 0;
    for (int i = 0; i < 60; ++i) {
        const std::string l = lineText(i);
        ASSERT_EQ(log->write(l.data(), 10), 10u);
        const std::string content = iotest::readFile(path);
        ASSERT_LE(content.size(), 105u) << "after line " << i;
        expectNewestWholeLines(content, i);
        if (content.size() < previous) smallestAfterCut = std::min(smallestAfterCut, content.size());
        previous = content.size();
    }
    // A cut keeps the newest lines that fill at most half the limit (5 lines of 10
    // bytes = 50 <= 52), plus the new line: 60 bytes.
    EXPECT_EQ(smallestAfterCut, 60u);
}

TEST(FileLog, LimitEdges) {
    iotest::ScopedRuntime rt;
    const std::string path = rt.root() + "/logs/edge.log";
    {  // A single write larger than the limit leaves only its newest bytes.
        Ref<FileLog> log = FileLog::out("edge.log", false, 8);
        const std::string big = "0123456789abcdef\n";
        EXPECT_EQ(log->write(big.data(), static_cast<u32>(big.size())), big.size());
        // Of the 17 bytes the last 8 stay, newline included, even though this splits the line.
        EXPECT_EQ(iotest::readFile(path), "9abcdef\n");
    }
    {  // A limit of 0 keeps nothing, and writing still succeeds.
        Ref<FileLog> log = FileLog::out("edge.log", false, 0);
        // The full length is reported although nothing is stored, so callers do not take it for a
        // short transfer.
        EXPECT_EQ(log->write("abc\n", 4), 4u);
        EXPECT_EQ(iotest::readFile(path), "");
    }
    {  // A line that does not fit beside the old half drops all old lines.
        Ref<FileLog> log = FileLog::out("edge.log", false, 20);
        EXPECT_EQ(log->write("aaaa\nbbbb\n", 10), 10u);
        // Half of 20 is 10, enough to keep both old lines, but 10 + 17 would exceed the limit.
        EXPECT_EQ(log->write("cccccccccccccccc\n", 17), 17u);
        EXPECT_EQ(iotest::readFile(path), "cccccccccccccccc\n");
    }
}

TEST(FileLog, AppendContinuesAndCutsAnOversizedFile) {
    iotest::ScopedRuntime rt;
    const std::string path = rt.root() + "/logs/a.log";
    std::filesystem::create_directories(rt.root() + "/logs");
    std::string old;
    for (int i = 0; i < 30; ++i) old += lineText(i);  // 300 bytes
    ASSERT_TRUE(iotest::writeFile(path, old));
    {
        Ref<FileLog> log = FileLog::out("a.log", true, 1000);
        ASSERT_TRUE(log);
        // The temporary string lives until the end of the statement, so its data stays valid
        // during the write.
        log->write(lineText(30).data(), 10);
        EXPECT_EQ(iotest::readFile(path), old + lineText(30));
    }
    {
        Ref<FileLog> log = FileLog::out("a.log", true, 100);  // opened over its limit
        ASSERT_TRUE(log);
        // Read before anything is written: opening alone has to cut the 310 bytes, leaving no more
        // than half the limit.
        const std::string content = iotest::readFile(path);
        EXPECT_LE(content.size(), 50u);
        expectNewestWholeLines(content, 30);
    }
    {
        // Opening without append empties the file, even if nothing is ever written.
        Ref<FileLog> log = FileLog::out("a.log", false, 100);  // started anew
        EXPECT_EQ(iotest::readFile(path), "");
    }
}

TEST(FileLog, ThreadsPrintingThroughOnePrinterKeepWholeLines) {
    iotest::ScopedRuntime rt;
    const u32 limit = 4000;
    Ref<FileLog> log = FileLog::out("threads.log", false, limit);
    ASSERT_TRUE(log);
    // A second log object on the same file shares its lock.
    Ref<FileLog> second = FileLog::out("threads.log", true, limit);
    ASSERT_TRUE(second);
    Ref<CharPrinter> p1 = CharPrinter::create(CharWriter::create(log));
    Ref<CharPrinter> p2 = CharPrinter::create(CharWriter::create(second));
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Four threads share each printer, so lines compete both inside one printer and
            // between two logs on one file.
            CharPrinter& p = t % 2 ? *p1 : *p2;
            for (int i = 0; i < 300; ++i) p.print("thread = ").print(s32(t)).print(" line = ").print(s32(i)).eol();
        });
    for (auto& th : threads) th.join();
    const std::string content = iotest::readFile(rt.root() + "/logs/threads.log");
    // 2400 lines of at least 20 bytes make 48000 or more, so the file is certain to be cut many
    // times while threads write.
    ASSERT_LE(content.size(), limit);
    ASSERT_GT(content.size(), limit / 2);
    ASSERT_EQ(content.back(), '\n');
    size_t start = 0, count = 0;
    while (start < content.size()) {
        const size_t eol = content.find('\n', start);
        const std::string line = content.substr(start, eol - start);
        int t = -1, i = -1;
        char tail = 0;
        // The %c catches anything after the second number. A result of 2 means the line ends
        // there; 3 would mean two lines ran together.
        EXPECT_EQ(std::sscanf(line.c_str(), "thread = %d line = %d%c", &t, &i, &tail), 2) << line;
        EXPECT_TRUE(t >= 0 && t < 8 && i >= 0 && i < 300) << line;
        start = eol + 1;
        ++count;
    }
    EXPECT_GT(count, 0u);
}

}  // namespace
