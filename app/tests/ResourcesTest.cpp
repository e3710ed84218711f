// The resource loader's text table and embedded files read as lines.
#include <gtest/gtest.h>

#include <string>

#include "app/Config.h"
#include "app/EmbeddedLines.h"
#include "app/Resources.h"
#include "runtime/io/tests/IoFixture.h"

namespace {

// Each test leaves the program's own configuration and no text table behind.
class ResourcesTest : public ::testing::Test {
protected:
    // This runs even after a failed ASSERT has cut a test short, so a language chosen by one test
    // cannot leak into the next.
    void TearDown() override {
        Config::build();
        Resources::setTexts({});
    }
};

// Null gets a visible marker, so a missing text fails differently from an empty one.
std::string uiTextOf(TextId id) {
    const Ref<String> s = uiText(id);
    return s ? s->str() : std::string("<null>");
}

TEST_F(ResourcesTest, LoadBuildsTheTextTableOfTheConfiguredLanguage) {
    struct Case {
        const char* line12;
        const char* next;
    };
    // The Portuguese literal is split because a hex escape swallows all hex digits after it, and
    // the a that follows would be one.
    const Case cases[] = {
        {"English version", "Next"},
        {"versione italian", "Avanti"},
        {"Portugues", "Avan\xE7" "ar"},
        {"Deutsche Ausgabe", "Weiter"},
    };
    for (const Case& c : cases) {
        std::string config;
        // Twelve line breaks put the language text on the line with index 12, counted from zero.
        for (int i = 0; i < 12; ++i) config += "\n";
        Config::buildFrom(config + c.line12);
        EXPECT_TRUE(Resources::load());
        EXPECT_EQ(uiTextOf(TXT_BUTTON_NEXT), c.next) << c.line12;
    }
}

TEST_F(ResourcesTest, WithoutTheTextFileLoadSucceedsAndEveryTextIsNull) {
    iotest::ScopedRuntime runtime;  // an empty archive
    Config::build();
    EXPECT_TRUE(Resources::load());
    // The table itself exists even without the text file; only its entries are null. The next test
    // covers the case with no table at all.
    ASSERT_TRUE(Resources::texts());
    EXPECT_EQ(uiTextOf(TXT_DIGIT_SEPARATOR), "<null>");
    EXPECT_EQ(uiTextOf(TXT_BUTTON_NEXT), "<null>");
}

TEST_F(ResourcesTest, TextsAreNullBeforeATableIsInstalled) {
    Resources::setTexts({});
    EXPECT_FALSE(Resources::texts());
    EXPECT_EQ(uiTextOf(TXT_BUTTON_BACK), "<null>");
}

TEST(EmbeddedLines, ReadsEveryLineInOrder) {
    iotest::ScopedRuntime runtime;
    // The content mixes both line endings, an empty line, a byte above 0x7F and a last line
    // without an ending. It must give five lines with no carriage return left in them.
    ASSERT_TRUE(iotest::writeFile(runtime.emb() + "/page.de.hlp", "@title\r\ncenter\r\n\r\nTitel \xFC\nlast"));
    const Ref<TList<Ref<String>>> lines = readEmbeddedLines("page.de.hlp");
    ASSERT_TRUE(lines);
    ASSERT_EQ(lines->size(), 5u);
    EXPECT_EQ(lines->at(0)->str(), "@title");
    EXPECT_EQ(lines->at(1)->str(), "center");
    EXPECT_EQ(lines->at(2)->str(), "");
    EXPECT_EQ(lines->at(3)->str(), "Titel \xFC");
    EXPECT_EQ(lines->at(4)->str(), "last");
    // The bare name and the full path under /emb/ reach the same file.
    EXPECT_EQ(readEmbeddedLines("/emb/page.de.hlp")->size(), 5u);
}

TEST(EmbeddedLines, EmptyFileGivesNoLinesAndMissingFileNull) {
    iotest::ScopedRuntime runtime;
    ASSERT_TRUE(iotest::writeFile(runtime.emb() + "/empty.txt", ""));
    const Ref<TList<Ref<String>>> lines = readEmbeddedLines("empty.txt");
    ASSERT_TRUE(lines);
    EXPECT_EQ(lines->size(), 0u);
    // Null means that the file is missing, while an empty list means that it was found but holds
    // nothing.
    EXPECT_FALSE(readEmbeddedLines("missing.hlp"));
}

}  // namespace
