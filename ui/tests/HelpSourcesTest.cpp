// The build's check of the help page sources refuses pages that the viewer would
// show badly or that lead nowhere.
#include <gtest/gtest.h>

#include <fstream>

#include "runtime/testkit/Command.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

// The script is run from the source tree, whose path the build supplies as a macro.
const std::string kGenerator = std::string(QUENDA_SOURCE_DIR) + "/ui/help/genhelp.py";

struct Page {
    std::string name, text;
};

// Writes the pages into the temporary directory and runs the generator on them, with its output
// going to "out" below it. Failure is not checked here; the caller judges the result.
testkit::CommandResult convert(const testkit::TempDir& dir, const std::vector<Page>& pages) {
    std::vector<std::string> argv = {"python3", kGenerator, "--out", dir.file("out")};
    for (const Page& p : pages) {
        // The stream is a temporary that closes at the end of the statement, so the file is
        // complete before the script reads it.
        std::ofstream(dir.file(p.name)) << p.text;
        argv.push_back(dir.file(p.name));
    }
    return testkit::runCommand(argv);
}

// Gives all four languages the same text, so that a faulty page is refused for its text and not
// for a missing translation.
std::vector<Page> fourLanguages(const std::string& topic, const std::string& text) {
    std::vector<Page> pages;
    for (const char* lang : {"en", "de", "pt", "it"})
        pages.push_back({"vantora." + topic + "." + lang + ".hlp", text});
    return pages;
}

TEST(HelpSources, AGoodPageIsWrittenInLatin1) {
    testkit::TempDir dir;
    // The page links to itself, which keeps the link valid without a second topic. Links leave out
    // the language part of the file name.
    const testkit::CommandResult r =
        convert(dir, fourLanguages("a", "@title\ncenter\nÜber\n@str\ngrouped\nnormal\n@first\nsecond\n@lnk\nSelf\n"
                                        "vantora.a.hlp\n"));
    ASSERT_TRUE(r.ok()) << r.describe();
    std::ifstream in(dir.file("out/vantora.a.de.hlp"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The umlaut takes two bytes in UTF-8 and one, 0xDC, in Latin-1, so the three lines make 7 + 7
    // + 5 = 19 bytes. The literal is split because the hex escape would otherwise take in the "be"
    // that follows.
    EXPECT_EQ(bytes.substr(0, 19), "@title\ncenter\n\xDC" "ber\n");
}

TEST(HelpSources, FaultyPagesAreRefused) {
    const std::string wide(57, 'x');
    struct Case {
        const char* what;
        std::vector<Page> pages;
        const char* message;
    };
    std::vector<Case> cases = {
        {"unknown tag", fourLanguages("a", "@para\nleft\n"), "unknown tag"},
        {"link to no page", fourLanguages("a", "@lnk\nGo\nvantora.none.hlp\n"), "missing page"},
        {"block cut short", fourLanguages("a", "@title\ncenter\n"), "cut short"},
        {"line too wide", fourLanguages("a", "@str\nleft\nnormal\n" + wide + "\n"), "longer than"},
        {"not Latin-1", fourLanguages("a", "@str\nleft\nnormal\n\xE2\x82\xAC\n"), "Latin-1"},
        {"language missing", {{"vantora.a.en.hlp", "@str\nleft\nnormal\nx\n"}}, "vantora.a.de.hlp is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each case keeps pages and output of the previous one from affecting
        // the result.
        testkit::TempDir dir;
        const testkit::CommandResult r = convert(dir, c.pages);
        // Tells a script that never ran from one that refused the page; the message check then
        // ties the refusal to the intended fault.
        EXPECT_TRUE(r.started);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
}

}  // namespace
