// The final screen: its texts, the key combination that sends system command 0x4000,
// the focus it takes once it is placed in the main frame, and its screenshot.
#include "MainFrameKit.h"

#include "runtime/gui/Keyboard.h"
#include "ui/pages/FinalScreen.h"

namespace {

using uitest::text;
using uitest::UiTest;

// Stands in for the system commands: it records each code in the order sent and answers 0, so a
// test can check what the final screen asked for without anything being carried out.
class RecordingCommands : public SystemCommands {
public:
    u64 command(u32 code) override {
        sent.push_back(code);
        return 0;
    }
    std::vector<u32> sent;
};

class FinalScreenTest : public UiTest {
protected:
    // Puts the final screen where the controller's end puts it: in place of the
    // information panel and the page set, below the logo.
    void SetUp() override {
        UiTest::SetUp();
        commands = makeRef<RecordingCommands>();
        {
            AppLock lock;
            uitest::MainFrameParts parts =
                uitest::buildMainFrame(main, Comp::create(), TXT_TITLE_COPY_TYPE, Resources::get().disk.heading32);
            other = TextButton::create(str("Other"));
            parts.pageHolder->add(other);
            // Gives the focus to another control first, so that the final screen has to take it
            // over itself when it is placed.
            other->requestFocus();
            Ref<Comp> desk = main->content();
            desk->remove(parts.panel->component());
            desk->remove(parts.pageSet);
            screen = FinalScreen::create(commands);
            desk->add(screen->component());
            main->relayout();
        }
        // Waits with the lock released, so that the focus change is finished before a test begins.
        ui->waitIdle();
    }
    // Hands the event straight to the screen's component, past the keyboard and the focus. The
    // table can thus pair any character with any modifiers, including pairs a real layout might
    // not produce.
    void sendKey(u32 modifiers, u8 ch, u32 code = KeyCode::None) {
        AppLock lock;
        screen->component()->dispatch(KeyEv::create(KeyEv::Pressed, code, ch, modifiers));
    }
    Ref<RecordingCommands> commands;
    Ref<FinalScreen> screen;
    Ref<TextButton> other;
};

TEST_F(FinalScreenTest, ShowsItsThreeTextsAndTakesTheFocusOncePlaced) {
    AppLock lock;
    EXPECT_TRUE(screen->component()->hasFocus());
    EXPECT_TRUE(ui->findByText(text(TXT_FINAL_TITLE)));
    EXPECT_TRUE(ui->findByText(text(TXT_FINAL_LINE_1)));
    EXPECT_TRUE(ui->findByText(text(TXT_FINAL_LINE_2)));
}

TEST_F(FinalScreenTest, ShiftCtrlAndROrISendTheCommand) {
    struct Case {
        u32 modifiers;
        u8 ch;
        bool sends;
    };
    using namespace KeyMod;
    // One Shift and one Ctrl are both needed, from either side of the keyboard. The character is
    // compared exactly: 'R' and 'i' send the command, 'r' and 'I' do not.
    const Case cases[] = {
        {ShiftLeft | CtrlLeft, 'R', true},   {ShiftRight | CtrlRight, 'R', true},
        {ShiftRight | CtrlRight, 'i', true}, {ShiftLeft | CtrlRight, 'i', true},
        {ShiftRight | CtrlRight, 'r', false}, {ShiftRight | CtrlRight, 'I', false},
        {ShiftLeft, 'R', false},             {CtrlLeft, 'R', false},
        {ShiftLeft | AltLeft, 'R', false},   {ShiftLeft | CtrlLeft, 'x', false},
    };
    for (const Case& c : cases) {
        // Empties the record so that a command from an earlier case cannot count for this one.
        commands->sent.clear();
        sendKey(c.modifiers, c.ch);
        EXPECT_EQ(commands->sent, c.sends ? std::vector<u32>{0x4000} : std::vector<u32>{})
            << "modifiers " << c.modifiers << " key " << c.ch;
    }
    commands->sent.clear();
    {
        AppLock lock;  // a released key sends nothing
        screen->component()->dispatch(KeyEv::create(KeyEv::Released, 0, 'R', ShiftLeft | CtrlLeft));
    }
    EXPECT_TRUE(commands->sent.empty());
}

TEST_F(FinalScreenTest, TheRealKeyboardReachesItOnlyWhileItHasTheFocus) {
    u32 usage = 0, modifiers = 0;
    // Looks up the physical key for 'R', because pressKey works with key usages and not
    // characters. The modifiers pressed below are the test's own choice.
    ASSERT_TRUE(Keyboard::findKey('R', &usage, &modifiers));
    ui->pressKey(usage, KeyMod::ShiftLeft | KeyMod::CtrlLeft);
    EXPECT_EQ(commands->sent, std::vector<u32>{0x4000});
    commands->sent.clear();
    {
        AppLock lock;
        Ref<TextButton> elsewhere = TextButton::create(str("Elsewhere"));
        main->content()->add(elsewhere);
        main->relayout();
        // Moves the focus to a new control while the final screen stays in the window, so the
        // focus is what differs when the same keys are pressed again.
        elsewhere->requestFocus();
    }
    ui->pressKey(usage, KeyMod::ShiftLeft | KeyMod::CtrlLeft);
    EXPECT_TRUE(commands->sent.empty());
}

// SetUp has already built and placed everything, so only the comparison is left.
TEST_F(FinalScreenTest, FinalScreenInTheMainFrame) { compareScreen("final-screen.png"); }

}  // namespace
