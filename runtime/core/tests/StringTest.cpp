/*
 * Pins down String and TList behaviour at the edges: embedded zero bytes, searches, number parsing
 * limits, and reads past the end. Some calls answer a default for a bad index while others end the
 * program, and both kinds are checked.
 */
#include <gtest/gtest.h>

#include "runtime/core/Containers.h"
#include "runtime/core/String.h"

namespace {

TEST(String, KeepsEveryByte) {
    // The zero in the middle shows that the length comes from the size given, not from a
    // terminator.
    const u8 raw[] = {'a', 0, 0xFC, 'z'};
    Ref<String> s = String::create(raw, sizeof raw);
    ASSERT_EQ(s->length(), 4u);
    EXPECT_EQ(s->at(1), 0);
    EXPECT_EQ(s->at(2), 0xFC);
    EXPECT_EQ(s->toUpper()->at(2), 0xDC);  // Latin-1 u-umlaut folds to upper case
}

TEST(String, SearchSubstringConcat) {
    Ref<String> s = str("vantora.topics.hlp");
    // "vantora" fills 0 to 6, so ".topics" starts at 7, the last dot is at 14 and "hlp" at 15.
    EXPECT_EQ(s->indexOf(".topics"), 7);
    EXPECT_EQ(s->indexOf('x'), -1);
    EXPECT_EQ(s->lastIndexOf('.'), 14);
    EXPECT_TRUE(s->substring(0, 7)->equals("vantora"));
    // A start beyond the 18 characters gives an empty string, and a length that is too long is
    // cut.
    EXPECT_TRUE(s->substring(100)->empty());
    EXPECT_TRUE(s->substring(15, 100)->equals("hlp"));
    EXPECT_TRUE(str("ab")->concat(str("cd"))->equals("abcd"));
    EXPECT_TRUE(str("AbC")->equalsIgnoreCase("abc"));
    EXPECT_LT(str("a")->compare("b"), 0);
    EXPECT_GT(str("\xFC")->compare("a"), 0);  // unsigned order
}

struct NumberCase {
    const char* text;
    bool hex;
    bool ok;
    u64 value;
};

TEST(String, TextToNumber) {
    const NumberCase cases[] = {
        {"0", false, true, 0},
        {"18446744073709551615", false, true, UINT64_MAX},
        {"18446744073709551616", false, false, 0},
        {"12a", false, false, 0},
        {"", false, false, 0},
        {"ff", true, true, 255},
        {"0x1F", true, true, 31},
        {"0x", true, false, 0},
        {"-1", false, false, 0},
    };
    for (const auto& c : cases) {
        // Starts as the opposite of the expected answer, so a toU64 that leaves ok untouched fails
        // the case.
        bool ok = !c.ok;
        u64 v = str(c.text)->toU64(&ok, c.hex);
        EXPECT_EQ(ok, c.ok) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    bool ok = false;
    EXPECT_EQ(str("-42")->toS64(&ok), -42);
    EXPECT_TRUE(ok);
    // The magnitude of INT64_MIN is one more than INT64_MAX, so this text is valid only with its
    // minus sign; the same digits without it fail below.
    EXPECT_EQ(str("-9223372036854775808")->toS64(&ok), INT64_MIN);
    EXPECT_TRUE(ok);
    str("9223372036854775808")->toS64(&ok);
    EXPECT_FALSE(ok);
}

TEST(String, NumberToText) {
    EXPECT_TRUE(String::fromU64(1234567)->equals("1234567"));
    EXPECT_TRUE(String::fromS64(-5)->equals("-5"));
    EXPECT_TRUE(String::fromHex(0xAB)->equals("AB"));
    EXPECT_TRUE(String::fromHex(0xAB, 4, true)->equals("00ab"));
}

TEST(StringDeath, IndexPastEndEndsProgram) {
    Ref<String> s = str("ab");
    EXPECT_DEATH(s->at(2), "past the end");
}

TEST(Containers, CheckedAccessAndDeath) {
    Ref<TList<int>> l = TList<int>::create();
    l->append(1);
    l->append(2);
    // get answers the default value for a missing index, whereas operator[] ends the program.
    EXPECT_EQ(l->get(5), 0);
    EXPECT_FALSE(l->tryRemove(5));
    EXPECT_EQ(l->removeFirst(), 1);
    EXPECT_EQ(l->size(), 1u);
    EXPECT_DEATH((*l)[3], "past the end");
}

}  // namespace
