// The drive speed test on file-backed drives whose reads move the virtual clock (ten
// seconds run in milliseconds): the rate arithmetic, the positions read, lock-step
// reading of two drives, a read error, the windows, Escape while measuring, and the
// several-drives test started from the pages.
#include "ui/speedtest/SpeedTest.h"

#include <memory>

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "ui/selection/DriveListView.h"
#include "ui/selection/PartitionSelectPage.h"
#include "ui/selection/tests/SelectionTestKit.h"
#include "ui/speedtest/SpeedBar.h"
#include "ui/speedtest/SpeedTestWindow.h"
#include "ui/widgets/UiFonts.h"

namespace {

using namespace seltest;

TEST(SpeedTestFigures, RatesMegabytesAndProjections) {
    // 4096 sectors in 10 s are 204 KiB/s (truncated) and show as 0 MB/s.
    EXPECT_EQ(SpeedTest::rate(4096, 10000), 204u);
    EXPECT_EQ(SpeedTest::rate(0, 10000), 0u);
    EXPECT_EQ(SpeedTest::rate(1000, 0), 500000u);  // no division by zero
    struct Mb {
        u32 kbps, mb;
    };
    for (const Mb& c : {Mb{0, 0}, Mb{204, 0}, Mb{511, 0}, Mb{512, 1}, Mb{1535, 1}, Mb{1536, 2}, Mb{0xFFFFFFFFu, 4194304}}) {
        EXPECT_EQ(speedMegabytes(c.kbps), c.mb) << c.kbps;
    }
    // Two drives at 100 KiB/s together: 200, 400 and 800 for 4, 8 and 16 drives; the
    // first bar is an eighth of the full one.
    const auto rows = SpeedTestWindow::rows(2, 100, 240);
    EXPECT_EQ(rows[0].kbps, 100u);
    EXPECT_EQ(rows[0].barWidth, 30u);
    EXPECT_EQ(rows[1].kbps, 200u);
    EXPECT_EQ(rows[1].barWidth, 60u);
    EXPECT_EQ(rows[2].kbps, 400u);
    EXPECT_EQ(rows[2].barWidth, 120u);
    EXPECT_EQ(rows[3].kbps, 800u);
    EXPECT_EQ(rows[3].barWidth, 240u);
    EXPECT_EQ(SpeedTestWindow::rows(1, 0, 200)[0].barWidth, 0u);
    EXPECT_EQ(SpeedTestWindow::rows(0, 100, 200)[3].kbps, 0u);
}

TEST(SpeedTestFigures, PositionsWrapBeforeTheEnd) {
    // A drive of 1000 sectors is read at 0, 256 and 512, then from 0 again.
    u32 pos = 0;
    std::vector<u32> seen;
    for (int i = 0; i < 5; ++i) {
        seen.push_back(pos);
        pos = SpeedTest::nextPosition(pos, 1000);
    }
    EXPECT_EQ(seen, (std::vector<u32>{0, 256, 512, 0, 256}));
    // 512 sectors or fewer: always position 0; a read ending on the last sector is skipped.
    EXPECT_EQ(SpeedTest::nextPosition(0, 512), 0u);
    EXPECT_EQ(SpeedTest::nextPosition(0, 300), 0u);
    EXPECT_EQ(SpeedTest::nextPosition(256, 768), 0u);
    EXPECT_EQ(SpeedTest::nextPosition(256, 769), 512u);
    // Past 2^32 sectors the 32-bit position simply runs on.
    EXPECT_EQ(SpeedTest::nextPosition(0xFFFFFF00u, u64(1) << 40), 0u);
}

TEST(SpeedTestFigures, SpeedLabelEndsAtTheWidth) {
    const Ref<WinFont> bold = UiFonts::bold();
    for (u32 width : {200u, 260u}) {
        const Ref<Label> label = speedLabel(str("Expected for 4 drives"), 2048, width);
        EXPECT_EQ(bold->textWidth(label->text()), width);
        EXPECT_NE(label->text()->str().find(" 2 MB/s"), std::string::npos);
    }
    // A caption wider than the line keeps the value right behind it.
    const Ref<Label> wide = speedLabel(str("A caption that is much wider than the line"), 0, 20);
    EXPECT_EQ(wide->text()->str(), "A caption that is much wider than the line 0 MB/s");
}

TEST(SpeedBarTest, EdgesAndFill) {
    Ref<SpeedBar> bar = SpeedBar::create(10, 8, 0x008000, 0x01FF01, 0x004000);
    EXPECT_EQ(bar->preferredSize(), (Dim{10, 8}));
    bar->setBounds({0, 0, 10, 8});
    Framebuffer fb(10, 8);
    Graphics g(fb);
    bar->paint(g);
    EXPECT_EQ(fb.pixel(0, 0) & 0xFFFFFF, 0x01FF01u);
    EXPECT_EQ(fb.pixel(0, 6) & 0xFFFFFF, 0x01FF01u);
    EXPECT_EQ(fb.pixel(5, 0) & 0xFFFFFF, 0x01FF01u);
    EXPECT_EQ(fb.pixel(4, 4) & 0xFFFFFF, 0x008000u);
    EXPECT_EQ(fb.pixel(5, 7) & 0xFFFFFF, 0x004000u);
    EXPECT_EQ(fb.pixel(9, 3) & 0xFFFFFF, 0x004000u);
}

// Measurements on the virtual clock, without windows.
class SpeedMeasureTest : public ::testing::Test {
protected:
    void SetUp() override { Clock::useVirtual(1000); }
    void TearDown() override { Clock::useReal(); }
    TestDrive drive(const std::string& name, u64 megabytes, u64 msPerRead) {
        TestDrive d = makeDrive(dir, name, megabytes, "", "VTR " + name, "S-" + name, msPerRead);
        openDisk(d, name);
        return d;
    }
    testkit::TempDir dir;
};

TEST_F(SpeedMeasureTest, OneDriveReadsTenSecondsAndWritesNothing) {
    // 625 ms per read: 16 reads of 256 sectors fill the 10 s, 204 KiB/s.
    TestDrive d = drive("SCSI000", 1, 625);
    std::atomic<bool> readError{true};
    EXPECT_EQ(SpeedTest::measure(d.disk, readError), 204u);
    EXPECT_FALSE(readError.load());
    EXPECT_EQ(d.counting->counts(BlockIo::ReadToBuffer).requests, 16u);
    EXPECT_EQ(d.counting->reads().sectors, 4096u);
    EXPECT_EQ(d.counting->writes().requests, 0u);
    // 2048 sectors: 0, 256, ... 1536, then from 0 again (1792 + 256 reaches the end).
    const std::vector<u64> pos = d.clocked->positions();
    ASSERT_EQ(pos.size(), 16u);
    for (size_t i = 0; i < pos.size(); ++i) EXPECT_EQ(pos[i], (i % 7) * 256) << i;
}

TEST_F(SpeedMeasureTest, AReadErrorEndsTheDrivesRun) {
    TestDrive d = drive("SCSI000", 1, 625);
    d.faults->addUnreadable(1100);
    std::atomic<bool> readError{false};
    // Reads at 0, 256, 512 and 768 are whole; the one at 1024 stops short at 1100.
    // Five reads took 3125 ms: (1024 + 76) sectors give 176 KiB/s.
    EXPECT_EQ(SpeedTest::measure(d.disk, readError), SpeedTest::rate(1100, 3125));
    EXPECT_TRUE(readError.load());
    EXPECT_EQ(d.clocked->positions().size(), 5u);
    EXPECT_EQ(d.counting->writes().requests, 0u);
}

TEST_F(SpeedMeasureTest, TwoDrivesReadInLockStep) {
    // Each read moves the clock 250 ms: a cycle of both drives takes 500 ms. The cycle
    // starting at 10 s is the last one and counts; 21 cycles in all.
    TestDrive a = drive("SCSI000", 1, 250);
    TestDrive b = drive("SCSI010", 2, 250);
    std::atomic<bool> readError{true};
    const u32 kbps = SpeedTest::measureParallel({a.disk, b.disk}, readError);
    EXPECT_FALSE(readError.load());
    EXPECT_EQ(a.counting->counts(BlockIo::ReadToBuffer).requests, 21u);
    EXPECT_EQ(b.counting->counts(BlockIo::ReadToBuffer).requests, 21u);
    EXPECT_EQ(kbps, SpeedTest::rate(2 * 21 * 256, 10000));
    EXPECT_EQ(a.counting->writes().requests + b.counting->writes().requests, 0u);

    // A drive that fails stops reading; the other goes on, and the flag is set.
    a.counting->reset();
    b.counting->reset();
    a.faults->addUnreadable(600);
    const u32 withError = SpeedTest::measureParallel({a.disk, b.disk}, readError);
    EXPECT_TRUE(readError.load());
    EXPECT_EQ(a.clocked->positions().size(), 21u + 3u);
    // Three cycles of 500 ms; then only b moves the clock, 250 ms per cycle: the cycle
    // starting at 10 s is the 38th.
    EXPECT_EQ(b.counting->counts(BlockIo::ReadToBuffer).requests, 38u);
    EXPECT_EQ(withError, SpeedTest::rate(512 + 88 + 38 * 256, 10000));
}

TEST_F(SpeedMeasureTest, TheSameDriveTwiceSharesTheBuffer) {
    // Two partitions of one drive chosen on the partition page.
    TestDrive a = drive("SCSI000", 1, 250);
    std::atomic<bool> readError{true};
    const u32 kbps = SpeedTest::measureParallel({a.disk, a.disk}, readError);
    EXPECT_FALSE(readError.load());
    EXPECT_EQ(a.counting->counts(BlockIo::ReadToBuffer).requests, 42u);
    EXPECT_EQ(kbps, SpeedTest::rate(42 * 256, 10000));
}

// The windows, on the toolkit with the virtual clock.
class SpeedTestWindowTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        AppLock lock;
        SpeedTest::setParent(main);
    }
    void TearDown() override {
        SpeedTest::waitForTests();
        {
            AppLock lock;
            SpeedTest::clear();
        }
        UiTest::TearDown();
    }
    TestDrive drive(const std::string& name, u64 megabytes, u64 msPerRead) {
        TestDrive d = makeDrive(dir, name, megabytes, "", "VTR " + name, "S-" + name, msPerRead);
        openDisk(d, name);
        return d;
    }
    bool dialogShown() {
        AppLock lock;
        return SpeedTest::dialog() && SpeedTest::dialog()->isShown();
    }
    bool shows(const std::string& text) {
        const Ref<Comp> c = ui->findByText(text);
        return c != nullptr;
    }
    testkit::TempDir dir;
};

TEST_F(SpeedTestWindowTest, EscapeHidesTheWindowAndTheResultShowsAtTheEnd) {
    TestDrive d = drive("SCSI000", 1, 625);
    d.clocked->close();
    {
        AppLock lock;
        SpeedTest::start(d.disk, str("Speed test #1 VTR SCSI000 (1 MB)"));
    }
    d.clocked->waitUntilHeld();
    ui->waitIdle();
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(shows(uitest::text(TXT_SPEED_MEASURING)));
    EXPECT_TRUE(shows("Speed test #1 VTR SCSI000 (1 MB)"));
    {
        AppLock lock;
        EXPECT_EQ(SpeedTest::dialog()->bounds().x, 200);
        EXPECT_EQ(SpeedTest::dialog()->bounds().y, 30);
    }
    compareScreen("selection-speed-test-measuring.png");
    // Escape while measuring hides the window; the measurement goes on.
    ASSERT_TRUE(ui->pressCode(KeyCode::Escape));
    EXPECT_FALSE(dialogShown());
    d.clocked->open();
    SpeedTest::waitForTests();
    ui->waitIdle();
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(shows(uitest::text(TXT_SPEED_RESULT_TITLE)));
    EXPECT_TRUE(shows("Measured with 1 drive" + std::string(1, '\x80')) || ui->find<Label>([](Label& l) {
        return l.text() && l.text()->str().rfind("Measured with 1 drive", 0) == 0;
    }));
    EXPECT_FALSE(shows(uitest::text(TXT_SPEED_READ_ERROR)));
    compareScreen("selection-speed-test-result.png");
    // Close hides it again.
    ASSERT_TRUE(ui->click(ui->findByText(uitest::text(TXT_SPEED_CLOSE))));
    EXPECT_FALSE(dialogShown());
    EXPECT_EQ(d.counting->writes().requests, 0u);
}

TEST_F(SpeedTestWindowTest, ADriveThatReadsNothingShowsTheFailure) {
    TestDrive d = drive("SCSI000", 1, 625);
    d.faults->addUnreadable(0, 2048);
    {
        AppLock lock;
        SpeedTest::start(d.disk, str("Speed test #1"));
    }
    SpeedTest::waitForTests();
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(shows(uitest::text(TXT_SPEED_FAILED_1)));
    EXPECT_TRUE(shows(uitest::text(TXT_SPEED_FAILED_2)));
    EXPECT_TRUE(shows(uitest::text(TXT_SPEED_FAILED_3)));
    EXPECT_EQ(d.clocked->positions().size(), 1u);  // not read on after the first failure
    ASSERT_TRUE(ui->click(ui->findByText(uitest::text(TXT_SPEED_CLOSE))));
    EXPECT_FALSE(dialogShown());
}

TEST_F(SpeedTestWindowTest, SeveralDrivesGetACopyOfTheCallersArray) {
    TestDrive a = drive("SCSI000", 1, 250);
    TestDrive b = drive("SCSI010", 1, 250);
    b.faults->addUnreadable(600);
    a.clocked->close();
    {
        Ref<Disk> array[2] = {a.disk, b.disk};
        AppLock lock;
        SpeedTest::startMulti(array, 2, str("Disks #1, #2"));
        // The caller's array is gone once the call returns.
        array[0] = nullptr;
        array[1] = nullptr;
        a.disk = nullptr;
        b.disk = nullptr;
        SpeedTest::startMulti(array, 0, str("nothing"));
    }
    a.clocked->waitUntilHeld();
    a.clocked->open();
    SpeedTest::waitForTests();
    EXPECT_TRUE(dialogShown());
    EXPECT_TRUE(shows("Disks #1, #2"));
    EXPECT_TRUE(shows(uitest::text(TXT_SPEED_READ_ERROR)));
    EXPECT_TRUE(ui->find<Label>(
        [](Label& l) { return l.text() && l.text()->str().rfind("Measured with 2 drives", 0) == 0; }));
    EXPECT_GT(a.counting->counts(BlockIo::ReadToBuffer).requests, 3u);
    EXPECT_EQ(b.clocked->positions().size(), 3u);
    compareScreen("selection-speed-test-several.png");
}

// The speed-test button of the pages, over the registry's drives.
class SpeedTestButtonTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        drives = std::make_unique<ThreeDrives>(250);
        AppLock lock;
        SpeedTest::setParent(main);
    }
    void TearDown() override {
        SpeedTest::waitForTests();
        {
            AppLock lock;
            SpeedTest::clear();
            main->content()->removeAll();
        }
        drives.reset();
        UiTest::TearDown();
    }
    template <class Page>
    Ref<Page> place(const Ref<Page>& page) {
        AppLock lock;
        Ref<Comp> desk = main->content();
        desk->setLayout(VLayout::create());
        desk->add(page->rootComponent());
        desk->relayout();
        return page;
    }
    u64 readsOf(size_t drive) { return drives->drives[drive].counting->counts(BlockIo::ReadToBuffer).requests; }
    std::unique_ptr<ThreeDrives> drives;
};

TEST_F(SpeedTestButtonTest, TheDiskPageTestsTheSelectedDrives) {
    Ref<DriveListView> page;
    {
        AppLock lock;
        page = place(DriveListView::create(makeRef<FakeOwner>(), true));
    }
    // Nothing selected: no test.
    ASSERT_TRUE(ui->click(page->speedTestButton()));
    EXPECT_FALSE(SpeedTest::dialog());
    {
        AppLock lock;
        page->selectDrive(1);
    }
    ASSERT_TRUE(ui->click(page->speedTestButton()));
    SpeedTest::waitForTests();
    EXPECT_TRUE(ui->findByText("Speed test " + TextFmt::withSizeMB(drives->drives[1].disk, 1)->str()));
    EXPECT_GT(readsOf(1), 0u);
    EXPECT_EQ(readsOf(0) + readsOf(2), 0u);

    // Several targets: drives 2 and 0, in lock-step.
    ASSERT_TRUE(ui->click(page->fanvorBox()));
    {
        AppLock lock;
        page->list()->clearSelection();
        page->list()->select(2);
        page->list()->select(0);
    }
    ASSERT_TRUE(ui->click(page->speedTestButton()));
    SpeedTest::waitForTests();
    EXPECT_TRUE(ui->findByText(uitest::text(TXT_DISKS) + " #1, #3"));
    EXPECT_EQ(readsOf(0), readsOf(2));
    EXPECT_GT(readsOf(0), 0u);
    for (const TestDrive& d : drives->drives) EXPECT_EQ(d.counting->writes().requests, 0u);
}

TEST_F(SpeedTestButtonTest, ThePartitionPageTestsOneDrivePerSelectedPartition) {
    Ref<PartitionSelectPage> page;
    {
        AppLock lock;
        page = place(PartitionSelectPage::create(makeRef<FakeOwner>(), true));
    }
    ASSERT_TRUE(ui->click(page->fanvorBox()));
    {
        AppLock lock;
        page->list()->select(page->rowOf(0, 0));
        page->list()->select(page->rowOf(0, 1));
        page->list()->select(page->rowOf(1, 0));
    }
    ASSERT_TRUE(ui->click(page->speedTestButton()));
    SpeedTest::waitForTests();
    // Drive 0 is read once for each of its two partitions.
    EXPECT_EQ(readsOf(0), 2 * readsOf(1));
    EXPECT_GT(readsOf(1), 0u);
    EXPECT_EQ(readsOf(2), 0u);
    EXPECT_TRUE(ui->find<Label>(
        [](Label& l) { return l.text() && l.text()->str().rfind("Measured with 3 drives", 0) == 0; }));
}

}  // namespace
