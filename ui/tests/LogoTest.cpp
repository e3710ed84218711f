// The animated logo and the About dialog: the animation's frames and pauses on the
// virtual clock, stop and start, About opened by a press only, the configuration lines
// the dialog shows, and its screenshot.
#include "MainFrameKit.h"

#include "runtime/gui/TextButton.h"
#include "ui/logo/AboutDialog.h"

namespace {

using uitest::text;
using uitest::UiTest;

// Runs the logo animation on the test clock, where advancing by 100 is one tick, and follows the
// About dialog from the press that opens it to its answer. The fixture's helpers lock for each
// call, so the clock is advanced without the lock held. Dialogs are looked up through DialogSlots,
// which lets a test see whether a second request made a new dialog or kept the first.
class LogoTest : public UiTest {
protected:
    void TearDown() override {
        {
            // The inner block releases the lock before the base class tears down.
            AppLock lock;
            clearLogo();
        }
        UiTest::TearDown();
    }
    // A logo animation of n frames in a field of its own.
    Ref<LogoAnimator> animation(size_t n) {
        AppLock lock;
        Ref<ImageList> frames = ImageList::create();
        // Blank pictures are enough, as only the frame number is checked.
        for (size_t i = 0; i < n; ++i) frames->append(Image::create(4, 4));
        field = ImageField::create();
        return LogoAnimator::create(main, frames, field);
    }
    int shown(const Ref<LogoAnimator>& a) {
        AppLock lock;
        return a->shownFrame();
    }
    void setRunning(const Ref<LogoAnimator>& a, bool on) {
        AppLock lock;
        a->setRunning(on);
    }
    // The lines of the open About dialog, in order, bold ones marked "b:".
    std::vector<std::string> aboutLines() {
        AppLock lock;
        std::vector<std::string> out;
        Ref<StdDialog> d = DialogSlots::dialog(DialogId::About);
        if (!d) return out;
        // A std::function, because the lambda has to call itself by name. It visits a component
        // before its children, which gives the lines from top to bottom.
        std::function<void(const Ref<Comp>&)> walk = [&](const Ref<Comp>& c) {
            // Leaves before the label test and before the children, so button captions stay out of
            // the list.
            if (refCast<TextButton>(c)) return;
            if (Ref<Label> l = refCast<Label>(c)) {
                const std::string t = l->text() ? l->text()->str() : "";
                out.push_back(l->font().get() == UiFonts::bold().get() ? "b:" + t : t);
            }
            for (size_t i = 0; i < c->childCount(); ++i) walk(c->child(i));
        };
        walk(d->frame()->content());
        return out;
    }
    bool aboutShown() {
        AppLock lock;
        Ref<StdDialog> d = DialogSlots::dialog(DialogId::About);
        return d && d->isShown();
    }
    Ref<ImageField> field;
};

TEST_F(LogoTest, AnimationHoldsFrameZeroThenPlaysEveryFrameAndPausesAgain) {
    Ref<LogoAnimator> a = animation(8);
    EXPECT_EQ(shown(a), 0);
    setRunning(a, true);
    ui->advance(100 * 100);  // the first start holds frame 0 for 100 ticks
    EXPECT_EQ(shown(a), 0);
    for (int f = 1; f <= 7; ++f) {
        ui->advance(100);
        EXPECT_EQ(shown(a), f);
    }
    // The tick after frame 7 wraps to frame 0 and starts the pause. Frame 1 shows at tick 101 and
    // again at tick 209, a cycle of 108 ticks.
    ui->advance(100);
    EXPECT_EQ(shown(a), 0);
    ui->advance(100 * 100);  // 101 ticks on frame 0 in all
    EXPECT_EQ(shown(a), 0);
    ui->advance(100);
    EXPECT_EQ(shown(a), 1);
}

TEST_F(LogoTest, StoppingShowsFrameZeroAndStartingGoesOnWhereItHalted) {
    Ref<LogoAnimator> a = animation(8);
    setRunning(a, true);
    // 100 ticks of holding and five steps lead to frame 5.
    ui->advance(100 * 105);
    EXPECT_EQ(shown(a), 5);
    setRunning(a, false);
    // Stopping changes only the picture shown. The position stays at 5, which is why the first
    // tick after the restart shows 6.
    EXPECT_EQ(shown(a), 0);
    ui->advance(5000);
    EXPECT_EQ(shown(a), 0);
    setRunning(a, true);
    ui->advance(100);
    EXPECT_EQ(shown(a), 6);  // the pause counter was 0
}

TEST_F(LogoTest, AboutOpensOnAPressOnlyAndRunsTheAnimationUntilAnswered) {
    Rect logo;
    {
        AppLock lock;
        uitest::buildMainFrame(main, Comp::create(), TXT_TITLE_COPY_TYPE, Resources::get().disk.heading32);
        // buildMainFrame adds the logo first, so it is child 0 of the content. Without an animator
        // the rectangle stays empty.
        logo = logoAnimator() ? main->content()->child(0)->screenBounds() : Rect{};
        EXPECT_EQ(DialogSlots::logo().get(), logoAnimator().get());  // the About answer stops this one
    }
    // A point ten pixels inside the right edge, at half height.
    const s32 x = logo.x + logo.w - 10, y = logo.y + logo.h / 2;
    ui->mouseMove(x, y);  // pointing opens nothing
    EXPECT_FALSE(aboutShown());
    ui->mouseDown(x, y);
    EXPECT_TRUE(aboutShown());
    Ref<StdDialog> first = DialogSlots::dialog(DialogId::About);
    ui->mouseUp(x, y);  // the release opens no second dialog
    EXPECT_EQ(DialogSlots::dialog(DialogId::About).get(), first.get());
    {
        AppLock lock;
        EXPECT_TRUE(logoAnimator()->timer()->isRunning());
        openAboutFromLogo();  // the page set's About key while About is open: still one
        EXPECT_EQ(DialogSlots::dialog(DialogId::About).get(), first.get());
    }
    // 100 ticks of holding and two steps give index 2, so neither the release nor the second
    // request may have restarted the animation.
    ui->advance(100 * 102);
    {
        AppLock lock;
        EXPECT_EQ(logoAnimator()->frameIndex(), 2u);
    }
    ASSERT_TRUE(ui->click(first->button(1)));
    EXPECT_FALSE(aboutShown());
    AppLock lock;
    EXPECT_FALSE(logoAnimator()->timer()->isRunning());
    EXPECT_EQ(logoAnimator()->shownFrame(), 0);
}

TEST_F(LogoTest, AboutShowsTheConfigurationLinesItNames) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;  // configuration lines 0, 1, ...
        std::vector<std::string> want;
    };
    const std::vector<std::string> none(4, "h");
    auto config = [&](std::vector<std::string> rest) {
        std::vector<std::string> all = none;
        all.insert(all.end(), rest.begin(), rest.end());
        return all;
    };
    const std::vector<Case> cases = {
        {"no lines at all", {}, {""}},
        {"header lines only", config({}), {""}},
        {"every kind of line",
         config({"Product", "", "Edition", "", "", "Build 7", "Name", "Version", "en", "(c) 2026", "hidden",
                 "Site", "Thanks", "Alice", "Bob"}),
         {"b:Name", "Version", "en", "(c) 2026", "Site", "", "b:Product", "Edition", "Build 7", "", "b:Thanks", "Alice",
          "Bob"}},
        {"empty product lines and an empty line 13 are left out",
         config({"", "", "", "", "", "", "Name", "Version", "en", "", "hidden", "Site"}),
         {"b:Name", "Version", "en", "Site", ""}},
        {"a product line without its heading", config({"", "Edition"}), {"", "Edition", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        // Line breaks go between lines only, so an empty list gives an empty text.
        for (size_t i = 0; i < c.lines.size(); ++i) text += (i ? "\n" : "") + c.lines[i];
        {
            AppLock lock;
            Config::buildFrom(text);
            showAbout(main);
        }
        ui->waitIdle();
        EXPECT_EQ(aboutLines(), c.want);
        AppLock lock;
        // Closed after each case, since a dialog still open could be kept and show the previous
        // case's lines.
        DialogSlots::closeIfOpen(DialogId::About);
    }
    // One start for each opening and nothing else: closing the dialog this way logs no stop.
    EXPECT_EQ(log.calls, std::vector<std::string>(cases.size(), "logo.setRunning(1)"));
}

TEST_F(LogoTest, AboutDialogOverTheMainFrame) {
    {
        AppLock lock;
        Config::build();  // the product's own lines
        uitest::buildMainFrame(main, Comp::create(), TXT_TITLE_COPY_TYPE, Resources::get().disk.heading32);
        openAboutFromLogo();
    }
    // 100 ticks of holding and three steps, so the screenshot catches the logo on frame 3 each
    // time.
    ui->advance(100 * 103);
    compareScreen("about-dialog.png");
}

}  // namespace
