// Configuration lines, control-character removal, the language rule and the hosted flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "app/Config.h"
#include "app/HostMode.h"
#include "app/Language.h"
#include "app/ProductConfigData.h"
#include "runtime/core/Sys.h"

namespace {

// Tests replace the process's configuration; each one starts from and leaves the
// program's own.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override { Config::build(); }
    void TearDown() override { Config::build(); }
};

std::string lineOf(u32 i) {
    const Ref<String> s = Config::line(i);
    // The marker keeps a line past the end (null) apart from a line that exists but is empty.
    return s ? s->str() : std::string("<null>");
}

// Thirteen lines whose line 12 is the given text.
std::string withLine12(const std::string& text) {
    std::string config;
    for (int i = 0; i < 12; ++i) config += "line " + std::to_string(i) + "\n";
    return config + text;
}

TEST(SplitLines, RemovesControlCharactersButLineFeeds) {
    struct Case {
        std::string in, out;
    };
    // Inputs with control bytes in them are built with explicit lengths where needed: "\0z"
    // without its 2 would end at the zero byte and test an empty string. Tabs vanish without
    // leaving a space, so "\tx\ty\t" becomes "xy".
    const Case cases[] = {
        {"a\r\nb\r\n", "a\nb\n"},
        {"\tx\ty\t", "xy"},
        {std::string("a\x01\x02\x1f\x1b b", 7), "a b"},
        {std::string("\0z", 2), "z"},
        {"\n\n\n", "\n\n\n"},
        {"\x7f\xA0\xE9 ~", "\x7f\xA0\xE9 ~"},  // 127 and the Latin-1 letters are not below 32
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(splitLines(c.in)->str(), c.out) << "input of " << c.in.size() << " bytes";
}

TEST_F(ConfigTest, LinesAreCutAtEveryLineFeed) {
    // Four line feeds make five lines: the empty one between two feeds counts, and so does the
    // empty rest after the last.
    Config::buildFrom("zero\r\none\n\ntwo\tthree\n");
    EXPECT_EQ(Config::lineCount(), 5u);
    EXPECT_EQ(lineOf(0), "zero");
    EXPECT_EQ(lineOf(1), "one");
    EXPECT_EQ(lineOf(2), "");
    EXPECT_EQ(lineOf(3), "twothree");
    EXPECT_EQ(lineOf(4), "");  // the text after the last line feed
    EXPECT_EQ(lineOf(5), "<null>");
    Config::buildFrom("only");
    EXPECT_EQ(Config::lineCount(), 1u);
    EXPECT_EQ(lineOf(0), "only");
    EXPECT_EQ(lineOf(1), "<null>");
}

TEST_F(ConfigTest, TheProgramsConfigurationIsEnglishAndStoredScrambled) {
    Config::build();
    EXPECT_GE(Config::lineCount(), 18u);
    for (u32 i = 0; i < 4; ++i) EXPECT_FALSE(lineOf(i).empty()) << "header line " << i;
    EXPECT_NE(lineOf(12).find("English"), std::string::npos) << lineOf(12);
    EXPECT_EQ(uiLanguageCode()->str(), "en");

    // The length is given because scrambled bytes may include zeros, which would otherwise end the
    // search early.
    const std::string_view stored(reinterpret_cast<const char*>(kProductConfigScrambled), sizeof kProductConfigScrambled);
    for (u32 i = 0; i < Config::lineCount(); ++i) {
        // Very short lines are passed over, as a few bytes can turn up in the scrambled data by
        // chance.
        if (lineOf(i).size() < 4) continue;
        EXPECT_EQ(stored.find(lineOf(i)), std::string_view::npos) << "line " << i << " stored plain";
    }
}

TEST_F(ConfigTest, LanguageComesFromLine12CaseSensitively) {
    struct Case {
        const char* line12;
        const char* code;
    };
    // The words are looked for anywhere in the line, in the order English, italian, Portugues, and
    // German is the answer when none is found. So "italiana" matches italian, and "italian
    // Portugues" gives "it". The split literal in "Fran\xE7" "ais" keeps the a from being read as
    // another hex digit.
    const Case cases[] = {
        {"English", "en"},
        {"Edition: English version", "en"},
        {"english", "de"},
        {"ENGLISH", "de"},
        {"italian and English", "en"},  // the English test comes first
        {"italian", "it"},
        {"Versione italiana, italian", "it"},
        {"Italian", "de"},
        {"Portugues", "pt"},
        {"Portuguese edition", "pt"},
        {"italian Portugues", "it"},
        {"portugues", "de"},
        {"Deutsch", "de"},
        {"Fran\xE7" "ais", "de"},
        {"", "de"},
    };
    for (const Case& c : cases) {
        Config::buildFrom(withLine12(c.line12));
        EXPECT_EQ(uiLanguageCode()->str(), c.code) << "line 12 \"" << c.line12 << "\"";
    }
}

TEST_F(ConfigTest, LanguageWithoutLine12IsGerman) {
    Config::buildFrom("English\nEnglish\nEnglish");
    EXPECT_EQ(uiLanguageCode()->str(), "de");
    Config::buildFrom("");
    EXPECT_EQ(uiLanguageCode()->str(), "de");
}

TEST(HostMode, FollowsRuntimeInformationWord40) {
    const u64 saved = Sys::info(40);
    // 0x100 has a zero low byte, so a check of bit 0 or a cut to eight bits would answer wrongly;
    // the whole word decides.
    for (u64 value : {u64{0}, u64{1}, u64{0x100}, ~u64{0}}) {
        Sys::setInfo(40, value);
        EXPECT_EQ(isW32Host(), value != 0) << value;
    }
    // The word belongs to the process, so later tests would see the last value. The loop uses
    // EXPECT, which lets a failing case still reach this line.
    Sys::setInfo(40, saved);
}

}  // namespace
