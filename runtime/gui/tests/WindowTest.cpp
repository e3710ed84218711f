/*
 * Checks windows as a user meets them: what is painted on top, who gets keys and clicks, and what
 * a change repaints. Tests set up frames under the application lock, give it back, and then send
 * input or read pixels through the UI driver. Recorders attached to frames or components note the
 * events, which are filtered by kind and compared with the sender's name. The repaint tests also
 * empty the list of presented areas first, so that what they read later comes from the change
 * alone.
 */
#include "GuiTestKit.h"

#include "runtime/gui/Label.h"

#include "runtime/gui/Keyboard.h"

TEST_F(GuiTest, OverlappingWindowsPaintInOrderAndTheNewestHasTheFocus) {
    // Both recorders write to this one log under different names, so the order of events between
    // the windows shows too.
    std::vector<Seen> log;
    Ref<Frame> a = window({50, 50, 200, 150}, 0xFF0000, "A");
    {
        AppLock lock;
        a->addListener(makeRef<Recorder>("a", &log));
    }
    Ref<Frame> b = window({150, 100, 200, 150}, 0x0000FF, "B");
    {
        AppLock lock;
        b->addListener(makeRef<Recorder>("b", &log));
        EXPECT_EQ(App::getApp()->activeFrame(), b);
    }
    EXPECT_EQ(ui->pixel(60, 60), 0xFF0000u);    // only a
    // Window a covers x 50 to 249 and y 50 to 199, and b covers x 150 to 349 and y 100 to 249. The
    // point 200, 120 lies in both.
    EXPECT_EQ(ui->pixel(200, 120), 0x0000FFu);  // overlap: b on top
    EXPECT_EQ(ui->pixel(340, 240), 0x0000FFu);  // only b
    EXPECT_EQ(ui->pixel(10, 10), App::kDesktopColour);

    // Keys go to the active window; a click in the overlap goes to the top one.
    ui->type("x");
    ui->mouseDown(200, 120);
    ui->mouseUp(200, 120);
    // One typed character makes two key events, the press and the release.
    EXPECT_EQ(only(log, "key").size(), 2u);
    for (const auto& s : only(log, "key")) EXPECT_EQ(s.who, "b");
    for (const auto& s : only(log, "mouse")) EXPECT_EQ(s.who, "b");

    // a to the front: it paints over b and takes the focus.
    log.clear();
    {
        AppLock lock;
        a->toFront();
    }
    EXPECT_EQ(ui->pixel(200, 120), 0xFF0000u);
    const auto active = only(log, "active");
    // The window losing the focus is told first, with type 0, and the one gaining it second, with
    // type 1.
    ASSERT_EQ(active.size(), 2u);
    EXPECT_EQ(active[0].who, "b");
    EXPECT_EQ(active[0].type, 0u);
    EXPECT_EQ(active[1].who, "a");
    EXPECT_EQ(active[1].type, 1u);
    ui->type("y");
    for (const auto& s : only(log, "key")) EXPECT_EQ(s.who, "a");

    // Closing a tells its listeners, uncovers b and gives it the focus back.
    log.clear();
    {
        AppLock lock;
        a->close();
        EXPECT_EQ(App::getApp()->activeFrame(), b);
    }
    EXPECT_EQ(ui->pixel(200, 120), 0x0000FFu);
    EXPECT_EQ(ui->pixel(60, 60), App::kDesktopColour);
    ASSERT_EQ(only(log, "close").size(), 1u);
    EXPECT_EQ(only(log, "close")[0].who, "a");
}

TEST_F(GuiTest, DecoratedWindowHasTitleBarAndCloseBox) {
    std::vector<Seen> log;
    Ref<Frame> f = window({100, 100, 200, 120}, 0x00FF00, "Deco", 2);
    {
        AppLock lock;
        f->addListener(makeRef<Recorder>("f", &log));
        // The area is relative to the frame. A border of 1 on all sides takes 2 off the width and
        // height, and the title bar takes its height off the top.
        EXPECT_EQ(f->contentArea(), (Rect{1, 1 + Frame::kTitleHeight, 198, 120 - 2 - Frame::kTitleHeight}));
        EXPECT_EQ(f->content()->bounds(), f->contentArea());
    }
    EXPECT_EQ(ui->pixel(150, 100 + 1 + Frame::kTitleHeight + 5), 0x00FF00u);
    EXPECT_NE(ui->pixel(150, 105), 0x00FF00u);  // title bar
    // The close box sits at the right end of the title bar.
    ui->clickAt(100 + 200 - 1 - 2 - Frame::kCloseBox / 2, 100 + 1 + Frame::kTitleHeight / 2);
    AppLock lock;
    // The click in the close box is enough: the window closes without a call from the program and
    // its listeners hear it once.
    EXPECT_FALSE(f->isShown());
    EXPECT_EQ(only(log, "close").size(), 1u);
}

TEST_F(GuiTest, DialogSizesToContentAndCentresOnItsParent) {
    Ref<Frame> main = window({0, 0, 640, 480}, 0x06274E, "Main");
    AppLock lock;
    Ref<Dialog> d = Dialog::create(main, str("Dialog"), 1);
    Ref<Comp> body = Comp::create();
    body->setPreferredSize({100, 60});
    d->setContent(body);
    // The size has to be set before centring, because the position is worked out from it.
    d->sizeToPreferred();
    d->centreOnParent();
    // The border adds 2 to the 100 by 60 of the body, and the title bar adds to the height. So x
    // is (640 - 102) / 2 = 269.
    EXPECT_EQ(d->bounds(), (Rect{(640 - 102) / 2, (480 - 62 - Frame::kTitleHeight) / 2, 102, 62 + Frame::kTitleHeight}));
    EXPECT_EQ(d->parentFrame(), main);
    d->show();
    EXPECT_EQ(App::getApp()->activeFrame(), d);
    // A plain frame of style 1 has no decorations.
    EXPECT_FALSE(main->decorated());
    EXPECT_EQ(main->contentArea(), (Rect{0, 0, 640, 480}));
}

TEST_F(GuiTest, HiddenComponentsAreNeitherPaintedNorHit) {
    std::vector<Seen> log;
    Ref<Frame> f = window({0, 0, 640, 480}, 0x111111);
    Ref<Container> box;
    {
        AppLock lock;
        box = Container::create(1, 0xABCDEF);
        box->setBounds({10, 10, 50, 50});
        box->addListener(makeRef<Recorder>("box", &log));
        f->content()->add(box);
    }
    EXPECT_EQ(ui->pixel(20, 20), 0xABCDEFu);
    {
        AppLock lock;
        box->setVisible(false);
    }
    EXPECT_EQ(ui->pixel(20, 20), 0x111111u);
    // The press lands where the box was painted a moment ago, so an empty log shows that hiding
    // also takes it out of hit-testing.
    ui->mouseDown(20, 20);
    EXPECT_TRUE(only(log, "mouse").empty());
}

TEST_F(GuiTest, ChangingAComponentRepaintsOnlyItsArea) {
    Ref<Frame> f = window({0, 0, 640, 480}, 0x101010);
    Ref<Container> box;
    {
        AppLock lock;
        box = Container::create(1, 0x00FF00);
        box->setBounds({30, 40, 20, 10});
        f->content()->add(box);
    }
    ui->waitIdle();
    // Taking the areas also clears them, so the first painting of the window and the box is
    // dropped here.
    ui->headless()->takePresented();
    {
        AppLock lock;
        box->setBackground(0x0000FF);
    }
    ui->waitIdle();
    // The window starts at 0, 0, so the box has the same coordinates on the screen as in its
    // parent. One rectangle of exactly its size is expected.
    EXPECT_EQ(ui->headless()->takePresented(), (std::vector<Rect>{{30, 40, 20, 10}}));
    EXPECT_EQ(ui->pixel(30, 40), 0x0000FFu);
    EXPECT_EQ(ui->pixel(29, 40), 0x101010u);
    ui->waitIdle();
    EXPECT_TRUE(ui->headless()->takePresented().empty());  // nothing changed: nothing painted
}

TEST_F(GuiTest, DialogsAreModelessAndTheWindowBelowStillTakesClicks) {
    std::vector<Seen> log;
    Ref<Frame> main = window({0, 0, 640, 480}, 0x06274E, "Main");
    {
        AppLock lock;
        main->content()->addListener(makeRef<Recorder>("main", &log));
        Ref<Dialog> d = Dialog::create(main, str("Over"), 1);
        d->setBounds({200, 200, 100, 50});
        d->show();
        EXPECT_EQ(App::getApp()->activeFrame(), d);
    }
    // This point lies in the main window and outside the dialog, which begins at 200, 200.
    ui->clickAt(20, 20);
    EXPECT_EQ(only(log, "mouse").size(), 4u);  // enter, move, press, release
    AppLock lock;
    EXPECT_NE(App::getApp()->activeFrame(), main);  // a click does not reorder
}

TEST_F(GuiTest, RoundedContainerPaintsItsBorderInsideItsCorners) {
    Ref<Frame> f = window({0, 0, 640, 480}, 0x000000);
    {
        AppLock lock;
        Ref<Container> c = Container::create(1, 0x306090, 0xFFFFFF, 12);
        c->setBounds({100, 100, 200, 100});
        f->content()->add(c);
    }
    EXPECT_EQ(ui->pixel(100, 100), 0x000000u);   // the corner lies outside the curve
    // The border follows the straight edges from their outermost pixel.
    EXPECT_EQ(ui->pixel(200, 100), 0xFFFFFFu);   // top edge: border
    EXPECT_EQ(ui->pixel(100, 150), 0xFFFFFFu);   // left edge: border
    EXPECT_EQ(ui->pixel(200, 150), 0x306090u);   // inside
    // The corner circle has radius 12 around 288, 188. This pixel is 11 off on both axes, about
    // 15.6 away, and so outside the curve; the next is 5 off on both, about 7 away, and so inside
    // the border.
    EXPECT_EQ(ui->pixel(299, 199), 0x000000u);
    EXPECT_EQ(ui->pixel(293, 193), 0x306090u);   // inside the bottom-right curve
}

TEST_F(GuiTest, LongerTextLaysOutAgainAndRepaintsWhatMoved) {
    Ref<Frame> f = window({0, 0, 640, 480}, 0xFFFFFF);
    Ref<Label> a, b;
    {
        AppLock lock;
        f->content()->setLayout(HLayout::create(0));
        a = Label::create(str("ab"));
        b = Label::create(str("X"));
        a->setAlignment(1);
        b->setAlignment(1);
        f->content()->add(a);
        f->content()->add(b);
    }
    ui->waitIdle();
    s32 bx;
    {
        AppLock lock;
        bx = b->bounds().x;
        // With no gap and no insets, b starts where the text of a ends.
        EXPECT_EQ(bx, static_cast<s32>(WinFont::normal()->textWidth("ab")));
    }
    ui->headless()->takePresented();
    {
        AppLock lock;
        // Setting the text is enough to move b; the test does not ask for a new layout itself.
        a->setText(str("abcd"));
    }
    ui->waitIdle();
    AppLock lock;
    EXPECT_EQ(b->bounds().x, static_cast<s32>(WinFont::normal()->textWidth("abcd")));
    // The areas painted cover the old and the new place of b, not the whole screen.
    Rect all;
    // The areas are joined into one rectangle, as the change may be painted in several pieces.
    for (const Rect& r : ui->headless()->takePresented()) all = all.unite(r);
    EXPECT_LE(all.x, bx);
    EXPECT_GE(all.right(), b->bounds().right());
    // The limit is a quarter of the screen, 76800 pixels.
    EXPECT_LT(all.w * all.h, 640 * 480 / 4);
}
