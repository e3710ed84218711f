// The copy screen: cells, percent and status as the controller pushes them for a
// scripted copy, the kind pictures, the run animation on its 100 ms timer, and the
// screen mid-copy in the main frame.
#include "MainFrameKit.h"

#include "app/TextFmt.h"
#include "ui/pages/CopyScreen.h"

namespace {

using uitest::text;
using uitest::UiTest;

// Fixture holding a fresh copy screen for each test. Tests change the screen directly under the
// application lock, and the helpers read back what it shows. Only the animation tests move the
// clock, through ui->advance, and they do so between locked blocks, never inside one.
class CopyScreenTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        AppLock lock;
        screen = CopyScreen::create();
    }
    // Tests call this while they already hold the lock, so it depends on the same thread being
    // able to take AppLock again. A label without text reads as "<null>", which keeps it apart
    // from a label holding an empty string.
    std::string cell(u32 i) {
        AppLock lock;
        Ref<String> t = screen->cell(i)->text();
        return t ? t->str() : "<null>";
    }
    // Finds the shown picture in the shared frame list and returns its index. The result is -1
    // when no frame matches, as before the first tick, when the icon has no frame yet.
    int runFrame() {
        AppLock lock;
        const Ref<ImageList>& frames = Resources::get().runFrames;
        for (size_t i = 0; i < frames->size(); ++i)
            if (frames->at(i) == screen->runIcon()->image()) return static_cast<int>(i);
        return -1;
    }
    Ref<CopyScreen> screen;
};

// One second of the controller's progress update for a copy of 1,000,000 sectors:
// what it pushes through the page set, by the copy task's public state.
struct Tick {
    u32 state;
    u64 done;
    u32 seconds;
};

// Cells 5 and 6 are written only once an estimate is possible, so an early tick leaves whatever
// they showed before. The remaining time subtracts done from the total in unsigned numbers, so
// done must not exceed 1,000,000.
void push(CopyScreen& s, const Tick& t) {
    constexpr u64 total = 1000000;
    s.setCellNumber(0, t.done);
    s.setCellText(1, TextFmt::groupDigits(1024)->concat(" KB"));
    s.setCellNumber(2, 0);
    // State 5 is given two write errors so that a test can see cell 3 change between ticks.
    s.setCellNumber(3, t.state == 5 ? 2 : 0);
    s.setCellNumber(7, 0);
    // The cap is applied in 64 bits before narrowing. With 450,000 done this gives 450,000 * 100 /
    // 1,000,000 = 45.
    s.setPercent(static_cast<u32>(std::min<u64>(100, t.done * 100 / total)));
    s.setCellText(4, TextFmt::duration(t.seconds, 0));
    // Both conditions also protect the divisions below: the time is divided by the sectors done
    // and the rate by the seconds.
    if (t.seconds >= 10 && t.done > 0) {
        // Remaining time is elapsed time scaled by sectors left over sectors done: 20 * 550,000 /
        // 450,000 is 24 after rounding down, shown as "00:24".
        s.setCellText(5, TextFmt::duration(static_cast<u32>(TextFmt::mulDiv64(t.seconds, total - t.done, t.done)), 0));
        // For 450,000 sectors in 20 seconds this is 450,000 / 2 / 20 = 11,250, the figure the test
        // formats for its comparison.
        s.setCellText(6, TextFmt::speed(static_cast<u32>(t.done / 2 / t.seconds)));
    }
    // Any state other than 7, 2, 4 and 5 falls through to the post-copy text.
    const TextId status = t.state == 7 ? TXT_STATUS_PREPARING : t.state == 2 ? TXT_STATUS_COPYING
                        : t.state == 4 ? TXT_STATUS_RETRYING : t.state == 5 ? TXT_STATUS_VERIFYING
                        : TXT_STATUS_POST_COPY;
    s.setStatus(uiText(status));
}

TEST_F(CopyScreenTest, CellsPercentAndStatusFollowAScriptedCopy) {
    AppLock lock;
    push(*screen, {7, 0, 1});
    EXPECT_EQ(cell(0), "0");
    EXPECT_EQ(cell(1), "1,024 KB");
    EXPECT_EQ(cell(4), "00:01");
    EXPECT_EQ(cell(5), "");  // no estimate before the tenth second
    EXPECT_EQ(screen->statusLabel()->text()->str(), text(TXT_STATUS_PREPARING));
    push(*screen, {2, 450000, 20});
    EXPECT_EQ(cell(0), "450,000");
    EXPECT_EQ(screen->percentLabel()->text()->str(), "45%");
    EXPECT_EQ(screen->progressBar()->value(), 45);
    EXPECT_EQ(cell(5), "00:24");
    EXPECT_EQ(cell(6), TextFmt::speed(11250)->str());
    EXPECT_EQ(screen->statusLabel()->text()->str(), text(TXT_STATUS_COPYING));
    // With every sector done the percentage reaches exactly 100 and the remaining time works out
    // as 0.
    push(*screen, {5, 1000000, 44});
    EXPECT_EQ(cell(3), "2");
    EXPECT_EQ(screen->percentLabel()->text()->str(), "100%");
    EXPECT_EQ(screen->statusLabel()->text()->str(), text(TXT_STATUS_VERIFYING));

    screen->setCellNumber(1, 1234567);  // digit groups after the first and the fourth digit
    EXPECT_EQ(cell(1), "1,234,567");
    screen->clearPercent();
    EXPECT_EQ(screen->percentLabel()->text()->str(), "");
    EXPECT_EQ(screen->progressBar()->value(), 0);
    screen->clearCell(1);
    EXPECT_EQ(cell(1), "");
    // Puts a visible number in the cell first, so that the null text has something to remove.
    screen->setCellNumber(1, 7);
    screen->setCellText(1, nullptr);  // handed to the toolkit, which shows nothing
    // Reads the label itself because both a null text and an empty one are acceptable here, while
    // cell() would turn the null into "<null>".
    EXPECT_TRUE(!screen->cell(1)->text() || screen->cell(1)->text()->str().empty());
    for (int bad : {-1, 8, 100}) {  // cells outside 0 to 7 are ignored
        screen->setCellText(bad, str("x"));
        screen->setCellNumber(bad, 5);
        screen->clearCell(bad);
    }
    for (u32 i = 0; i < CopyScreen::kCells; ++i) EXPECT_NE(cell(i), "x");
    screen->resetDisplay();
    for (u32 i = 0; i < CopyScreen::kCells; ++i) EXPECT_EQ(cell(i), "") << "cell " << i;
    EXPECT_EQ(screen->statusLabel()->text()->str(), "");
    EXPECT_EQ(screen->percentLabel()->text()->str(), "");
}

TEST_F(CopyScreenTest, CellsSitInTheirTableRowsUnderTheirCaptions) {
    AppLock lock;
    // Left table: sectors, read, write, verify errors; right: elapsed, remaining, rate,
    // block size.
    const u32 order[2][4] = {{0, 2, 3, 7}, {4, 5, 6, 1}};
    const TextId captions[2][4] = {
        {TXT_LABEL_SECTORS_DONE, TXT_LABEL_READ_ERRORS, TXT_LABEL_WRITE_ERRORS, TXT_LABEL_VERIFY_ERRORS},
        {TXT_LABEL_ELAPSED, TXT_LABEL_REMAINING, TXT_LABEL_TRANSFER_RATE, TXT_LABEL_BLOCK_SIZE}};
    Ref<Comp> row = screen->component()->child(1);
    for (u32 side = 0; side < 2; ++side) {
        // The tables are children 0 and 2 of the row. A child of another type makes the cast null,
        // and the assertion then ends the test before the table is used.
        Ref<Table> table = refCast<Table>(row->child(side == 0 ? 0 : 2));
        ASSERT_TRUE(table);
        for (u32 r = 0; r < 4; ++r) {
            // Compares the objects, not their texts: the label in the table must be the very one
            // the setters write to, or pushed values would not appear in that row.
            EXPECT_EQ(table->cell(1, r).get(), screen->cell(order[side][r]).get());
            EXPECT_EQ(table->cell(0, r)->text()->str(), text(captions[side][r]) + ":");
            EXPECT_EQ(screen->cell(order[side][r])->colour(), 0x306090u);
        }
    }
}

TEST_F(CopyScreenTest, KindPicturesForOneAndSeveralTargets) {
    struct Case {
        int source, target;
        bool several;
        // The expected pictures are references into the shared resource set, so they stay valid
        // only as long as that set does.
        const Ref<Image>& wantSource;
        const Ref<Image>& wantTarget;
    };
    const ResourceSet& r = Resources::get();
    // The flag for several targets changes the target picture alone; the source stays single even
    // when it is true. Kinds 1 and 2 select disk and partition, and the last case shows that 0 and
    // 9 get the image picture, as 3 does.
    const Case cases[] = {
        {1, 2, true, r.disk.tile, r.partition.tileSeveral},
        {3, 1, true, r.image.tile, r.disk.tileSeveral},
        {2, 1, false, r.partition.tile, r.disk.tile},
        {1, 3, true, r.disk.tile, r.image.tile},  // images have no picture of several
        {0, 9, false, r.image.tile, r.image.tile},
    };
    AppLock lock;
    // Before any kinds are set, both sides show a single disk.
    EXPECT_EQ(screen->sourceIcon()->image().get(), r.disk.tile.get());
    EXPECT_EQ(screen->targetIcon()->image().get(), r.disk.tile.get());
    for (const Case& c : cases) {
        screen->setKinds(c.source, c.target, c.several);
        EXPECT_EQ(screen->sourceIcon()->image().get(), c.wantSource.get()) << c.source << "," << c.target;
        EXPECT_EQ(screen->targetIcon()->image().get(), c.wantTarget.get()) << c.source << "," << c.target;
    }
}

TEST_F(CopyScreenTest, RunAnimationAdvancesOnItsTimerAndKeepsItsFrameAcrossAStop) {
    const size_t frames = Resources::get().runFrames->size();
    // The steps below expect to see frame 2, which needs at least three frames.
    ASSERT_GE(frames, 3u);
    {
        AppLock lock;
        EXPECT_FALSE(screen->isRunning());
        EXPECT_FALSE(screen->timer()->isRunning());
        EXPECT_EQ(screen->timer()->period(), 100u);
        // Allowing the animation does not start the timer; that takes start(), so the next advance
        // must leave the icon without a frame.
        screen->setAnimating(true);
    }
    ui->advance(1000);
    EXPECT_EQ(runFrame(), -1);  // stopped: no tick
    {
        AppLock lock;
        screen->start();
        EXPECT_TRUE(screen->isRunning());
    }
    // The first tick shows frame 0 and not frame 1, so the two further ticks end on frame 2.
    ui->advance(100);
    EXPECT_EQ(runFrame(), 0);
    ui->advance(200);
    EXPECT_EQ(runFrame(), 2);
    {
        AppLock lock;
        screen->stop();
        EXPECT_FALSE(screen->isRunning());
    }
    ui->advance(1000);
    EXPECT_EQ(runFrame(), 2);
    {
        AppLock lock;
        screen->start();
    }
    ui->advance(100);
    EXPECT_EQ(runFrame(), 3 % static_cast<int>(frames));  // resumes where it halted
    // Starting from frame 3 modulo the count, one tick less than a full round lands on frame 2.
    // With 8 frames that is (3 + 7) % 8 = 2, and with 3 frames it is (0 + 2) % 3 = 2.
    ui->advance(100 * (frames - 1));
    EXPECT_EQ(runFrame(), 2);  // wrapped round
    {
        AppLock lock;
        screen->setAnimating(false);
    }
    ui->advance(500);
    EXPECT_EQ(runFrame(), 2);  // not animating: the picture stays while the timer runs
    {
        AppLock lock;
        // The reset removes the run picture although the timer is still running at this point; it
        // is stopped separately below.
        screen->resetDisplay();
        EXPECT_FALSE(screen->runIcon()->image());
        screen->stop();
    }
}

TEST_F(CopyScreenTest, CopyScreenMidCopy) {
    {
        AppLock lock;
        uitest::MainFrameParts parts =
            uitest::buildMainFrame(main, screen->component(), TXT_TITLE_COPY, Resources::get().copyTypeHeading,
                                   {TXT_BUTTON_BACK, TXT_BUTTON_PAUSE});
        parts.panel->setKinds(1, 2);
        parts.panel->setSourceDisk(str("#1 ST3500 (476,940 MB)"));
        parts.panel->setTargetPartition(str("#2 WD10EZ (953,869 MB), #3 HD204 (1,907,729 MB)"), str("#2:1, #3:1"));
        parts.panel->setOptions(str("Used blocks, verify"));
        parts.panel->highlightStep(4);
        screen->setKinds(1, 2, true);
        screen->setAnimating(true);
        push(*screen, {2, 450000, 20});
        screen->start();
    }
    // Three ticks bring the icon to frame 2. Stopping the timer afterwards, before the comparison,
    // keeps the screenshot on that frame.
    ui->advance(300);
    {
        AppLock lock;
        screen->stop();
    }
    compareScreen("copy-screen.png");
}

}  // namespace
