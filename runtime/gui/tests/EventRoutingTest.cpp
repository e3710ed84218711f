/*
 * Checks which components hear an event, in what order and in whose coordinates. buildNest shows a
 * window with three nested components whose Recorders write to one shared log; a test sends input,
 * picks one sort of event with only, and compares the entries. The log is declared before the nest
 * because the Recorders are given a pointer to it. Inner's origin on the screen is (125, 67), from
 * 100 + 20 + 5 and 50 + 10 + 7, and the expected positions follow from that.
 */
#include "GuiTestKit.h"

#include "runtime/gui/Keyboard.h"

namespace {
// outer (at 100,50 in the window) > middle (at 20,10) > inner (at 5,7, 30x20).
struct Nest {
    Ref<Frame> frame;
    Ref<Comp> outer, middle, inner;
};

Nest buildNest(GuiTest&, std::vector<Seen>& log, bool middleConsumesMouse = false) {
    AppLock lock;
    Nest n;
    n.frame = Frame::create(str("Main"), 1);
    n.frame->setBounds({0, 0, 640, 480});
    Ref<Comp> root = Comp::create();
    n.frame->setContent(root);
    n.outer = Comp::create();
    n.outer->setBounds({100, 50, 200, 150});
    n.middle = Comp::create();
    n.middle->setBounds({20, 10, 100, 80});
    n.inner = Comp::create();
    n.inner->setBounds({5, 7, 30, 20});
    root->add(n.outer);
    n.outer->add(n.middle);
    n.middle->add(n.inner);
    n.inner->addListener(makeRef<Recorder>("inner", &log));
    // The last argument makes middle consume mouse events; the one before it does the same for
    // keys.
    n.middle->addListener(makeRef<Recorder>("middle", &log, false, middleConsumesMouse));
    n.outer->addListener(makeRef<Recorder>("outer", &log));
    // Shown last, when bounds, tree and listeners are in place.
    n.frame->show();
    return n;
}
}  // namespace

TEST_F(GuiTest, ClickOnNestedComponentArrivesTranslatedAndBubbles) {
    std::vector<Seen> log;
    Nest n = buildNest(*this, log);
    ui->clickAt(100 + 20 + 5 + 3, 50 + 10 + 7 + 4);  // (3, 4) inside inner
    // The pointer entered inner (told to inner alone), then moved, pressed, released.
    auto mouse = only(log, "mouse");
    ASSERT_FALSE(mouse.empty());
    EXPECT_EQ(mouse[0].who, "inner");
    EXPECT_EQ(mouse[0].type, MouseEv::Enter);
    mouse.erase(mouse.begin());
    // move, press, release: each reaches inner, then middle, then outer.
    ASSERT_EQ(mouse.size(), 9u);
    const char* who[] = {"inner", "middle", "outer"};
    // Each level outwards adds the child's offset: (3, 4) in inner is (8, 11) in middle and (28,
    // 21) in outer.
    const s32 xs[] = {3, 3 + 5, 3 + 5 + 20}, ys[] = {4, 4 + 7, 4 + 7 + 10};
    const u32 kinds[] = {MouseEv::Move, MouseEv::Press, MouseEv::Release};
    // i / 3 picks the kind and i % 3 the component: entry 4 is the press as middle hears it.
    for (size_t i = 0; i < mouse.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(mouse[i].who, who[i % 3]);
        EXPECT_EQ(mouse[i].x, xs[i % 3]);
        EXPECT_EQ(mouse[i].y, ys[i % 3]);
        EXPECT_EQ(mouse[i].type, kinds[i / 3]);
    }
}

TEST_F(GuiTest, ConsumedMouseEventStopsBubbling) {
    std::vector<Seen> log;
    Nest n = buildNest(*this, log, true);
    // No move comes first, yet the press alone brings the Enter. The point is (5, 3) in inner.
    ui->mouseDown(130, 70);
    auto mouse = only(log, "mouse");
    // The Enter and the press at inner and middle make three; a press that reached outer would be
    // a fourth.
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].type, MouseEv::Enter);
    mouse.erase(mouse.begin());
    EXPECT_EQ(mouse[0].who, "inner");
    EXPECT_EQ(mouse[1].who, "middle");
}

TEST_F(GuiTest, ClickOutsideChildrenGoesToTheParentInItsOwnFrame) {
    std::vector<Seen> log;
    Nest n = buildNest(*this, log);
    // Middle starts at (120, 60), so the point is (90, 70) there: beyond inner, which ends at (35,
    // 27), but within the 100x80 of middle.
    ui->mouseDown(100 + 20 + 90, 50 + 10 + 70);  // inside middle, outside inner
    auto mouse = only(log, "mouse");
    ASSERT_EQ(mouse.size(), 3u);
    EXPECT_EQ(mouse[0].type, MouseEv::Enter);
    EXPECT_EQ(mouse[0].who, "middle");
    mouse.erase(mouse.begin());
    EXPECT_EQ(mouse[0].who, "middle");
    EXPECT_EQ(mouse[0].x, 90);
    EXPECT_EQ(mouse[0].y, 70);
    EXPECT_EQ(mouse[1].who, "outer");
}

TEST_F(GuiTest, DragStaysWithThePressedComponent) {
    std::vector<Seen> log;
    Nest n = buildNest(*this, log);
    ui->mouseDown(128, 71);
    ui->mouseMove(400, 300);  // far outside inner
    ui->mouseUp(410, 310);
    std::vector<Seen> inner;
    // Leaves out the Enter and the copies that bubbled to middle and outer, so press, drag and
    // release remain.
    for (const auto& s : only(log, "mouse"))
        if (s.who == "inner" && s.type != MouseEv::Enter) inner.push_back(s);
    ASSERT_EQ(inner.size(), 3u);
    // With the button held, a move arrives as a Drag. Its position stays in inner's frame even far
    // outside it: (400, 300) becomes (275, 233).
    EXPECT_EQ(inner[1].type, MouseEv::Drag);
    EXPECT_EQ(inner[1].x, 400 - 125);
    EXPECT_EQ(inner[1].y, 300 - 67);
    EXPECT_EQ(inner[2].type, MouseEv::Release);
}

TEST_F(GuiTest, PointerEnteringAndLeavingIsToldToThatComponentOnly) {
    std::vector<Seen> log;
    Nest n = buildNest(*this, log);
    ui->mouseMove(128, 71);  // onto inner
    ui->mouseMove(129, 72);  // within inner: no new enter
    ui->mouseMove(210, 130); // onto middle
    // The root has no Recorder, so this move shows only as the exit from middle.
    ui->mouseMove(5, 5);     // onto the window's root
    std::vector<std::string> seen;
    // The filter relies on Enter and Exit being the highest kinds: any other kind above Enter
    // would show up as a minus.
    for (const auto& s : only(log, "mouse"))
        if (s.type >= MouseEv::Enter) seen.push_back(s.who + (s.type == MouseEv::Enter ? "+" : "-"));
    EXPECT_EQ(seen, (std::vector<std::string>{"inner+", "inner-", "middle+", "middle-"}));
    const auto all = only(log, "mouse");
    // The exit from inner comes in inner's frame.
    for (const auto& s : all)
        if (s.who == "inner" && s.type == MouseEv::Exit) {
            EXPECT_EQ(s.x, 210 - 125);
            EXPECT_EQ(s.y, 130 - 67);
        }
}

TEST_F(GuiTest, KeysReachTheFocusOwnerAndBubbleUntilConsumed) {
    std::vector<Seen> log;
    Nest n;
    {
        n = buildNest(*this, log);
        // Taken after buildNest, which holds the lock for itself and releases it on return.
        AppLock lock;
        // Middle swaps its Recorder for one that consumes keys. removeAll takes inner out, so
        // inner is added again before it asks for the focus.
        n.middle->removeAll();
        n.middle->listeners()->clear();
        n.middle->addListener(makeRef<Recorder>("middle", &log, true));
        n.middle->add(n.inner);
        n.frame->addListener(makeRef<Recorder>("frame", &log));
        n.inner->requestFocus();
        EXPECT_TRUE(n.inner->hasFocus());
    }
    ui->type("a");
    auto keys = only(log, "key");
    // pressed and released: inner, then middle, which consumes.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].who, "inner");
    EXPECT_EQ(keys[0].ch, 'a');
    EXPECT_EQ(keys[0].code, KeyCode::None);
    EXPECT_EQ(keys[1].who, "middle");
    EXPECT_EQ(keys[2].who, "inner");
    EXPECT_EQ(keys[2].type, KeyEv::Released);

    // With the focus on outer, the key bubbles past middle up to the window.
    log.clear();
    {
        AppLock lock;
        n.outer->requestFocus();
    }
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    keys = only(log, "key");
    // Press and release at outer and frame make four. A key travels upwards from the focus owner,
    // so middle, a child of outer, is not asked.
    ASSERT_EQ(keys.size(), 4u);
    EXPECT_EQ(keys[0].who, "outer");
    EXPECT_EQ(keys[0].code, KeyCode::Escape);
    EXPECT_EQ(keys[0].ch, 0);
    EXPECT_EQ(keys[1].who, "frame");
}

TEST_F(GuiTest, FocusChangeTellsBothComponents) {
    std::vector<Seen> log;
    Nest n = buildNest(*this, log);
    {
        AppLock lock;
        n.inner->requestFocus();
        n.outer->requestFocus();
        n.outer->requestFocus();  // no change: no events
    }
    // The log is read without a wait, so the test relies on focus events being delivered within
    // requestFocus.
    const auto focus = only(log, "focus");
    ASSERT_EQ(focus.size(), 3u);
    EXPECT_EQ(focus[0].who, "inner");
    EXPECT_EQ(focus[0].type, FocusEv::Gained);
    // The old owner hears of its loss before the new one hears of its gain.
    EXPECT_EQ(focus[1].who, "inner");
    EXPECT_EQ(focus[1].type, FocusEv::Lost);
    EXPECT_EQ(focus[2].who, "outer");
    EXPECT_EQ(focus[2].type, FocusEv::Gained);
}

TEST_F(GuiTest, RemovingTheFocusedSubtreeDropsTheFocus) {
    std::vector<Seen> log;
    Nest n = buildNest(*this, log);
    AppLock lock;
    n.inner->requestFocus();
    // The component removed is middle, not the focus owner inside it, so the loss has to reach
    // down the subtree.
    n.outer->remove(n.middle);
    EXPECT_FALSE(n.inner->hasFocus());
    EXPECT_EQ(n.frame->focusOwner(), nullptr);
}

TEST_F(GuiTest, SameListenerAddedTwiceHearsOnce) {
    std::vector<Seen> log;
    Ref<EventListener> rec = makeRef<Recorder>("c", &log);
    // This component belongs to no window; listeners and the enable event work without one.
    Ref<Comp> c = Comp::create();
    c->addListener(rec);
    c->addListener(rec);
    EXPECT_EQ(c->listeners()->size(), 1u);
    c->setEnabled(false);
    EXPECT_EQ(only(log, "enable").size(), 1u);
    EXPECT_EQ(log[0].type, 0u);
    c->removeListener(rec);
    c->setEnabled(true);
    // Still one entry: the removed listener did not hear the second change.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(GuiTest, PostedMouseEventsAreHitTestedInTheFrame) {
    // As the power-off watcher does: another thread posts move, press and release.
    std::vector<Seen> log;
    Nest n = buildNest(*this, log);
    Ref<Thd> t = Thd::spawn("poster", 8, Thd::kDefaultStack, FnExec::create([&] {
        AppLock lock;
        // Posted to the frame directly, in the frame's coordinates, without passing through the
        // display.
        for (u32 kind : {MouseEv::Move, MouseEv::Press, MouseEv::Release})
            n.frame->post(MouseEv::create(kind, 128, 71, 0, 0, 0, 0));
    }));
    ASSERT_TRUE(t);
    // The join makes sure that the events are posted and waitIdle that they are handled; waiting
    // alone could end before the thread had posted.
    t->join();
    ui->waitIdle();
    std::vector<u32> innerKinds;  // posted events do not move the pointer: no enter
    for (const auto& s : only(log, "mouse"))
        if (s.who == "inner") innerKinds.push_back(s.type);
    EXPECT_EQ(innerKinds, (std::vector<u32>{MouseEv::Move, MouseEv::Press, MouseEv::Release}));
}
