/*
 * Drives question dialogs through clicks and keys and checks which answers reach their listeners.
 * A helper builds and shows the dialog with a recorder attached, the tests act on it through the
 * UI driver, and the recorded events are then filtered by kind. An answer is an event carrying the
 * button's number, counted from 1 in the order the buttons were added. Answering does not close
 * the dialog; that takes a call to close, which sends an event of its own.
 */
#include "GuiTestKit.h"

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/StdDialog.h"

namespace {
// The recorder keeps the address of the log, so the log must stay in place for as long as the
// dialog can send events.
Ref<StdDialog> question(const Ref<Frame>& parent, std::vector<Seen>& log) {
    AppLock lock;
    Ref<StdDialog> d = StdDialog::create(parent, str("Question"), 5);
    d->setStyle(StdDialog::Question);
    d->addFontText(str("Start the copy now?"), WinFont::create("vtr_b7.fnt"));
    d->addText(str(""));
    d->addColoredText(str("All data on the target will be lost."), nullptr, 0x800000);
    d->addButton(str("Cancel"));
    d->addButton(str("Start"));
    d->listeners()->add(makeRef<Recorder>("dialog", &log));
    d->show();
    return d;
}
}  // namespace

TEST_F(GuiTest, StdDialogAnsweredWithButtonTwoSendsDialogEventTwo) {
    Ref<Frame> main = window({0, 0, 640, 480}, 0x06274E, "Main");
    std::vector<Seen> log;
    Ref<StdDialog> d = question(main, log);
    Ref<StdDialog> answered;
    d->listeners()->add(FnListener::create([&](const Ref<Event>& e) {
        // The cast gives null for events of other kinds, so mouse or key events do not overwrite
        // the answer.
        if (Ref<DialogEv> de = DialogEv::cast(e)) answered = de->dialog();
    }));
    Ref<Comp> start = ui->findByText("Start");
    ASSERT_TRUE(start);
    ASSERT_TRUE(ui->click(start));
    const auto answers = only(log, "dialog");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 2u);
    EXPECT_EQ(answered, d);
    // The dialog stays open until its listener closes it.
    AppLock lock;
    EXPECT_TRUE(d->isShown());
    d->close();
    EXPECT_FALSE(d->isShown());
}

TEST_F(GuiTest, StdDialogLayoutAndKeyboardAnswer) {
    Ref<Frame> main = window({0, 0, 640, 480}, 0x06274E, "Main");
    std::vector<Seen> log;
    Ref<StdDialog> d = question(main, log);
    {
        AppLock lock;
        const Rect b = d->frame()->bounds();
        // Centred over the main window, on top, holding the focus on button 1.
        EXPECT_NEAR(b.x + b.w / 2, 320, 1);
        // The tolerance of 1 absorbs the halves lost when an odd width or height is divided by
        // two.
        EXPECT_NEAR(b.y + b.h / 2, 240, 1);
        EXPECT_EQ(App::getApp()->activeFrame(), d->frame());
        EXPECT_TRUE(d->button(1)->hasFocus());
        // The buttons are centred in the dialog's width.
        const Rect r1 = d->button(1)->screenBounds(), r2 = d->button(2)->screenBounds();
        EXPECT_EQ(r1.y, r2.y);
        EXPECT_NEAR((r1.x + r2.right()) / 2, b.x + b.w / 2, 1);
        // Two buttons exist already. The check holds if either the third or the fourth is refused.
        EXPECT_FALSE(d->addButton(str("Three")) && d->addButton(str("Four")));
    }
    EXPECT_TRUE(ui->findByText("All data on the target will be lost."));
    // Enter goes to the focused button, which is button 1, so the answer is 1 without a click.
    ui->pressCode(KeyCode::Enter);
    const auto answers = only(log, "dialog");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].code, 1u);
}

TEST_F(GuiTest, TwoOpenDialogsAnswerIndependently) {
    Ref<Frame> main = window({0, 0, 640, 480}, 0x06274E, "Main");
    std::vector<Seen> first, second;
    Ref<StdDialog> a = question(main, first);
    Ref<StdDialog> b = question(main, second);
    {
        AppLock lock;
        // Move b aside so both can be clicked.
        b->frame()->setLocation(0, 0);
    }
    // The inner function limits the lock to looking up the button; it is released before the click
    // is made.
    ASSERT_TRUE(ui->click([&] { AppLock lock; return Ref<Comp>(a->button(1)); }()));
    ASSERT_TRUE(ui->click([&] { AppLock lock; return Ref<Comp>(b->button(2)); }()));
    ASSERT_EQ(only(first, "dialog").size(), 1u);
    EXPECT_EQ(only(first, "dialog")[0].code, 1u);
    ASSERT_EQ(only(second, "dialog").size(), 1u);
    EXPECT_EQ(only(second, "dialog")[0].code, 2u);
}

TEST_F(GuiTest, StdDialogListenersHearUnusedKeysAndTheClose) {
    Ref<Frame> main = window({0, 0, 640, 480}, 0x06274E, "Main");
    std::vector<Seen> log;
    Ref<StdDialog> d = question(main, log);
    // Escape does not answer the dialog: the key events reach its listeners and no dialog event
    // follows.
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    const auto keys = only(log, "key");
    ASSERT_EQ(keys.size(), 2u);  // pressed and released
    EXPECT_EQ(keys[0].code, KeyCode::Escape);
    EXPECT_TRUE(only(log, "dialog").empty());
    {
        AppLock lock;
        d->close();
    }
    EXPECT_EQ(only(log, "close").size(), 1u);
}

TEST_F(GuiTest, WindowsAreFoundByTheirTitle) {
    Ref<Frame> main = window({0, 0, 640, 480}, 0x06274E, "Main");
    std::vector<Seen> log;
    Ref<StdDialog> d = question(main, log);
    EXPECT_EQ(ui->findByText("Question"), d->frame());
    // Just the dialog was created with a parent, so the test for a parent frame singles it out
    // from the main window.
    EXPECT_EQ(ui->find<Frame>([](Frame& f) { return f.parentFrame() != nullptr; }), d->frame());
    EXPECT_FALSE(ui->findByText("No such window"));
}
