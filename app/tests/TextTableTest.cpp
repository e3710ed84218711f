// The text table: numbering by section position, missing keys, delimiters.
#include <gtest/gtest.h>

#include <string>

#include "app/TextTable.h"
#include "runtime/io/IniFile.h"
#include "runtime/io/tests/IoFixture.h"

namespace {

std::string textOf(const Ref<TextTable>& t, u32 n) {
    const Ref<String> s = t->get(n);
    return s ? s->str() : std::string("<null>");
}

// n sections named s0, s1, ...; section i holds en = "Ti" except where skipped.
std::string numberedFile(int n, int withoutEnglish) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        text += "[s" + std::to_string(i) + "]\n";
        text += "de = \"D" + std::to_string(i) + "\"\n";
        if (i != withoutEnglish) text += "en = \"T" + std::to_string(i) + "\"\n";
    }
    return text;
}

TEST(TextTable, NumbersFollowSectionPositionAndMissingKeysYieldNull) {
    const Ref<TextTable> t = TextTable::fromIni(IniFile::parse(numberedFile(500, 7)), "en");
    EXPECT_EQ(t->count(), 500u);
    EXPECT_EQ(textOf(t, 0), "T0");
    EXPECT_EQ(textOf(t, 7), "<null>");
    EXPECT_EQ(textOf(t, 8), "T8");
    EXPECT_EQ(textOf(t, 499), "T499");
    EXPECT_EQ(textOf(t, 500), "<null>");
    EXPECT_EQ(textOf(t, 0xFFFFFFFFu), "<null>");
    // The same file in another language has its own text at 7.
    EXPECT_EQ(textOf(TextTable::fromIni(IniFile::parse(numberedFile(500, 7)), "de"), 7), "D7");
}

TEST(TextTable, SectionNamesDoNotCountOnlyTheirOrder) {
    const std::string base = "[a]\nen = \"zero\"\n[b]\nen = \"one\"\n[c]\nen = \"two\"\n";
    const std::string renamed = "[x]\nen = \"zero\"\n[x]\nen = \"one\"\n[7]\nen = \"two\"\n";
    const std::string inserted = "[a]\nen = \"zero\"\n[new]\nen = \"new\"\n[b]\nen = \"one\"\n[c]\nen = \"two\"\n";
    for (const std::string& file : {base, renamed}) {
        const Ref<TextTable> t = TextTable::fromIni(IniFile::parse(file), "en");
        EXPECT_EQ(t->count(), 3u);
        EXPECT_EQ(textOf(t, 1), "one");
        EXPECT_EQ(textOf(t, 2), "two");
    }
    const Ref<TextTable> t = TextTable::fromIni(IniFile::parse(inserted), "en");
    EXPECT_EQ(textOf(t, 1), "new");
    EXPECT_EQ(textOf(t, 2), "one");
    EXPECT_EQ(textOf(t, 3), "two");
}

TEST(TextTable, OneLeadingAndOneTrailingDelimiterAreDropped) {
    struct Case {
        const char* value;  // as written after "en = "
        const char* text;
    };
    const Case cases[] = {
        {"\"Abc\"", "Abc"},
        {"\" padded \"", " padded "},           // blanks inside the delimiters stay
        {"\"say \"hi\"\"", "say \"hi\""},       // only the outermost characters go
        {"'x'", "x"},                           // the delimiter is whatever character it is
        {"\"\"", ""},
        {"\"", ""},                             // shorter than two delimiters: empty text
        {"", ""},                               // no value at all: empty text, not null
        {"\"\xE4\xF6\xFC\"", "\xE4\xF6\xFC"},   // Latin-1 bytes pass unchanged
    };
    for (const Case& c : cases) {
        const Ref<TextTable> t = TextTable::fromIni(IniFile::parse(std::string("[0]\nen = ") + c.value + "\n"), "en");
        EXPECT_EQ(textOf(t, 0), c.text) << "value " << c.value;
    }
}

TEST(TextTable, FileThatCannotBeOpenedGivesAnEmptyTable) {
    iotest::ScopedRuntime runtime;
    const Ref<TextTable> t = TextTable::create("missing.i18n.txt", "en");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->count(), 0u);
    EXPECT_FALSE(t->get(0));
    EXPECT_EQ(TextTable::fromIni(Ref<IniFile>(), "en")->count(), 0u);
}

TEST(TextTable, CreateReadsTheEmbeddedFileOfThatName) {
    iotest::ScopedRuntime runtime;
    ASSERT_TRUE(iotest::writeFile(runtime.emb() + "/texts.txt", "[0]\nde = \".\"\nen = \",\"\n[1]\nde = \"Weiter\"\nen = \"Next\"\n"));
    const Ref<TextTable> de = TextTable::create("texts.txt", "de");
    EXPECT_EQ(de->count(), 2u);
    EXPECT_EQ(textOf(de, 0), ".");
    EXPECT_EQ(textOf(de, 1), "Weiter");
    EXPECT_EQ(textOf(TextTable::create("/emb/texts.txt", "en"), 1), "Next");
    EXPECT_EQ(textOf(TextTable::create("texts.txt", "pt"), 1), "<null>");
}

}  // namespace
