/*
 * Checks the text side of the streams: splitting bytes into lines, building lines from printed
 * pieces, redirecting standard output, and converting numbers. In-memory streams stand at both
 * ends, so each test compares exact bytes without touching the disk. The printer tests rely on a
 * line being held back until eol or flush; the redirection test changes state shared by the whole
 * process and must put it back.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/io/CharReader.h"
#include "runtime/io/StdIO.h"
#include "runtime/io/StrConv.h"

namespace {

// Reads text to its end through a CharReader. The loop stops at the null Ref that marks the end;
// an empty line is a non-null Ref to an empty string, so it does not stop the loop.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> out;
    Ref<CharReader> r = CharReader::create(BytesInStrm::create(text));
    while (Ref<String> l = r->readLine()) out.push_back(l->str());
    return out;
}

using Lines = std::vector<std::string>;

TEST(CharReader, LineEndings) {
    struct Case { const char* text; Lines want; };
    const Case cases[] = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\nb", {"a", "b"}},            // no final newline
        {"a\r\nb\nc", {"a", "b", "c"}},   // mixed
        {"\n\r\n\n", {"", "", ""}},       // empty lines are lines
        {"a\rb\n", {"a\rb"}},             // a lone CR stays
        {"a\r", {"a\r"}},
        {"", {}},
    };
    // The text is streamed on failure because the cases differ mainly in invisible line endings.
    for (const Case& c : cases) EXPECT_EQ(lines(c.text), c.want) << c.text;
}

TEST(CharReader, LinesLongerThanOneReadAndCrlfSplitAcrossReads) {
    // The reader fetches 4096 bytes at a time; put a CRLF exactly on that border and a
    // line of many reads.
    std::string first(4095, 'x');
    // Nearly five times the fetch size, so this line has to be put together from several reads.
    std::string longLine(20000, 'y');
    // The 4095 x fill all but one byte of the first fetch: CR is its last byte and LF the first of
    // the next. A reader that looked for the pair inside one fetch only would leave the CR on the
    // first line.
    EXPECT_EQ(lines(first + "\r\n" + longLine + "\r\nend"), (Lines{first, longLine, "end"}));
    // Bytes above 0x7F and NUL survive.
    EXPECT_EQ(lines(std::string("\xFC\0z\n", 4)), (Lines{std::string("\xFC\0z", 3)}));
}

TEST(CharReader, StopsAtEndAndStaysThere) {
    Ref<CharReader> r = CharReader::create(BytesInStrm::create("only"));
    EXPECT_EQ(sv(r->readLine()), "only");
    // Asked twice, since the end must be a lasting state and not a single null followed by old
    // data.
    EXPECT_EQ(r->readLine(), nullptr);
    EXPECT_EQ(r->readLine(), nullptr);
    EXPECT_EQ(CharReader::create(nullptr), nullptr);
}

TEST(CharPrinter, PrintsEveryKind) {
    Ref<CaptureStrm> cap = CaptureStrm::create();
    Ref<CharPrinter> p = CharPrinter::create(CharWriter::create(cap));
    // The null String in the chain must print nothing: the expected text goes from "str" straight
    // to the blank.
    p->print("s=").print(str("str")).print(Ref<String>()).printChar(' ')
        .print(s32(-5)).printChar(' ').print(u32(4000000000u)).printChar(' ')
        .print(s64(INT64_MIN)).printChar(' ').print(u64(UINT64_MAX)).printChar(' ')
        .printHex(0xBEEF).printChar(' ').printHex(0xA, 4).printChar(' ')
        .printBool(true).printChar(' ').printBool(false);
    EXPECT_EQ(cap->text(), "");  // held until the line ends
    p->eol();
    EXPECT_EQ(cap->text(), "s=str -5 4000000000 -9223372036854775808 18446744073709551615 BEEF 000A true false\n");
    p->print("partial");
    p->flush();
    // Only the last 7 bytes are compared, the length of "partial", because the finished line stays
    // in the capture.
    EXPECT_EQ(cap->text().substr(cap->text().size() - 7), "partial");
}

// A stream that counts its writes, so a test sees lines arrive whole.
class CountingStrm : public OutStrm {
public:
    u32 write(const void* p, u32 n) override {
        // The lock guards the vector against simultaneous appends, which could reallocate it under
        // another thread.
        std::lock_guard<std::mutex> g(m);
        writes.emplace_back(static_cast<const char*>(p), n);
        return n;
    }
    std::mutex m;
    std::vector<std::string> writes;
};

TEST(CharPrinter, ThreadsPrintingPiecesGetWholeLines) {
    Ref<CountingStrm> out(new CountingStrm);
    Ref<CharPrinter> p = CharPrinter::create(CharWriter::create(out));
    // Each thread prints a line in five calls on one shared printer, so pieces would mix if they
    // were not held per thread.
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) p->print("thread = ").print(s32(t)).print(", line = ").print(s32(i)).eol();
        });
    for (auto& th : threads) th.join();
    // One write for each of the 1600 lines. Pieces passed on separately would raise the count,
    // joined lines would lower it. Reading writes without the lock is fine here, as the threads
    // have been joined.
    ASSERT_EQ(out->writes.size(), 8u * 200u);
    // The line number expected next from each thread. Threads may interleave freely, but the
    // numbers of one thread must run 0, 1, 2 and so on.
    std::vector<int> next(8, 0);
    for (const std::string& w : out->writes) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(w.c_str(), "thread = %d, line = %d\n", &t, &i), 2) << w;
        ASSERT_TRUE(t >= 0 && t < 8);
        EXPECT_EQ(i, next[t]++) << "lines of one thread stay in order";
        EXPECT_EQ(w.back(), '\n');
    }
}

TEST(StdIO, RedirectsTheOnePrinterAndComesBack) {
    Ref<CharPrinter> printer = StdIO::stdOutPrinter();
    // Kept to prove that null later brings back this very stream, and not merely another one on
    // the same descriptor.
    Ref<OutStrm> host = StdIO::stdOutStream();
    Ref<CaptureStrm> cap = CaptureStrm::create();
    StdIO::stdOut(cap);
    EXPECT_TRUE(StdIO::stdOutStream() == cap);
    printer->print(" main = ").printHex(0x1234).eol();  // fetched before the redirection
    StdIO::stdOutPrinter()->print("second").eol();
    EXPECT_EQ(cap->text(), " main = 1234\nsecond\n");
    // Has to happen before the test ends, or later output of the process would still go to the
    // capture.
    StdIO::stdOut(nullptr);
    EXPECT_TRUE(StdIO::stdOutStream() == host);
    EXPECT_EQ(cap->text(), " main = 1234\nsecond\n");
}

TEST(StrConv, NumberToText) {
    EXPECT_EQ(sv(StrConv::str(0)), "0");
    EXPECT_EQ(sv(StrConv::str(UINT64_MAX)), "18446744073709551615");
    EXPECT_EQ(sv(StrConv::str(0xABCDEF, 16)), "ABCDEF");  // fixed upper case
    EXPECT_EQ(sv(StrConv::str(0, 16)), "0");
    EXPECT_EQ(StrConv::str(10, 8), nullptr);
    EXPECT_EQ(sv(StrConv::strSigned(-42)), "-42");
    EXPECT_EQ(sv(StrConv::hex(0x1F, 4)), "001F");
}

TEST(StrConv, TextToNumber) {
    struct Case { const char* text; u32 base; bool ok; u64 value; };
    const Case cases[] = {
        {"0", 10, true, 0},
        {"18446744073709551615", 10, true, UINT64_MAX},
        {"18446744073709551616", 10, false, 0},  // does not fit
        {"12a", 10, false, 0},
        {"", 10, false, 0},
        {" 1", 10, false, 0},  // no blanks skipped
        {"-1", 10, false, 0},
        {"1234", 16, true, 0x1234},
        {"abCD", 16, true, 0xABCD},
        {"0x567a", 16, true, 0x567A},
        {"0x", 16, false, 0},
        {"g", 16, false, 0},
        {"FFFFFFFFFFFFFFFFF", 16, false, 0},
        {"10", 7, false, 0},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a call that left ok untouched would
        // fail.
        bool ok = !c.ok;
        EXPECT_EQ(StrConv::num(c.text, c.base, &ok), c.value) << c.text;
        EXPECT_EQ(ok, c.ok) << c.text;
    }
    bool ok = false;
    EXPECT_EQ(StrConv::numSigned("-9223372036854775808", &ok), INT64_MIN);
    EXPECT_TRUE(ok);
    // One above the largest s64, whereas the same digits with a minus sign are the smallest s64
    // and fit.
    EXPECT_EQ(StrConv::numSigned("9223372036854775808", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(StrConv::num(str("77")), 77u);  // ok pointer is optional
}

}  // namespace
