// Name patterns and path splitting of the volume information.
#include "filesystems/volinfo/TextMatch.h"

#include <gtest/gtest.h>

namespace {

TEST(TextMatchTest, GlobStarsMatchUpToTheNextCharacterWithoutBacktracking) {
    struct Case {
        const char* name;
        const char* pattern;
        bool caseSensitive;
        bool match;
    };
    // A star ends at the first occurrence of the character after it, so in "a.b.img" it stops
    // before ".b" and the rest fails against ".img". A final star needs at least one character, so
    // "abc*" misses "abc", and a question mark is no wildcard.
    const Case cases[] = {
        {"readme.txt", "*.txt", true, true},   {"a.b.img", "*.img", true, false}, {"abc", "abc*", true, false},
        {"", "", true, true},                  {"x", "", true, false},            {"abcdef", "abc*", true, true},
        {"README.TXT", "readme.*", false, true}, {"README.TXT", "readme.*", true, false}, {"ab", "a?", true, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(globMatch(str(c.name), str(c.pattern), c.caseSensitive), c.match) << c.name << " ~ " << c.pattern;
}

TEST(TextMatchTest, SplitDropsEmptyParts) {
    Ref<TList<Ref<String>>> parts = splitString(str("a//b/"), '/');
    ASSERT_EQ(parts->size(), 2u);
    EXPECT_EQ(sv((*parts)[0]), "a");
    EXPECT_EQ(sv((*parts)[1]), "b");
    // Separators alone give an empty list, which findFiles treats as the root.
    EXPECT_EQ(splitString(str("///"), '/')->size(), 0u);
    EXPECT_EQ(sv((*splitString(str("one"), '/'))[0]), "one");
}

}  // namespace
