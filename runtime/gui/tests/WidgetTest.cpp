// Behaviour of the widget set through real input: clicks and keys go through the
// toolkit's hit-testing and focus routing as they would from a mouse and keyboard.
#include "GuiTestKit.h"

#include <memory>

#include "runtime/gui/Button.h"
#include "runtime/gui/CheckButton.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/InputFld.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Link.h"
#include "runtime/gui/MultiTextLabel.h"
#include "runtime/gui/ProgressBar.h"
#include "runtime/gui/ScrollView.h"
#include "runtime/gui/TextList.h"

namespace {

// Events of the widget set as short words, in order of arrival.
struct WidgetLog {
    // Words pile up until take is called, so a test compares what came since its last take.
    std::vector<std::string> seen;
    // The listener keeps a pointer to this log, so the log must not move or go away while a widget
    // can still send to it.
    Ref<EventListener> listener() {
        return FnListener::create([this](const Ref<Event>& e) {
            // The first cast that succeeds gives the word and the rest are skipped. An event of a
            // kind not listed leaves no word, which keeps plain mouse and key events out of the
            // expected lists. A list event gives its row but not whether the row was selected or
            // deselected: both read "sel 2".
            if (Ref<CheckButtonEv> c = CheckButtonEv::cast(e)) seen.push_back(c->checked() ? "checked" : "unchecked");
            else if (Ref<RadioButtonEv> r = RadioButtonEv::cast(e))
                seen.push_back(std::string(r->selected() ? "selected " : "deselected ") +
                               std::string(sv(refCast<TextRadioButton>(r->source())->text())));
            else if (Ref<ListFldEv> l = ListFldEv::cast(e))
                seen.push_back((l->type() == ListFldEv::SelectionChanged ? "sel " : "cursor ") + std::to_string(l->row()));
            else if (InputFldEv::cast(e)) seen.push_back("text");
            else if (Ref<ActionEv> a = ActionEv::cast(e)) seen.push_back("action " + std::string(sv(a->cmd())));
            else if (Ref<ButtonEv> b = ButtonEv::cast(e)) seen.push_back("button " + std::to_string(b->type()));
        });
    }
    // Hands over the words and leaves the log empty in one step.
    std::vector<std::string> take() { return std::exchange(seen, {}); }
};

using Strings = std::vector<std::string>;

class WidgetTest : public GuiTest {
protected:
    // A shown window holding the components one below the other.
    Ref<Frame> show(std::initializer_list<Ref<Comp>> comps) {
        AppLock lock;
        Ref<Frame> f = Frame::create(str("Widgets"), 1);
        f->setBounds({0, 0, 400, 300});
        Ref<Container> c = Container::create(1, 0xE0E8F0);
        c->setLayout(VLayout::create(4));
        c->setInsets(8);
        for (const auto& comp : comps) {
            // Alignment 1 keeps a component at its preferred width at the left edge; without it
            // the column would stretch it across the window.
            comp->setAlignment(1);
            c->add(comp);
        }
        f->setContent(c);
        f->show();
        return f;
    }
    // The centre of row i of a list, in screen coordinates.
    Point rowCentre(const Ref<TextList>& l, s32 i) {
        // The lock ends with this function, so the caller clicks without holding it. x is a fixed
        // 20 pixels in from the left, which is enough because a row is picked by its height. The y
        // value skips the top inset and i whole rows, then goes half a row further.
        AppLock lock;
        const Rect b = l->screenBounds();
        return {b.x + 20, b.y + l->insets().top + i * l->rowHeight() + l->rowHeight() / 2};
    }
    void clickRow(const Ref<TextList>& l, s32 i) {
        const Point p = rowCentre(l, i);
        ui->clickAt(p.x, p.y);
    }
    std::vector<u32> selected(const Ref<TextList>& l) {
        AppLock lock;
        return l->selectedRows();
    }
    WidgetLog log;
};

// Rows count from 0 while the texts count from 1, so the disabled rows 1 and 3 are "#2 disk two"
// and "#4 disk four".
Ref<TextList> fiveRows(bool multiple) {
    Ref<TextList> l = TextList::create();
    for (const char* t : {"#1 disk one", "#2 disk two", "#3 disk three", "#4 disk four", "#5 disk five"})
        l->addRow(str(t));
    l->setRowEnabled(1, false);
    l->setRowEnabled(3, false);
    l->setMultiple(multiple);
    return l;
}

TEST_F(WidgetTest, TextListMultipleSelectionSkipsDisabledRows) {
    Ref<TextList> list = fiveRows(true);
    list->addListener(log.listener());
    Ref<Frame> f = show({list});
    clickRow(list, 0);
    clickRow(list, 1);  // disabled: nothing
    clickRow(list, 2);
    clickRow(list, 4);
    // In multiple mode a click adds its row to the selection and keeps the earlier ones. The click
    // on disabled row 1 leaves no event either.
    EXPECT_EQ(selected(list), (std::vector<u32>{0, 2, 4}));
    EXPECT_EQ(log.take(), (Strings{"sel 0", "sel 2", "sel 4"}));
    clickRow(list, 2);  // a second click deselects in multiple mode
    EXPECT_EQ(selected(list), (std::vector<u32>{0, 4}));
    EXPECT_EQ(log.take(), (Strings{"sel 2"}));

    // The cursor stays on row 2: Down moves it over the disabled row 3 to row 4 and
    // Select deselects that; Up goes back to row 2 and Select selects it again.
    ASSERT_TRUE(ui->pressCode(KeyCode::Down));
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    ASSERT_TRUE(ui->pressCode(KeyCode::Up));
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    ASSERT_TRUE(ui->pressCode(KeyCode::Up));  // over row 1 to row 0
    // Here moving the cursor and selecting are separate: the arrows give "cursor" words and Select
    // gives "sel" words. The selection goes from 0, 4 to 0 and then to 0, 2.
    EXPECT_EQ(log.take(), (Strings{"cursor 4", "sel 4", "cursor 2", "sel 2", "cursor 0"}));
    EXPECT_EQ(selected(list), (std::vector<u32>{0, 2}));
    {
        AppLock lock;
        EXPECT_EQ(list->cursor(), 0);
        // Disabling a selected row deselects it; the program's changes send nothing.
        list->setRowEnabled(2, false);
        // A disabled row cannot be selected by the program either, and the refusal leaves the
        // selection as it was.
        EXPECT_FALSE(list->select(3));
        EXPECT_EQ(list->selectedRows(), (std::vector<u32>{0}));
        EXPECT_TRUE(list->select(4));
        EXPECT_TRUE(list->select(0));  // selected again: now the newest
        EXPECT_EQ(list->selectedRows(), (std::vector<u32>{0, 4}));
        // selectedRows is sorted by row, while selectionOrder runs from oldest to newest.
        // Selecting 0 again moved it behind 4, and selectedRow gives the newest.
        EXPECT_EQ(list->selectionOrder(), (std::vector<u32>{4, 0}));
        EXPECT_EQ(list->selectedRow(), 0);
        // Rows inserted above move the selection with them.
        list->insertRow(1, str("#1b new row"));
        // Row 4 has become row 5, while row 0 lies above the new row and stays. The order of
        // selection is kept.
        EXPECT_EQ(list->selectionOrder(), (std::vector<u32>{5, 0}));
        EXPECT_TRUE(list->removeRow(1));
        // Back to single selection: only the row selected last stays.
        list->setMultiple(false);
        // After the removal the order is 4, 0 again, so row 0 is the one that survives.
        EXPECT_EQ(list->selectedRows(), (std::vector<u32>{0}));
        EXPECT_EQ(list->selectedRow(), 0);
    }
    EXPECT_TRUE(log.take().empty());
}

TEST_F(WidgetTest, TextListSingleSelectionFollowsKeysAndRowChanges) {
    Ref<TextList> list = fiveRows(false);
    list->addListener(log.listener());
    Ref<Frame> f = show({list});
    clickRow(list, 2);
    clickRow(list, 2);  // the same row again: no change
    ASSERT_TRUE(ui->pressCode(KeyCode::Down));  // over disabled row 3
    ASSERT_TRUE(ui->pressCode(KeyCode::Down));  // at the end: stays
    ASSERT_TRUE(ui->pressCode(KeyCode::Home));
    // The five words match the five inputs one for one. An input that changes the selection gives
    // "sel"; the repeated click and the Down at the end change nothing and give "cursor" with the
    // row they stay on.
    EXPECT_EQ(log.take(), (Strings{"sel 2", "cursor 2", "sel 4", "cursor 4", "sel 0"}));
    AppLock lock;
    EXPECT_EQ(list->selectedRows(), (std::vector<u32>{0}));
    // Rows inserted or removed above keep the selection on its row.
    list->insertRow(0, str("#0 new"));
    EXPECT_EQ(list->selectedRow(), 1);
    EXPECT_EQ(list->rowText(1)->str(), "#1 disk one");
    EXPECT_TRUE(list->removeRow(0));
    // Five rows are left at this point, so index 9 is out of range and is refused.
    EXPECT_FALSE(list->removeRow(9));
    EXPECT_EQ(list->selectedRow(), 0);
    EXPECT_TRUE(list->removeRow(0));
    // Removing the selected row leaves none selected, given as -1; the selection does not pass to
    // a neighbour.
    EXPECT_EQ(list->selectedRow(), -1);
    EXPECT_EQ(list->rowCount(), 4u);
    // The enabled state moves with its row: disabled row 1 is now row 0.
    EXPECT_FALSE(list->isRowEnabled(0));  // the old row 1
    list->removeAll();
    EXPECT_EQ(list->rowCount(), 0u);
    EXPECT_TRUE(list->selectedRows().empty());
}

TEST_F(WidgetTest, TextListInAScrollViewKeepsTheCursorInSight) {
    Ref<TextList> list = TextList::create();
    for (int i = 0; i < 30; ++i) list->addRow(str("row " + std::to_string(i)));
    Ref<ScrollView> scroll = ScrollView::create(View::create(list));
    scroll->setPreferredSize({200, 80});
    Ref<Frame> f = show({scroll});
    clickRow(list, 0);
    ASSERT_TRUE(ui->pressCode(KeyCode::End));
    {
        AppLock lock;
        EXPECT_EQ(list->selectedRow(), 29);
        const s32 rowBottom = list->insets().top + 30 * list->rowHeight();
        // The view scrolls just far enough for the last row to end at its lower edge, with two
        // pixels of its height not available to the list. With no top inset, rows 16 high and a
        // view of 80, that would be 480 - 78 = 402.
        EXPECT_EQ(scroll->offset(), rowBottom - (scroll->bounds().h - 2));
    }
    ASSERT_TRUE(ui->pressCode(KeyCode::Home));
    AppLock lock;
    // Row 0 begins below the top inset, yet the view goes back to the very start.
    EXPECT_EQ(scroll->offset(), 0);
}

// Only digits, as a number field takes them.
class DigitsOnly : public InputFldFilter {
public:
    // The value returned is the character to insert, and 0 drops the typed one.
    u8 accept(u8 ch) override { return ch >= '0' && ch <= '9' ? ch : 0; }
};

TEST_F(WidgetTest, InputFieldWithDigitFilterAndEditingKeys) {
    Ref<InputFld> field = InputFld::create(100, 6);
    field->setFilter(makeRef<DigitsOnly>());
    field->addListener(log.listener());
    Ref<Frame> f = show({field});
    // The click gives the field the focus, without which the typed characters would not reach it.
    ASSERT_TRUE(ui->click(field));
    ASSERT_TRUE(ui->type("12a-3 4"));
    // Text and caret are read under one lock, so both belong to the same moment.
    auto state = [&] {
        AppLock lock;
        return field->text()->str() + "|" + std::to_string(field->caret());
    };
    EXPECT_EQ(state(), "1234|4");
    EXPECT_EQ(log.take().size(), 4u);  // one change per accepted character

    struct Step {
        u32 code;
        const char* expect;  // text "|" caret
    };
    // The caret starts behind the 4. Two steps left put it behind the 2, which Backspace removes;
    // Delete then removes the 3 to its right. At either end the keys have nothing to remove or
    // pass, so text and caret stay.
    const Step steps[] = {
        {KeyCode::Left, "1234|3"},      {KeyCode::Left, "1234|2"},   {KeyCode::Backspace, "134|1"},
        {KeyCode::Delete, "14|1"},      {KeyCode::Home, "14|0"},     {KeyCode::Backspace, "14|0"},
        {KeyCode::End, "14|2"},         {KeyCode::Delete, "14|2"},   {KeyCode::Right, "14|2"},
    };
    for (const Step& s : steps) {
        ASSERT_TRUE(ui->pressCode(s.code));
        EXPECT_EQ(state(), s.expect) << "key " << s.code;
    }
    EXPECT_EQ(log.take(), (Strings{"text", "text"}));  // only the two real removals

    // The maximum of six characters holds for typing; setText cuts too and reports.
    ASSERT_TRUE(ui->type("56789"));
    // Two characters were left, so 5, 6, 7 and 8 fit and the 9 is dropped.
    EXPECT_EQ(state(), "145678|6");
    {
        AppLock lock;
        field->setText(str("98765432"));
        EXPECT_EQ(field->text()->str(), "987654");
        field->setText(str("987654"));  // the same text: no report
    }
    // Throws away the reports of the typing and of setText, so that the last check counts from
    // here.
    log.take();
    {
        AppLock lock;
        field->setText(str("1"));
        field->setEnabled(false);
    }
    // True although the disabled field takes nothing, so this result does not tell whether a key
    // was used.
    ASSERT_TRUE(ui->type("2"));
    // The caret was at 6 in the longer text and now stands at the end of the single character.
    EXPECT_EQ(state(), "1|1");
    EXPECT_EQ(log.take(), (Strings{"text"}));
}

TEST_F(WidgetTest, RadioGroupsKeepOneSelectedEach) {
    Ref<RadioGroup> modes = RadioGroup::create(), other = RadioGroup::create();
    Ref<TextRadioButton> keep = TextRadioButton::create(str("Keep sizes"), modes);
    Ref<TextRadioButton> autom = TextRadioButton::create(str("Automatic"), modes);
    Ref<TextRadioButton> hand = TextRadioButton::create(str("By hand"), modes);
    Ref<TextRadioButton> lone = TextRadioButton::create(str("Other group"), other);
    for (const auto& b : {keep, autom, hand, lone}) b->addListener(log.listener());
    auto name = [](const Ref<TextRadioButton>& b) { return std::string(sv(b->text())); };
    Ref<Frame> f = show({keep, autom, hand, lone});
    {
        AppLock lock;
        autom->setSelected(true);
        lone->setSelected(true);
    }
    // Drops the events of the program's own selections, leaving the log to the clicks.
    log.take();
    ASSERT_TRUE(ui->click(hand));
    ASSERT_TRUE(ui->click(hand));  // already selected: nothing
    {
        AppLock lock;
        EXPECT_EQ(modes->selected(), hand);
        // Buttons are numbered in the order they were created with the group: keep 0, autom 1,
        // hand 2.
        EXPECT_EQ(modes->selectedIndex(), 2);
        EXPECT_FALSE(autom->isSelected());
        EXPECT_TRUE(lone->isSelected());  // another group is left alone
    }
    // The old button reports first and the new one second, and the second click adds nothing.
    EXPECT_EQ(log.take(), (Strings{"deselected Automatic", "selected By hand"}));
    // The keyboard: Select on the focused button.
    ASSERT_TRUE(ui->click(keep));
    {
        AppLock lock;
        EXPECT_EQ(modes->selected(), keep);
        EXPECT_EQ(name(modes->selected()), "Keep sizes");
        // Deselecting by program leaves none selected.
        keep->setSelected(false);
        EXPECT_EQ(modes->selectedIndex(), -1);
        // Focus alone does not select; the Select key pressed next does.
        autom->requestFocus();
    }
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    AppLock lock;
    EXPECT_EQ(modes->selected(), autom);
}

TEST_F(WidgetTest, CheckButtonsSendEventsOnlyOnChange) {
    Ref<TextCheckButton> box = TextCheckButton::create(str("Verify after copy"));
    // This button starts out checked, and a check button can hold any component as its content,
    // here a link.
    Ref<CheckButton> custom = CheckButton::create(Link::create(str("content"), str("c")), true);
    box->checkListeners()->add(log.listener());
    custom->checkListeners()->add(log.listener());
    Ref<Frame> f = show({box, custom});
    ASSERT_TRUE(ui->click(box));
    ASSERT_TRUE(ui->click(box));
    // The clicks left the focus on the box, so the key toggles it a third time.
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    EXPECT_EQ(log.take(), (Strings{"checked", "unchecked", "checked"}));
    {
        AppLock lock;
        EXPECT_TRUE(box->isChecked());
        box->setChecked(true);  // no change, no event
        box->setChecked(false);
        // The calls go through the interface type to check that they act on the same state and
        // send the same events.
        CheckButtonInt& asInterface = *custom;
        asInterface.setChecked(true);
        asInterface.setChecked(false);
        box->setEnabled(false);
    }
    // One word comes from each button: the box goes from checked to unchecked, and for custom
    // setting true changes nothing while setting false does.
    EXPECT_EQ(log.take(), (Strings{"unchecked", "unchecked"}));
    // The click itself still succeeds; the box just does not react to it.
    ASSERT_TRUE(ui->click(box));  // disabled: ignored
    ASSERT_TRUE(ui->pressCode(KeyCode::Select));
    EXPECT_TRUE(log.take().empty());
    AppLock lock;
    EXPECT_FALSE(box->isChecked());
}

TEST_F(WidgetTest, ProgressBarFillsInProportion) {
    Ref<ProgressBar> bar = ProgressBar::create(20, {3, 8}, {4, 4}, 1);
    // 208 less an inset of 4 on either side leaves 200 pixels to fill, so one unit of the value is
    // 2 pixels wide.
    bar->setPreferredSize({208, 20});
    Ref<Frame> f = show({bar});
    struct Case {
        s64 value;
        s32 filled;
    };
    // Values beyond either end are clamped: 150 fills as much as 100 does, and -5 as little as 0.
    for (const Case c : {Case{0, 0}, Case{50, 100}, Case{100, 200}, Case{150, 200}, Case{-5, 0}}) {
        Rect b;
        {
            AppLock lock;
            bar->setValue(c.value);
            EXPECT_EQ(bar->filledWidth(), c.filled) << c.value;
            b = bar->screenBounds();
        }
        // On screen: the first block is filled from the inset on exactly when the bar
        // is not empty, and the last column inside the fill is filled.
        const u32 fill = ProgressBar::kFill;
        EXPECT_EQ(ui->pixel(b.x + 4, b.y + 10) == fill, c.filled > 0) << c.value;
        if (c.filled > 0) {
            // Blocks are 8 wide with gaps of 3, so the pattern repeats every 11 pixels. For 100
            // filled pixels the last column is 99, and 99 % 11 = 0 lies in a block; for 200 it is
            // 199 % 11 = 1, in a block too.
            EXPECT_EQ(ui->pixel(b.x + 4 + c.filled - 1, b.y + 10) == fill, (c.filled - 1) % 11 < 8);
        }
        // At 100 the next column would still belong to a block, as 100 % 11 = 1. This shows that
        // the fill is cut off within a block and not rounded up to a whole one.
        EXPECT_NE(ui->pixel(b.x + 4 + c.filled, b.y + 10), fill) << c.value;
    }
}

// Ink extents of each text line of a multi-line label as drawn on screen.
struct LineInk {
    // The start values lie outside any line, so the first ink pixel found replaces both. A line
    // without ink keeps left greater than right.
    s32 left = 1 << 20, right = -1;
};

TEST_F(WidgetTest, MultiLineLabelAlignments) {
    const std::vector<Ref<String>> lines = {str("one two three"), str("a much longer second line"), str("last line")};
    const s32 width = 220;
    struct Case {
        u32 align;
        std::vector<LineInk> ink;
        s32 widthOf[3];
    };
    Case cases[] = {{MultiTextLabel::Left, {}, {}},
                    {MultiTextLabel::Right, {}, {}},
                    {MultiTextLabel::Centre, {}, {}},
                    {MultiTextLabel::Justified, {}, {}}};
    s32 lineH = 0;
    // The same three lines are shown in one window after another, once for each alignment, and the
    // ink is measured before the window closes. The comparisons wait until all four are known.
    for (Case& c : cases) {
        Ref<MultiTextLabel> label = MultiTextLabel::create(lines, nullptr, 0x000000, c.align);
        label->setBackground(0xFFFFFF);
        label->setPreferredSize({width, 3 * static_cast<s32>(WinFont::normal()->height())});
        Ref<Frame> f = show({label});
        Rect b;
        {
            AppLock lock;
            b = label->screenBounds();
            lineH = static_cast<s32>(WinFont::normal()->height());
            for (int i = 0; i < 3; ++i) c.widthOf[i] = static_cast<s32>(WinFont::normal()->textWidth(lines[i]));
            EXPECT_EQ(label->text()->str(), "one two three\na much longer second line\nlast line");
        }
        // One copy of the screen serves the whole scan, so the three lines are measured in the
        // same picture.
        const Framebuffer fb = ui->screen();
        c.ink.resize(3);
        for (s32 i = 0; i < 3; ++i)
            for (s32 y = b.y + i * lineH; y < b.y + (i + 1) * lineH; ++y)
                for (s32 x = b.x; x < b.x + width; ++x)
                    if ((fb.pixel(x, y) & 0xFFFFFF) == 0) {
                        // Columns are kept relative to the label, so the place of the window drops
                        // out. Pixels of pure black count as ink and lighter ones are passed over.
                        c.ink[i].left = std::min(c.ink[i].left, x - b.x);
                        c.ink[i].right = std::max(c.ink[i].right, x - b.x);
                    }
        AppLock lock;
        f->close();
    }
    const auto& left = cases[0].ink;
    for (s32 i = 0; i < 3; ++i) {
        const s32 spare = width - cases[0].widthOf[i];
        EXPECT_EQ(cases[1].ink[i].right, left[i].right + spare) << "right, line " << i;
        EXPECT_EQ(cases[2].ink[i].left, left[i].left + spare / 2) << "centred, line " << i;
        // Justified: every line but the last reaches from the left edge to where the
        // right-aligned line ends; the last line stays left.
        EXPECT_EQ(cases[3].ink[i].left, left[i].left) << "justified, line " << i;
        EXPECT_EQ(cases[3].ink[i].right, i < 2 ? cases[1].ink[i].right : left[i].right) << "justified, line " << i;
    }
}

TEST_F(WidgetTest, ButtonsAndLinksReportClicks) {
    Ref<Button> button = Button::create(Label::create(str("Format")));
    Ref<Link> link = Link::create(str("More about copies"), str("vantora.topics.hlp"));
    button->addListener(log.listener());
    link->addListener(log.listener());
    Ref<Frame> f = show({button, link});
    ASSERT_TRUE(ui->click(button));
    // One click sends three button events, of types 0, 1 and 2 in that order.
    EXPECT_EQ(log.take(), (Strings{"button 0", "button 1", "button 2"}));
    ASSERT_TRUE(ui->click(link));
    ASSERT_TRUE(ui->pressCode(KeyCode::Enter));
    // The action carries the second argument of create, not the text shown. Enter repeats it
    // because the click gave the link the focus.
    EXPECT_EQ(log.take(), (Strings{"action vantora.topics.hlp", "action vantora.topics.hlp"}));
    // A press that leaves the link before its release is no click.
    Rect b;
    {
        AppLock lock;
        b = link->screenBounds();
    }
    // The press lands on the link, and the release comes 40 pixels to the right of it at the same
    // height.
    ui->mouseDown(b.x + 2, b.y + 2);
    ui->mouseUp(b.x + b.w + 40, b.y + 2);
    EXPECT_TRUE(log.take().empty());
}

TEST_F(WidgetTest, ImageButtonShowsThePictureOfItsState) {
    std::vector<Ref<Image>> pictures;
    // Four pictures fill eight slots, one for each combination of the hover, pressed and focused
    // flags.
    for (int i = 0; i < 4; ++i) pictures.push_back(Image::create(20, 20));
    // normal, pressed, then hover and hover-pressed for every focus state.
    Ref<ImageButton> b = ImageButton::create({pictures[0], pictures[1], pictures[2], pictures[3], pictures[2],
                                              pictures[3], pictures[2], pictures[3]},
                                             7);
    b->addListener(log.listener());
    Ref<Frame> f = show({b, Filler::create(10, 10)});
    // Reads the state under its own short lock, so that the mouse calls in between run without it.
    auto index = [&] {
        AppLock lock;
        return b->stateIndex();
    };
    Rect r;
    {
        AppLock lock;
        r = b->screenBounds();
        EXPECT_EQ(b->preferredSize(), (Dim{20, 20}));
    }
    EXPECT_EQ(index(), 0u);
    ui->mouseMove(r.x + 5, r.y + 5);
    EXPECT_EQ(index(), ImageButton::Hover);
    ui->mouseDown(r.x + 5, r.y + 5);
    // The press adds two flags at once, because pressing the button also gives it the focus.
    EXPECT_EQ(index(), ImageButton::Hover | ImageButton::Pressed | ImageButton::Focused);
    ui->mouseUp(r.x + 5, r.y + 5);
    ui->mouseMove(r.x + 100, r.y + 100);
    // The release clears Pressed and leaving the button clears Hover, but the focus stays.
    EXPECT_EQ(index(), ImageButton::Focused);
    EXPECT_EQ(log.take(), (Strings{"button 0", "button 1", "button 2"}));
    AppLock lock;
    b->setEnabled(false);
    // Disabling takes away the focused state as well, so the normal picture is shown.
    EXPECT_EQ(b->stateIndex(), 0u);
}

}  // namespace
