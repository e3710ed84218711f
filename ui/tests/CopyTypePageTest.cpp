// The copy-type page: kinds chosen with the pointer and with the keyboard cursor, the
// pair picture, the refused image-to-image pair, and the page in the main frame.
#include "MainFrameKit.h"

#include "runtime/gui/Keyboard.h"
#include "ui/pages/CopyTypePage.h"

namespace {

using uitest::UiTest;

// Tile numbers of the page: source 0 disk, 1 partition, 2 image; target 3, 4, 5.
constexpr int SD = 0, SP = 1, SI = 2, TD = 3, TP = 4, TI = 5, NONE = CopyTypePage::kNoTile;

// Fixture that puts the page into the main window beside a second focusable control, sends it
// pointer and key events, and reads back kinds, highlight and arrow. Each helper takes the lock
// only for its own reading or focus request and releases it before sending events or waiting.
class CopyTypePageTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        AppLock lock;
        page = CopyTypePage::create();
        Ref<Comp> desk = main->content();
        desk->setLayout(VLayout::create());
        desk->setInsets(20);
        desk->add(page->component());
        // Something else to hold the focus before the page takes it.
        other = TextButton::create(str("Other"));
        desk->add(other);
        // Gives the tiles their places; centre() reads those bounds to aim the pointer.
        main->relayout();
    }

    // Returns the highlighted tile, or NONE. All tiles are visited, not just those up to the first
    // hit, so that a second highlight, which would break the rule of a single cursor, fails the
    // test.
    int cursor() {
        AppLock lock;
        int found = NONE;
        for (int n = 0; n < CopyTypePage::kTiles; ++n) {
            if (!page->tile(n)->isHighlighted()) continue;
            EXPECT_EQ(found, NONE) << "two tiles highlighted";
            found = n;
        }
        return found;
    }
    std::pair<int, int> kinds() {
        AppLock lock;
        return {page->sourceKind(), page->targetKind()};
    }
    Point centre(int tile) {
        AppLock lock;
        const Rect r = page->tile(tile)->component()->screenBounds();
        return {r.x + r.w / 2, r.y + r.h / 2};
    }
    void pointAt(int tile) {
        const Point p = centre(tile);
        ui->mouseMove(p.x, p.y);
    }
    // The move comes before the button, so an unchosen tile is already highlighted when it is
    // pressed. The tests rely on this: the highlight then has to leave the tile that has just been
    // chosen.
    void press(int tile) {
        const Point p = centre(tile);
        ui->mouseMove(p.x, p.y);
        ui->mouseDown(p.x, p.y);
        ui->mouseUp(p.x, p.y);
    }
    // The wait lies outside the locked block and lets the focus change be handled before a test
    // looks at the cursor.
    void focusPage() {
        {
            AppLock lock;
            page->component()->requestFocus();
        }
        ui->waitIdle();
    }
    Ref<Image> arrowShown() {
        AppLock lock;
        return page->arrow()->image();
    }
    // Kinds count from 1 and the picture table from 0, so both arguments must be 1 to 3. Disk to
    // partition, kinds 1 and 2, is arrow[0][1].
    static Ref<Image> arrowOf(int s, int t) { return Resources::get().arrow[s - 1][t - 1]; }

    Ref<CopyTypePage> page;
    Ref<TextButton> other;
};

TEST_F(CopyTypePageTest, FreshPageIsDiskToDiskWithoutHighlightUntilItGainsTheFocus) {
    EXPECT_EQ(kinds(), std::make_pair(1, 1));
    EXPECT_EQ(arrowShown().get(), arrowOf(1, 1).get());
    EXPECT_EQ(cursor(), NONE);
    {
        AppLock lock;
        EXPECT_TRUE(page->tile(SD)->isSelected());
        EXPECT_TRUE(page->tile(TD)->isSelected());
        EXPECT_EQ(page->tile(SD)->image()->image().get(), Resources::get().disk.tile.get());
        // A tile that is neither chosen nor highlighted shows its disabled picture, though it can
        // still be selected.
        EXPECT_EQ(page->tile(SP)->image()->image().get(), Resources::get().partition.tileDisabled.get());
        EXPECT_EQ(page->tile(TI)->image()->image().get(), Resources::get().image.tileDisabled.get());
    }
    focusPage();
    // The source disk is already chosen, so the cursor starts on the next source tile, the
    // partition.
    EXPECT_EQ(cursor(), SP);
    {
        AppLock lock;
        EXPECT_EQ(page->tile(SP)->image()->image().get(), Resources::get().partition.tileHover.get());
        EXPECT_EQ(page->tile(SP)->label()->colour(), 0xFFFFFFu);
        EXPECT_EQ(page->tile(SD)->label()->colour(), 0u);
        other->requestFocus();
    }
    ui->waitIdle();
    EXPECT_EQ(cursor(), NONE);  // losing the focus clears every highlight
}

TEST_F(CopyTypePageTest, FocusStartsOnTheSourceDiskWhenTheSourceIsNoDisk) {
    {
        AppLock lock;
        // With the partition chosen as the source, the disk is free and becomes the starting place
        // of the cursor.
        page->setSourceKind(2);
    }
    focusPage();
    EXPECT_EQ(cursor(), SD);
}

// Key scripts from the focused fresh page (cursor on the source partition): after each
// key the kinds, the cursor and the arrow picture.
struct KeyStep {
    u32 key;
    int source, target, cursor;
};
struct KeyCase {
    const char* name;
    std::vector<KeyStep> steps;
};

TEST_F(CopyTypePageTest, ArrowAndSelectKeysMoveTheCursorAndChooseKinds) {
    using namespace KeyCode;
    // In these scripts the cursor rests only on unchosen tiles. Selecting the source partition
    // sets kind 2 and moves the cursor to the disk; Down then passes over the partition and
    // reaches the image. Changing columns follows the same rule: Right lands on the target
    // partition while the target is a disk, otherwise on the target disk. A refused Select leaves
    // both the kinds and the cursor alone.
    const std::vector<KeyCase> cases = {
        {"select partition moves the cursor to disk", {{Select, 2, 1, SD}}},
        {"down skips the chosen partition", {{Select, 2, 1, SD}, {Down, 2, 1, SI}, {Up, 2, 1, SD}}},
        {"down and up stop at the ends", {{Up, 1, 1, SP}, {Down, 1, 1, SI}, {Down, 1, 1, SI}, {Up, 1, 1, SP}}},
        {"up skips the chosen disk", {{Up, 1, 1, SP}}},
        {"select image moves the cursor to disk", {{Down, 1, 1, SI}, {Select, 3, 1, SD}}},
        {"right goes to the target partition when the target is a disk", {{Right, 1, 1, TP}, {Right, 1, 1, TP}}},
        {"right goes to the target disk when the target is no disk",
         {{Right, 1, 1, TP}, {Select, 1, 2, TD}, {Left, 1, 2, SP}, {Right, 1, 2, TD}}},
        {"left only from the right column", {{Left, 1, 1, SP}, {Right, 1, 1, TP}, {Left, 1, 1, SP}}},
        {"target image refused while the source is an image",
         {{Down, 1, 1, SI}, {Select, 3, 1, SD}, {Right, 3, 1, TP}, {Down, 3, 1, TI}, {Select, 3, 1, TI}}},
        {"source image refused while the target is an image",
         {{Right, 1, 1, TP}, {Down, 1, 1, TI}, {Select, 1, 3, TD}, {Left, 1, 3, SP}, {Down, 1, 3, SI},
          {Select, 1, 3, SI}}},
        {"select on the disk moves the cursor to the partition",
         {{Select, 2, 1, SD}, {Select, 1, 1, SP}}},
        {"other keys change nothing", {{Enter, 1, 1, SP}, {Tab, 1, 1, SP}}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        {
            AppLock lock;
            // All cases share one page, so each begins by restoring disk to disk. Moving the focus
            // away and back puts the cursor on the source partition again, wherever the previous
            // case left it.
            page->setSourceKind(1);
            page->setTargetKind(1);
            other->requestFocus();
        }
        focusPage();
        ASSERT_EQ(cursor(), SP);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const KeyStep& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            // Stops at a key that was not delivered, since every later step builds on the state
            // this one leaves.
            ASSERT_TRUE(ui->pressCode(s.key));
            EXPECT_EQ(kinds(), std::make_pair(s.source, s.target));
            EXPECT_EQ(cursor(), s.cursor);
            // Checked after each key, also after those that only move the cursor, because the
            // arrow must depend on the kinds alone.
            EXPECT_EQ(arrowShown().get(), arrowOf(s.source, s.target).get());
        }
    }
}

TEST_F(CopyTypePageTest, PointingHighlightsATileButNeverTheChosenOne) {
    pointAt(TI);  // pointing takes the focus first
    EXPECT_EQ(cursor(), TI);
    pointAt(TD);  // the chosen target disk keeps its chosen picture and takes no highlight
    EXPECT_EQ(cursor(), TI);
    {
        AppLock lock;
        EXPECT_EQ(page->tile(TD)->image()->image().get(), Resources::get().disk.tile.get());
        EXPECT_EQ(page->tile(TI)->image()->image().get(), Resources::get().image.tileHover.get());
    }
    // The highlight moves across columns: pointing at a source tile takes it away from the target
    // image.
    pointAt(SP);
    EXPECT_EQ(cursor(), SP);
    const Point p = centre(SP);
    ui->mouseMove(p.x, p.y + 200);  // below the tiles: nothing changes
    EXPECT_EQ(cursor(), SP);
}

TEST_F(CopyTypePageTest, PressingChoosesAKindAndMovesTheHighlightWithinTheColumn) {
    // Moving onto the partition highlights it, and the press then makes it the chosen source, so
    // the highlight passes to the disk.
    press(SP);
    EXPECT_EQ(kinds(), std::make_pair(2, 1));
    EXPECT_EQ(cursor(), SD);  // the pressed tile was highlighted: partition to disk
    EXPECT_EQ(arrowShown().get(), arrowOf(2, 1).get());
    {
        AppLock lock;
        // The chosen tile beats the highlight.
        EXPECT_EQ(page->tile(SP)->image()->image().get(), Resources::get().partition.tile.get());
        EXPECT_FALSE(page->tile(SD)->isSelected());
    }
    press(TI);
    EXPECT_EQ(kinds(), std::make_pair(2, 3));
    EXPECT_EQ(cursor(), TD);  // image to disk
    EXPECT_EQ(arrowShown().get(), arrowOf(2, 3).get());
    press(SI);  // image to image: refused
    EXPECT_EQ(kinds(), std::make_pair(2, 3));
    {
        AppLock lock;
        EXPECT_FALSE(page->tile(SI)->isSelected());
        EXPECT_TRUE(page->tile(SP)->isSelected());
    }
    // Choosing the target disk again lifts the refusal: with the pair back at 2 and 1, the source
    // image can be pressed and gives 3 and 1.
    press(TD);
    press(SI);
    EXPECT_EQ(kinds(), std::make_pair(3, 1));
    press(TI);  // refused the other way round
    EXPECT_EQ(kinds(), std::make_pair(3, 1));
    EXPECT_EQ(arrowShown().get(), arrowOf(3, 1).get());
}

TEST_F(CopyTypePageTest, TheChosenPictureBeatsTheHighlightedOne) {
    focusPage();
    ASSERT_EQ(cursor(), SP);
    // Taken only after focusPage(), which waits for the user interface with the lock released.
    AppLock lock;
    page->setSourceKind(2);  // the page set's setKinds: the highlighted tile becomes the chosen one
    EXPECT_TRUE(page->tile(SP)->isHighlighted());
    EXPECT_EQ(page->tile(SP)->image()->image().get(), Resources::get().partition.tile.get());
    // The label keeps its highlight colour although the picture is the chosen one, so the two
    // states affect picture and label separately.
    EXPECT_EQ(page->tile(SP)->label()->colour(), 0xFFFFFFu);
    // Clears the choice on the tile alone. The highlight was still set underneath, so its picture
    // comes back.
    page->tile(SP)->setSelected(false);
    EXPECT_EQ(page->tile(SP)->image()->image().get(), Resources::get().partition.tileHover.get());
}

TEST_F(CopyTypePageTest, KindSettersAcceptAnyValueAndHitTestFindsTiles) {
    AppLock lock;
    // The value is kept as given, but the display treats 7 like an image: the image tile is
    // selected and the arrow is the one for kinds 3 and 2.
    page->setSourceKind(7);
    page->setTargetKind(2);
    EXPECT_EQ(page->sourceKind(), 7);
    EXPECT_TRUE(page->tile(SI)->isSelected());
    EXPECT_EQ(page->arrow()->image().get(), arrowOf(3, 2).get());
    // The setter accepts what a press or key would refuse. The source still counts as an image, so
    // this forms the image-to-image pair.
    page->setTargetKind(3);  // the pair the page itself refuses: no picture
    EXPECT_FALSE(page->arrow()->image());
    for (int n = 0; n < CopyTypePage::kTiles; ++n) {
        const Rect r = page->tile(n)->component()->screenBounds();
        const Point origin = page->component()->screenLocation();
        // hitTest takes points relative to the page, so the page's screen position is subtracted
        // from the tile's. The extra pixel moves the point just inside the corner.
        EXPECT_EQ(page->hitTest({r.x - origin.x + 1, r.y - origin.y + 1}), n);
    }
    EXPECT_EQ(page->hitTest({-5, -5}), NONE);
}

TEST_F(CopyTypePageTest, MainFrameOnTheCopyTypePage) {
    {
        AppLock lock;
        // Replaces the page made in SetUp. It has to be stored in the member, because pointAt()
        // finds the tiles through it.
        page = CopyTypePage::create();
        uitest::MainFrameParts parts =
            uitest::buildMainFrame(main, page->component(), TXT_TITLE_COPY_TYPE, Resources::get().disk.heading32);
        parts.panel->highlightStep(0);
        // With the partition chosen and the pointer on the image, the target column shows all
        // three looks at once: disabled disk, chosen partition, highlighted image.
        page->setTargetKind(2);
        page->component()->requestFocus();
    }
    pointAt(TI);
    compareScreen("copy-type-page.png");
}

}  // namespace
