/*
 * These tests check how key usages and modifiers turn into characters and codes under different
 * layouts, from the translation alone up to typing into a window. The loaded layout is state
 * shared by the whole process, so every test that loads one holds a LayoutGuard. Characters are
 * single bytes, for example 0xF6 for the German o with two dots.
 */
#include "GuiTestKit.h"

#include "runtime/gui/Keyboard.h"

namespace {
// Restores the default layout after a test that loads another.
struct LayoutGuard {
    // As a destructor this also runs when a failed ASSERT leaves the test early, so the next test
    // still starts on the default layout.
    ~LayoutGuard() { Keyboard::loadMap("/emb/us.klayout"); }
};
}  // namespace

TEST(Keyboard, LayoutsTypeTheirOwnCharacters) {
    LayoutGuard restore;
    struct Case {
        const char* map;
        u32 usage, modifiers;
        u8 ch;
    };
    const Case cases[] = {
        {"/emb/us.klayout", 0x1C, 0, 'y'},         {"/emb/us.klayout", 0x1F, KeyMod::ShiftLeft, '@'},
        {"/emb/us.klayout", 0x04, KeyMod::ShiftRight, 'A'},
        {"/emb/de.klayout", 0x1C, 0, 'z'},         {"/emb/de.klayout", 0x1D, KeyMod::ShiftLeft, 'Y'},
        {"/emb/de.klayout", 0x33, 0, 0xF6},        {"/emb/de.klayout", 0x14, KeyMod::AltGr, '@'},
        {"/emb/de.klayout", 0x20, KeyMod::ShiftLeft, 0xA7},
        {"/emb/it.klayout", 0x33, KeyMod::AltGr, '@'}, {"/emb/it.klayout", 0x2F, 0, 0xE8},
        {"/emb/pt.klayout", 0x33, 0, 0xE7},        {"/emb/pt.klayout", 0x1F, KeyMod::AltGr, '@'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.map) + " usage " + std::to_string(c.usage));
        ASSERT_TRUE(Keyboard::loadMap(c.map));
        EXPECT_EQ(Keyboard::translate(c.usage, c.modifiers).ch, c.ch);
    }
}

TEST(Keyboard, SpecialKeysHaveCodesOnEveryLayout) {
    LayoutGuard restore;
    for (const char* map : {"de.klayout", "us.klayout"}) {
        ASSERT_TRUE(Keyboard::loadMap(map));
        EXPECT_EQ(Keyboard::translate(0x29, 0).code, KeyCode::Escape);
        EXPECT_EQ(Keyboard::translate(0x3A, 0).code, KeyCode::F1);
        const KeyStroke space = Keyboard::translate(0x2C, 0);
        EXPECT_EQ(space.code, KeyCode::Select);
        EXPECT_EQ(space.ch, ' ');
        EXPECT_EQ(Keyboard::translate(0x52, 0).code, KeyCode::Up);
        EXPECT_EQ(Keyboard::translate(0x50, 0).code, KeyCode::Left);
        EXPECT_EQ(Keyboard::translate(0x57, 0).code, KeyCode::Plus);
        // A plain letter key has no special code; it is told by its character only.
        EXPECT_EQ(Keyboard::translate(0x04, 0).code, KeyCode::None);
    }
    EXPECT_EQ(Keyboard::usageOf(KeyCode::Down), 0x51u);
    EXPECT_EQ(Keyboard::usageOf(KeyCode::None), 0u);
}

TEST(Keyboard, BadMapsAreRefusedAndLeaveTheLayout) {
    LayoutGuard restore;
    ASSERT_TRUE(Keyboard::loadMap("us.klayout"));
    // In turn: no character, two characters in one field, a usage that is not hexadecimal, a usage
    // above one byte, a field too many, and a character value above one byte. The check in the
    // loop shows that a refused text leaves 'y' on key 0x1C.
    const char* bad[] = {"1c", "1c yy", "zz y", "100 y", "1c y Y @ extra", "1c 0x1FF"};
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(Keyboard::loadMapText(text));
        EXPECT_EQ(Keyboard::translate(0x1C, 0).ch, 'y');
    }
    EXPECT_FALSE(Keyboard::loadMap("/emb/xx.klayout"));
    // Comments, blank lines and keys without a shifted character are covered by one text. The last
    // line writes '#' as 0x23, because a bare one starts a comment.
    EXPECT_TRUE(Keyboard::loadMapText("# comment\n\n1c z Z  # the German key\n20 3 0x23\n"));
    EXPECT_EQ(Keyboard::translate(0x1C, 0).ch, 'z');
    EXPECT_EQ(Keyboard::translate(0x20, KeyMod::ShiftLeft).ch, '#');
    // A successful load replaces the whole layout and does not merge with the one before, so keys
    // it does not list type nothing.
    EXPECT_EQ(Keyboard::translate(0x04, 0).ch, 0);  // not in this map
}

TEST_F(GuiTest, TypingGoesThroughTheLoadedLayout) {
    LayoutGuard restore;
    std::vector<Seen> log;
    Ref<Frame> f = window({0, 0, 640, 480}, 0);
    {
        AppLock lock;
        f->addListener(makeRef<Recorder>("f", &log));
    }
    ASSERT_TRUE(Keyboard::loadMap("de.klayout"));
    ASSERT_TRUE(ui->type("Zy\xF6"));
    std::string typed;
    // Releases are left out, or each character could count twice. A Pressed event without a
    // character would add a zero byte and fail the comparison, so the Shift needed for 'Z' must
    // not appear as one.
    for (const auto& s : only(log, "key"))
        if (s.type == KeyEv::Pressed) typed += static_cast<char>(s.ch);
    EXPECT_EQ(typed, "Zy\xF6");
    // No key of the layout types this character, and type() reports that by returning false.
    EXPECT_FALSE(ui->type("\x01"));
}
