// The gallery: every widget in its states, and every picture of the program, on two
// screens compared with stored reference screenshots. QUENDA_UPDATE_REFERENCES=1
// rewrites the references from this run; look at them before committing.
#include "GuiTestKit.h"

#include <cstdlib>

#include "runtime/gui/Button.h"
#include "runtime/gui/CheckButton.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/GifDecoder.h"
#include "runtime/gui/ImageField.h"
#include "runtime/gui/InputFld.h"
#include "runtime/gui/Link.h"
#include "runtime/gui/MultiTextLabel.h"
#include "runtime/gui/Png.h"
#include "runtime/gui/ProgressBar.h"
#include "runtime/gui/ScrollView.h"
#include "runtime/gui/TextButton.h"
#include "runtime/gui/TextCell.h"
#include "runtime/gui/TextList.h"
#include "runtime/io/EmbFile.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/ScreenCompare.h"
#include "runtime/testkit/TempDir.h"

namespace {

constexpr u32 kWizard = 0x306090, kDark = 0x06274E, kWhite = 0xFFFFFF;

std::string reference(const char* name) { return std::string(QUENDA_SOURCE_DIR) + "/runtime/gui/tests/data/" + name; }

// Decodes an embedded GIF and returns its images in playing order. A name that cannot be opened,
// or a file for which the factory gives no decoder, ends in an empty vector rather than an error,
// so callers have to cope with no frames. The loop asks next() before image() because a new
// decoder has no image until its first step.
std::vector<Ref<Image>> frames(const char* name) {
    std::vector<Ref<Image>> out;
    Ref<EmbFile> f = EmbFile::open(name);
    Ref<GifFilter> gif = f ? GifFilterFactory::create(f, RemoteBitmapFactory::create()) : nullptr;
    while (gif && gif->next()) out.push_back(gif->image());
    return out;
}

// Takes only the first frame, though frames() decodes the whole file to get it. The check for an
// empty vector must stay in front of f[0]; a picture that cannot be decoded comes back as null and
// is passed on as such to whichever widget is built from it.
Ref<Image> picture(const std::string& name) {
    std::vector<Ref<Image>> f = frames(name.c_str());
    return f.empty() ? nullptr : f[0];
}

// An empty container for the helpers below. A gap of 0 leaves the layout's own default untouched
// instead of forcing it to zero. The box refuses the focus, so it stays with the widgets inside.
Ref<Comp> box(Ref<Layout> layout, s32 gap = 0) {
    Ref<Comp> c = Comp::create();
    c->setLayout(std::move(layout));
    if (gap) c->layout()->setGap(gap);
    c->setFocusable(false);
    return c;
}
// Overwrites the alignment of every item with 3, whatever the caller set before. An item that
// needs another value in a row must get it after this call, as the widget test does with its three
// columns.
Ref<Comp> row(std::initializer_list<Ref<Comp>> items, s32 gap = 6) {
    Ref<Comp> r = box(HLayout::create(), gap);
    for (const auto& i : items) {
        i->setAlignment(3);
        r->add(i);
    }
    return r;
}
// Unlike row(), this respects an alignment already chosen: only items still at 0 are changed to 1.
// An item that went through setAlignment(0), such as the right-aligned label in texts(), therefore
// ends up with 1 as well.
Ref<Comp> column(std::initializer_list<Ref<Comp>> items, s32 gap = 6) {
    Ref<Comp> c = box(VLayout::create(), gap);
    for (const auto& i : items) {
        if (i->alignment() == 0) i->setAlignment(1);
        c->add(i);
    }
    return c;
}

Ref<Label> heading(const char* text) { return Label::create(str(text), WinFont::bold(), kWhite); }

// The widget screen: one column of text widgets, one of controls, one of lists.
struct WidgetScreen {
    // These three stay null until controls() and lists() have run; the test uses them afterwards
    // to give the focus, to find the button on the screen and to click the field. Build all the
    // columns before reading them.
    Ref<InputFld> focusedField;
    Ref<TextList> focusedList;
    Ref<ImageButton> hoverButton;

    Ref<Comp> texts() {
        Ref<WinFont> title = WinFont::create("vtr_b13.fnt");
        Ref<Label> right = Label::create(str("right aligned"), nullptr, kDark);
        right->setTextAlign(2);
        right->setBackground(kWhite);
        right->setInsets({4, 2, 4, 2});
        right->setPreferredSize({176, 17});
        right->setAlignment(0);
        std::vector<Ref<String>> lines = {str("Copies a whole disk sector by"), str("sector to one or several"),
                                          str("targets of the same size.")};
        Ref<MultiTextLabel> justified = MultiTextLabel::create(lines, nullptr, 0, MultiTextLabel::Justified);
        Ref<MultiTextLabel> centred = MultiTextLabel::create(str("centred lines\nof a help page"), nullptr, kWhite,
                                                             MultiTextLabel::Centre);
        Ref<MultiTextLabel> rightLines =
            MultiTextLabel::create(str("right\naligned lines"), nullptr, kWhite, MultiTextLabel::Right);
        // Fixes the width at 176 but keeps the height each label worked out for its own lines. The
        // list is spelled out as Ref<Comp> because only the common base is needed here.
        for (const Ref<Comp>& m : std::initializer_list<Ref<Comp>>{justified, centred, rightLines}) {
            m->setPreferredSize({176, m->preferredSize().h});
        }
        justified->setBackground(0xFFFFE1);
        // Replaces the height kept by the loop above with room for three lines of 13 pixels plus
        // an inset of 2 at top and bottom: 3 * 13 + 4 = 43. Change this together with the number
        // of lines or the inset.
        justified->setPreferredSize({176, 3 * 13 + 4});
        justified->setInsets(2);
        Ref<TextCell> value = TextCell::create(str("1.234.567 MB"), nullptr, kWizard);
        value->setOption(1);
        value->setPreferredSize({90, 17});
        Ref<TextCell> plain = TextCell::create(str("00:12:34"), nullptr, kWizard);
        plain->setPreferredSize({80, 17});
        Ref<Link> link = Link::create(str("How a copy works"), str("vantora.copytype.hlp"));
        link->setBackground(0xFFFFE1);
        // The three bars differ in their value only, so a difference between them in the
        // screenshot comes from how the filled part is drawn. The width matches the 176 pixels of
        // the labels above.
        auto bar = [](s64 v) {
            Ref<ProgressBar> b = ProgressBar::create(20, {3, 8}, {4, 4}, 1);
            b->setValue(v);
            b->setPreferredSize({176, 20});
            return b;
        };
        Ref<ProgressBar> solid = ProgressBar::create(12, {}, {2, 2}, 0);
        solid->setValue(70);
        solid->setPreferredSize({176, 12});
        return column({heading("Labels"), Label::create(str("Normal text"), nullptr, kWhite),
                       Label::create(str("Bold text"), WinFont::bold(), kWhite),
                       Label::create(str("Title text"), title, kWhite), right, justified, centred, rightLines, link,
                       heading("Value cells"), row({plain, value}), heading("Progress 0, 50, 100"), bar(0), bar(50),
                       bar(100), solid},
                      4);
    }

    Ref<Comp> controls() {
        Ref<TextButton> back = TextButton::create(str("Back"));
        Ref<TextButton> off = TextButton::create(str("Disabled"));
        off->setEnabled(false);
        Ref<Button> format = Button::create(row({ImageField::create(picture("format16.gif")),
                                                 Label::create(str("Format"))},
                                                4));
        // The finished list holds eight pictures: normal, pressed, and then three times the pair
        // of mouse and mouse-pressed. The button tells its states apart by position in this list,
        // so the order matters and not just the set of names.
        std::vector<Ref<Image>> help = {picture("bthelp.gif"), picture("bthelp-p.gif")};
        for (int i = 0; i < 3; ++i) {
            help.push_back(picture("bthelp-m.gif"));
            help.push_back(picture("bthelp-mp.gif"));
        }
        hoverButton = ImageButton::create(help, 7);
        Ref<TextCheckButton> unchecked = TextCheckButton::create(str("Verify the copy"));
        Ref<TextCheckButton> checked = TextCheckButton::create(str("Copy used blocks only"), nullptr, true);
        Ref<TextCheckButton> disabled = TextCheckButton::create(str("Unavailable, checked"), nullptr, true);
        disabled->setEnabled(false);
        disabled->setColour(0xC0C0C0);
        Ref<CheckButton> pictured = CheckButton::create(
            row({ImageField::create(picture("vantora.sievraon.gif")),
                 column({Label::create(str("Used blocks"), WinFont::bold()), Label::create(str("any content"))}, 1)}));
        // Has to follow the setEnabled() call, since the colour is picked from the state at this
        // moment: white for the two enabled buttons, grey for the disabled one. Enabling a button
        // later would not bring its label back to white by way of this code.
        for (const auto& c : {unchecked, checked, disabled}) c->label()->setColour(c->isEnabled() ? kWhite : 0xC0C0C0);
        Ref<RadioGroup> group = RadioGroup::create();
        Ref<TextRadioButton> r1 = TextRadioButton::create(str("Keep sizes"), group);
        Ref<TextRadioButton> r2 = TextRadioButton::create(str("Automatic"), group);
        Ref<TextRadioButton> r3 = TextRadioButton::create(str("By hand"), group);
        r2->setSelected(true);
        r3->setEnabled(false);
        for (const auto& r : {r1, r2, r3}) r->label()->setColour(r->isEnabled() ? kWhite : 0xC0C0C0);
        // Kept in a member because the test clicks it after the screenshot. Its text has 11
        // characters, which is where the caret must stand once End has been pressed.
        focusedField = InputFld::create(150, 64);
        focusedField->setText(str("backup-2026"));
        Ref<InputFld> disabledField = InputFld::create(150, 64);
        disabledField->setText(str("<no room for images>"));
        disabledField->setEnabled(false);
        return column({heading("Buttons"), row({back, off, format}), row({hoverButton,
                       ImageButton::create({picture("btclose.gif")}, 7), ImageButton::create({picture("btspeedtest.gif")}, 0)}),
                       heading("Check buttons"), unchecked, checked, disabled, pictured, heading("Radio buttons"),
                       row({r1, r2, r3}, 6), heading("Input fields"), focusedField, disabledField},
                      4);
    }

    Ref<Comp> lists() {
        focusedList = TextList::create();
        for (const char* t : {"#1 IDE0   40.000 MB", "#2 AHCI1  80.000 MB", "#3 USB     4.000 MB", "#4 IDE1 120.000 MB",
                              "#5 IDE2 250.000 MB"})
            focusedList->addRow(str(t));
        // Rows count from 0, so the disabled one is "#3 USB" and the two selected below are "#1
        // IDE0" and "#4 IDE1". Multiple selection is switched on before the second select(), so
        // that both rows can be shown as selected at once.
        focusedList->setRowEnabled(2, false);
        focusedList->setMultiple(true);
        focusedList->select(0);
        focusedList->select(3);
        Ref<ScrollView> scroll = ScrollView::create(View::create(focusedList));
        scroll->setPreferredSize({176, 80});
        Ref<TextList> other = TextList::create(WinFont::bold());
        // Twelve rows are meant to be more than the 90 pixels of the view can show, which brings
        // the scrolling state into the picture. With only a few rows the heading below would no
        // longer be true.
        for (int i = 1; i <= 12; ++i) other->addRow(str("Partition " + std::to_string(i) + "  FAT32"));
        other->select(1);
        Ref<ScrollView> longList = ScrollView::create(View::create(other));
        longList->setPreferredSize({176, 90});
        longList->setFrameColour(other->focusColour(false));
        // The last image field gets no picture but an explicit size of 32 x 32, which covers the
        // empty state next to three filled ones of the same kind.
        return column({heading("Lists: focused, multiple"), scroll, heading("Unfocused, scrolling"), longList,
                       heading("Image fields"),
                       row({ImageField::create(picture("harddisk32.gif")), ImageField::create(picture("partition32.gif")),
                            ImageField::create(picture("image32.gif")), ImageField::create(nullptr, {32, 32})})},
                      4);
    }
};

// The picture screen: every picture of the program on the wizard's blue.
Ref<Comp> pictures() {
    auto images = [](std::initializer_list<const char*> names, s32 gap = 6) {
        Ref<Comp> r = box(HLayout::create(), gap);
        for (const char* n : names) {
            Ref<ImageField> f = ImageField::create(picture(n));
            f->setAlignment(3);
            r->add(f);
        }
        return r;
    };
    auto animation = [](const char* name) {
        Ref<Comp> r = box(HLayout::create(), 4);
        // Lays the frames side by side, each in a field of its own, so one still screenshot covers
        // a whole animation and no timer has to run. A name that yields no frames leaves an empty
        // row, which shows up only as a difference from the reference.
        for (const auto& f : frames(name)) r->add(ImageField::create(f));
        return r;
    };
    return column(
        {heading("Icons 16 and 32"),
         images({"harddisk16.gif", "partition16.gif", "image16.gif", "opticon.gif", "format16.gif", "dummyicon.gif",
                 "vantora.icon.16.aura.gif", "harddisk32.gif", "partition32.gif", "image32.gif", "opticonbig.gif",
                 "cycle32.gif"}),
         heading("Tiles: normal, several, disabled, under the mouse"),
         images({"harddisk64x51.gif", "harddisk.mult.64x51.gif", "grayharddisk64x51.gif", "harddisk64x51mouse.gif",
                 "partition64x51.gif", "partition.mult.64x51.gif", "graypartition64x51.gif",
                 "partition64x51mouse.gif"},
                4),
         row({images({"image64x51.gif", "grayimage64x51.gif", "image64x51mouse.gif"}, 4),
              column({heading("Buttons: normal, mouse, mouse pressed, pressed"),
                      images({"bthelp.gif", "bthelp-m.gif", "bthelp-mp.gif", "bthelp-p.gif", "btclose.gif",
                              "btclose-m.gif", "btclose-mp.gif", "btclose-p.gif", "btspeedtest.gif"})},
                     4)},
             12),
         heading("Copy-type arrows"), images({"arrow_dd.gif", "arrow_dp.gif", "arrow_di.gif", "arrow_pd.gif"}, 4),
         images({"arrow_pp.gif", "arrow_pi.gif", "arrow_id.gif", "arrow_ip.gif"}, 4),
         row({column({heading("Used blocks: on, off, disabled"),
                      images({"vantora.sievraon.gif", "vantora.sievraoff.gif", "vantora.sievradisabled.gif"})},
                     4),
              column({heading("Logo"), images({"vantora.logo.gif"})}, 4)},
             20),
         heading("Run and logo animations"), animation("run.gif"), animation("vantora.sheep.ani.gif")},
        4);
}

class GalleryTest : public GuiTest {
protected:
    // Wraps the content in two nested containers, a dark desk around the wizard-blue root, and
    // shows them in a 640 x 480 window. The widget test calls this while it already holds an
    // AppLock, so the lock must be able to nest in one thread. The window is shown last, when its
    // content is complete.
    Ref<Frame> screen(const Ref<Comp>& content) {
        AppLock lock;
        Ref<Frame> f = Frame::create(str("Gallery"), 1);
        f->setBounds({0, 0, 640, 480});
        Ref<Container> root = Container::create(1, kWizard, kWhite, 12);
        root->setLayout(VLayout::create());
        root->setInsets({10, 8, 10, 8});
        content->setAlignment(1);
        root->add(content);
        Ref<Container> desk = Container::create(1, kDark);
        desk->setLayout(VLayout::create());
        desk->setInsets(4);
        desk->add(root);
        f->setContent(desk);
        f->show();
        return f;
    }

    void compare(const char* name) { testkit::compareScreen(*ui, reference(name)); }
};

TEST_F(GalleryTest, EveryWidgetInItsStates) {
    WidgetScreen w;
    Ref<Frame> f;
    {
        AppLock lock;
        Ref<Comp> columns = row({w.texts(), w.controls(), w.lists()}, 14);
        // row() has just set all three columns to 3; this puts them at 1 instead. It has to run
        // after row() and before the window is shown, or the first layout would use the other
        // value.
        for (size_t i = 0; i < columns->childCount(); ++i) columns->child(i)->setAlignment(1);
        f = screen(columns);
    }
    // The block above ends first, so the wait runs without the AppLock. Afterwards the window has
    // settled, and the focus request and the button's bounds below rest on a finished layout.
    ui->waitIdle();
    {
        AppLock lock;
        w.focusedList->requestFocus();
    }
    // The help button under the mouse.
    Rect b;
    {
        AppLock lock;
        // The bounds are read under the lock and copied out, because the mouse is moved after the
        // lock is released. The point used is 10 pixels right of and below the button's corner,
        // well clear of its edge.
        b = w.hoverButton->screenBounds();
    }
    ui->mouseMove(b.x + 10, b.y + 10);
    // The screenshot must come before the click below. At this point the list has the focus and
    // the mouse is over the help button; clicking the field would change both, and the picture
    // would no longer match its reference.
    compare("gallery-widgets.png");
    // The field with the focus shows its caret at the end of the text.
    ASSERT_TRUE(ui->click(w.focusedField));
    ASSERT_TRUE(ui->pressCode(0x5A));  // End
    AppLock lock;
    EXPECT_EQ(w.focusedField->caret(), w.focusedField->text()->length());
}

TEST_F(GalleryTest, EveryPictureOfTheProgram) {
    Ref<Frame> f = screen(pictures());
    compare("gallery-pictures.png");
}

}  // namespace
