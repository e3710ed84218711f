// The shared widgets: group panel, action timer and image check button.
#include "UiTestKit.h"

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/WidgetEv.h"
#include "ui/widgets/ActionTimer.h"
#include "ui/widgets/GroupPanel.h"
#include "ui/widgets/ImageCheckButton.h"
#include "ui/widgets/UiFonts.h"

namespace {

using uitest::UiTest;

class WidgetsTest : public UiTest {};

TEST_F(WidgetsTest, GroupPanelHasATitleAndATableOfRowsAfterAnEmptyFirstRow) {
    AppLock lock;
    // Four rows give a table of five, since row 0 is left empty. The last two arguments are the
    // inset, read back below as the left inset of 5, and a gap of 3.
    Ref<GroupPanel> p = GroupPanel::create(str("Details"), 4, 200, 0x06274E, 0xFFFFFF, 0x111111, 0x222222, 5, 3);
    const Ref<Container>& box = p->component();
    EXPECT_EQ(box->background(), 0xFFFFFFu);
    EXPECT_EQ(box->insets().left, 5);
    // Title, table and filler, in the order in which create adds them. The checks below rely on
    // these positions.
    ASSERT_EQ(box->childCount(), 3u);
    Ref<Label> title = refCast<Label>(box->child(0));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text()->str(), "Details");
    // Fonts are compared by object identity, so UiFonts::bold() has to return the same font object
    // here as it did when the panel was built.
    EXPECT_EQ(title->font().get(), UiFonts::bold().get());
    EXPECT_EQ(box->child(1).get(), p->table().get());
    EXPECT_EQ(box->child(2)->preferredSize().w, 200);  // the minimum width
    EXPECT_EQ(p->table()->rows(), 5u);
    EXPECT_FALSE(refCast<Label>(p->table()->cell(0, 0)));  // row 0 holds the table's empty cells
    EXPECT_FALSE(refCast<Label>(p->table()->cell(1, 0)));
    for (u32 row = 0; row < 4; ++row) {
        Ref<Label> label = refCast<Label>(p->table()->cell(0, row + 1));
        Ref<Label> value = refCast<Label>(p->table()->cell(1, row + 1));
        ASSERT_TRUE(label && value);
        EXPECT_EQ(label->colour(), 0x111111u);
        EXPECT_EQ(value->colour(), 0x222222u);
        EXPECT_EQ(value->textAlign(), 2u);  // option 1: right-aligned
        EXPECT_EQ(value->margins().left, 4);
        EXPECT_EQ(value->margins().right, 4);
    }
}

TEST_F(WidgetsTest, GroupPanelSettersChangeOnlyExistingRows) {
    AppLock lock;
    // Two rows, so 0 and 1 are valid and 2 is the first index past the end. The gap of 0 takes the
    // path that leaves the table's gaps alone.
    Ref<GroupPanel> p = GroupPanel::create(str("T"), 2, 10, 0, 0xFFFFFF, 0, 0, 0, 0);
    p->setLabel(1, str("Size"));
    p->setValue(1, str("512 MB"));
    p->setValue(2, str("ignored"));
    p->setLabel(7, str("ignored"));
    p->setValueOption(1, 0);
    p->setValueOption(5, 0);
    p->setTitle(str("Partition"));
    // Panel row 1 sits in table row 2, one below because of the empty first row.
    EXPECT_EQ(refCast<Label>(p->table()->cell(0, 2))->text()->str(), "Size");
    EXPECT_EQ(refCast<Label>(p->table()->cell(1, 2))->text()->str(), "512 MB");
    // Option 0 gives alignment 1, while the option 1 that create sets gives 2, so this shows that
    // the setter took effect.
    EXPECT_EQ(refCast<Label>(p->table()->cell(1, 2))->textAlign(), 1u);
    EXPECT_EQ(refCast<Label>(p->table()->cell(1, 1))->text()->str(), "");
    EXPECT_EQ(refCast<Label>(p->component()->child(0))->text()->str(), "Partition");
    // Still 2 + 1 rows: the calls for rows 2, 5 and 7 neither fail nor enlarge the table.
    EXPECT_EQ(p->table()->rows(), 3u);
}

class CountingAction : public TimerAction {
public:
    void tick() override { ++ticks; }
    int ticks = 0;
};

TEST_F(WidgetsTest, ActionTimerRunsItsActionOnEveryTickWhileStarted) {
    Ref<CountingAction> action = makeRef<CountingAction>();
    // Declared outside the locked blocks so that it lives to the end of the test. The lock is
    // released before each advance of the clock.
    Ref<ActionTimer> timer;
    {
        AppLock lock;
        timer = ActionTimer::create(1000, action);
    }
    ui->advance(3000);
    EXPECT_EQ(action->ticks, 0);  // created stopped
    {
        AppLock lock;
        timer->start();
    }
    // 999 + 1 ms completes the first period of 1000, which gives one tick; the 3000 ms after that
    // add three more, hence 4.
    ui->advance(999);
    EXPECT_EQ(action->ticks, 0);
    ui->advance(1);
    EXPECT_EQ(action->ticks, 1);
    ui->advance(3000);
    EXPECT_EQ(action->ticks, 4);
    {
        AppLock lock;
        timer->stop();
    }
    ui->advance(5000);
    EXPECT_EQ(action->ticks, 4);
}

// Makes a plain 8 by 8 image. The top byte is forced to 0xFF whatever colour is passed, and each
// call returns a new object, so tests can tell faces apart by pointer.
Ref<Image> swatch(u32 colour) {
    Ref<Image> img = Image::create(8, 8);
    for (s32 y = 0; y < 8; ++y)
        for (s32 x = 0; x < 8; ++x) img->setPixel(x, y, 0xFF000000 | colour);
    return img;
}

Ref<TextLines> linesOf(std::initializer_list<const char*> texts) {
    Ref<TextLines> v = TextLines::create();
    for (const char* t : texts) v->add(str(t));
    return v;
}

// Holds a button with three distinguishable faces and a log of the events it sent. The disabled
// face has four lines and the other two have three, so lines left over from an earlier face would
// show up in lines().
struct CheckFixture {
    Ref<Image> off = swatch(0x800000), on = swatch(0x008000), grey = swatch(0x808080);
    Ref<ImageCheckButton> button;
    // The source is a raw pointer kept for comparison; it does not keep the sender alive.
    std::vector<std::pair<bool, Object*>> events;  // (checked, source)

    void build(bool checked, bool interactive = true) {
        button = ImageCheckButton::create(checked, off, linesOf({"Off", "copies every sector", "slow"}), on,
                                          linesOf({"On", "copies used areas", "fast"}), grey,
                                          linesOf({"Unavailable", "no file system", "is known", "here"}),
                                          interactive);
        // The lambda captures this, so the fixture must stay where it is, and alive, for as long
        // as the button can send events. It is registered after create, so the log holds later
        // changes and not the initial state.
        button->checkListeners()->add(FnListener::create([this](const Ref<Event>& e) {
            if (Ref<CheckButtonEv> c = CheckButtonEv::cast(e)) events.emplace_back(c->checked(), c->source().get());
        }));
    }
    // Reads the texts back from the labels in the column rather than from the lists passed in, so
    // it reflects what the last look update built.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (size_t i = 0; i < button->textColumn()->childCount(); ++i)
            out.push_back(button->textColumn()->child(i)->text()->str());
        return out;
    }
    // The label belongs to the look now shown. A state change replaces the labels, so fetch it
    // again afterwards.
    Ref<Label> line(size_t i) const { return refCast<Label>(button->textColumn()->child(i)); }
};

TEST_F(WidgetsTest, ImageCheckButtonShowsTheFaceOfItsStateAndReportsOnlyChanges) {
    AppLock lock;
    CheckFixture f;
    f.build(false);
    EXPECT_EQ(f.button->picture()->image().get(), f.off.get());
    EXPECT_EQ(f.lines(), (std::vector<std::string>{"Off", "copies every sector", "slow"}));
    EXPECT_EQ(f.line(0)->font().get(), UiFonts::bold().get());
    EXPECT_EQ(f.line(1)->font().get(), UiFonts::normal().get());
    EXPECT_EQ(f.line(2)->font().get(), UiFonts::normal().get());
    EXPECT_EQ(f.line(0)->colour(), ImageCheckButton::kText);

    // The button is already unchecked, so setChecked returns before it touches the look or the
    // listeners.
    f.button->setChecked(false);
    EXPECT_TRUE(f.events.empty());
    f.button->setChecked(true);
    ASSERT_EQ(f.events.size(), 1u);
    EXPECT_TRUE(f.events[0].first);  // kind 0: now checked
    EXPECT_EQ(f.events[0].second, f.button.get());
    EXPECT_EQ(f.button->picture()->image().get(), f.on.get());
    EXPECT_EQ(f.lines()[0], "On");
    f.button->setChecked(true);
    EXPECT_EQ(f.events.size(), 1u);
    f.button->setChecked(false);
    ASSERT_EQ(f.events.size(), 2u);
    EXPECT_FALSE(f.events[1].first);  // kind 1: now unchecked
}

TEST_F(WidgetsTest, DisabledImageCheckButtonShowsTheDisabledFaceAndIgnoresInput) {
    CheckFixture f;
    {
        AppLock lock;
        // Starts checked, so the test can show that the disabled face wins over the checked one
        // and that the checked one returns on enabling.
        f.build(true);
        main->content()->setLayout(VLayout::create());
        main->content()->add(f.button);
        f.button->setAlignment(1);
        f.button->setEnabled(false);
    }
    ui->waitIdle();
    {
        AppLock lock;
        EXPECT_EQ(f.button->picture()->image().get(), f.grey.get());
        EXPECT_EQ(f.lines(), (std::vector<std::string>{"Unavailable", "no file system", "is known", "here"}));
        for (size_t i = 0; i < 4; ++i) EXPECT_EQ(f.line(i)->colour(), ImageCheckButton::kDisabledText);
        // Asks for the focus so that the Select press below is meant for this button and is
        // refused because it is disabled, not because it went elsewhere.
        f.button->requestFocus();
    }
    ASSERT_TRUE(ui->click(f.button));
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    {
        AppLock lock;
        EXPECT_TRUE(f.button->isChecked());
        EXPECT_TRUE(f.events.empty());
        // The new look is read on the next line without waiting for idle, so the enable event has
        // to reach the button before setEnabled returns.
        f.button->setEnabled(true);
        EXPECT_EQ(f.button->picture()->image().get(), f.on.get());
        EXPECT_EQ(f.lines()[0], "On");
    }
}

TEST_F(WidgetsTest, InteractiveImageCheckButtonTogglesOnClickAndSelect) {
    CheckFixture f;
    {
        AppLock lock;
        f.build(false);
        main->content()->setLayout(VLayout::create());
        main->content()->add(f.button);
        f.button->setAlignment(1);
    }
    ui->waitIdle();
    ASSERT_TRUE(ui->click(f.button->textColumn()));  // a press on the text counts too
    {
        AppLock lock;
        EXPECT_TRUE(f.button->isChecked());
        EXPECT_TRUE(f.button->hasFocus());
        EXPECT_EQ(f.line(0)->colour(), ImageCheckButton::kFocusText);
    }
    // The click checked the button and Select unchecks it again; Enter changes nothing. That makes
    // two events and an unchecked end state.
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    ASSERT_TRUE(ui->pressCode(KeyCode::Enter));  // no other key toggles
    {
        AppLock lock;
        EXPECT_FALSE(f.button->isChecked());
        ASSERT_EQ(f.events.size(), 2u);
    }
}

TEST_F(WidgetsTest, PassiveImageCheckButtonIgnoresTheMouse) {
    CheckFixture f;
    {
        AppLock lock;
        // The second false makes the button passive: handleEvent returns before it looks at the
        // event.
        f.build(false, false);
        main->content()->setLayout(VLayout::create());
        main->content()->add(f.button);
        f.button->setAlignment(1);
    }
    ui->waitIdle();
    ASSERT_TRUE(ui->click(f.button));
    AppLock lock;
    EXPECT_FALSE(f.button->isChecked());
    EXPECT_TRUE(f.events.empty());
}

Ref<TextLines> textsOf(std::initializer_list<TextId> ids) {
    Ref<TextLines> v = TextLines::create();
    for (TextId id : ids) v->add(uiText(id));
    return v;
}

// The used-blocks button of the options page in its four looks: unchecked, checked,
// checked with the focus, disabled.
TEST_F(WidgetsTest, ImageCheckButtonScreenMatchesTheReference) {
    // Filled under the first lock and used again in the second block, so it lives outside both.
    std::vector<Ref<ImageCheckButton>> buttons;
    {
        AppLock lock;
        const ResourceSet& r = Resources::get();
        ASSERT_TRUE(r.usedBlocksOn && r.usedBlocksOff && r.usedBlocksDisabled);
        Ref<Container> panel = Container::create(1, 0x6890C0);  // a page-like blue: the focus colour is white
        panel->setLayout(VLayout::create(10));
        panel->setInsets(10);
        for (int i = 0; i < 4; ++i) {
            // The same list serves as the unchecked and the disabled lines, so the fourth button
            // shows the "off" texts although it is checked.
            Ref<TextLines> off = textsOf({TXT_USED_BLOCKS_OFF_1, TXT_USED_BLOCKS_OFF_2, TXT_USED_BLOCKS_OFF_3});
            Ref<ImageCheckButton> b = ImageCheckButton::create(
                i > 0, r.usedBlocksOff, off, r.usedBlocksOn,
                textsOf({TXT_USED_BLOCKS_ON_1, TXT_USED_BLOCKS_ON_2, TXT_USED_BLOCKS_ON_3}), r.usedBlocksDisabled, off,
                true);
            b->setAlignment(1);
            panel->add(b);
            buttons.push_back(b);
        }
        main->content()->setLayout(VLayout::create());
        main->content()->setInsets(20);
        panel->setAlignment(1);
        main->content()->add(panel);
        buttons[3]->setEnabled(false);
    }
    ui->waitIdle();
    {
        AppLock lock;
        buttons[2]->requestFocus();
    }
    compareScreen("image-check-button.png");
}

}  // namespace
