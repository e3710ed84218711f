// The end-of-copy report: its three verdict lines, the rows and their alignment in
// pixels, the target rows of many targets, the buttons; and the details table with one
// row per target, red where a target failed.
#include "CopyFlowTestKit.h"

#include "app/TextFmt.h"
#include "runtime/core/Sys.h"
#include "ui/report/CopyReport.h"

namespace {

using namespace uitest;

// Builds the outcome of a finished copy, alters it for a case, shows the report or the details
// table and reads the labels back. The fixture fills the global DriveRegistry with a source at
// index 0 and two targets at 1 and 2, and the outcomes refer to drives by these indexes. Most
// tests start from cleanCopy(), widen it with severalDisks() where several targets are needed, and
// pass it to reportLines(), which closes the report again; report() leaves it open for clicks,
// screen comparisons and the details table.
class CopyReportTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Emptied before the first add so that the indexes start at 0. makeDrive also builds the
        // device name from the current count, giving SCSI000, SCSI010 and SCSI020 here.
        DriveRegistry::reset();
        DriveRegistry::add(makeDrive(400000, "Source Disk", {100000, 150000}, "ACME", "S-1"));
        DriveRegistry::add(makeDrive(300000, "Target One", {50000, 40000, 30000, 20000}, "ACME", "T-1"));
        DriveRegistry::add(makeDrive(300001, "Target Two", {50000, 40000, 30000, 20000}, "", "T-2"));
        flow = makeRef<FakeApp>("flow", &log);
    }
    void TearDown() override {
        // The registry is global, so the drives are dropped here rather than left for the next
        // test.
        DriveRegistry::reset();
        UiTest::TearDown();
    }
    // A finished disk-to-disk copy to drive 1 without errors.
    static Ref<CopyOutcome> cleanCopy() {
        Ref<CopyOutcome> s = makeRef<CopyOutcome>();
        s->copyCompleted = true;
        // Formatted from the registry at once, so the drives must have been added before this is
        // called.
        s->sourceDriveText = TextFmt::withSizeMB(DriveRegistry::get(0), 0);
        s->sectorsWritten = 399999;
        s->elapsedSeconds = 754;
        s->targetDrives = {1};
        // A partition of -1 stands for the drive as a whole.
        s->targetPartitions = {-1};
        s->targets = {{399999, 0, 0, false}};
        return s;
    }
    static void severalDisks(CopyOutcome& s, std::vector<u32> drives) {
        // The three vectors run in parallel, one entry for each target, and must keep the same
        // length. A drive may occur twice: {1, 2, 1} is three targets on two drives.
        s.severalTargets = drives.size() > 1;
        s.targetDrives = drives;
        s.targetPartitions.assign(drives.size(), -1);
        s.targets.assign(drives.size(), TargetOutcome{1000, 0, 0, false});
    }
    Ref<StdDialog> report(const Ref<CopyOutcome>& s) {
        AppLock lock;
        showCopyReport(main, flow, s);
        return DialogSlots::dialog(DialogId::CopyReport);
    }
    std::vector<ShownLine> reportLines(const Ref<CopyOutcome>& s) {
        Ref<StdDialog> d = report(s);
        std::vector<ShownLine> lines = shownLines(d);
        AppLock lock;
        d->close();
        return lines;
    }
    // The line whose visible text starts with the label (t + ":").
    static const ShownLine* row(const std::vector<ShownLine>& lines, TextId label) {
        // The colon is part of the match, so a longer label with the same beginning is not taken.
        // The returned pointer points into the caller's vector and is valid only as long as that
        // lives.
        const std::string want = text(label) + ":";
        for (const ShownLine& l : lines)
            if (l.text.compare(0, want.size(), want) == 0) return &l;
        return nullptr;
    }
    static std::string value(const ShownLine* l) {
        if (!l) return "<no row>";
        const std::string v = l->text;
        // Alignment characters stand between label and value, so the value begins after the last
        // of them. A row without padding is cut after its first colon instead.
        const size_t end = v.find_last_of('\x80');
        return visible(end == std::string::npos ? v.substr(v.find(':') + 1) : v.substr(end + 1));
    }
    Ref<FakeApp> flow;
};

TEST_F(CopyReportTest, VerdictLinesFollowTheOutcome) {
    struct Case {
        const char* name;
        std::function<void(CopyOutcome&)> change;
        std::vector<std::string> verdict;  // the bold lines before the first empty line
    };
    const auto t = [](TextId id) { return text(id); };
    // The verdict is a copy line, a verification line and, unless the target is an image, an MBR
    // line. The "3" counts targets, not distinct drives. With both MBR flags at their defaults the
    // skipped line appears; clearing mbrManual gives the dialog line, and clearing mbrRecommended
    // too gives the automatic one.
    const Case cases[] = {
        {"clean copy, three targets", [](CopyOutcome& s) { severalDisks(s, {1, 2, 1}); },
         {t(TXT_REPORT_OK_MANY_BEFORE) + "3" + t(TXT_REPORT_OK_MANY_AFTER), t(TXT_REPORT_NOT_VERIFIED_MANY),
          t(TXT_REPORT_MBR_SKIPPED_MANY)}},
        {"read errors, recommended MBR fix",
         [](CopyOutcome& s) {
             s.readErrors = 12;
             s.mbrManual = false;
         },
         {t(TXT_REPORT_ERRORS_ONE), t(TXT_REPORT_NOT_VERIFIED_ONE), t(TXT_REPORT_MBR_DIALOG_ONE)}},
        {"verified, automatic MBR fix",
         [](CopyOutcome& s) {
             // Both flags are needed for the verified line; verifyEnabled alone gives the
             // incomplete one, as the next case shows.
             s.verifyEnabled = s.verifyCompleted = true;
             s.mbrManual = s.mbrRecommended = false;
         },
         {t(TXT_REPORT_OK_ONE), t(TXT_REPORT_VERIFIED_ONE), t(TXT_REPORT_MBR_AUTO_ONE)}},
        {"verification enabled, not completed",
         [](CopyOutcome& s) { s.verifyEnabled = true; },
         {t(TXT_REPORT_OK_ONE), t(TXT_REPORT_VERIFY_INCOMPLETE_ONE), t(TXT_REPORT_MBR_SKIPPED_ONE)}},
        {"aborted", [](CopyOutcome& s) { s.copyCompleted = false; },
         {t(TXT_REPORT_INCOMPLETE), t(TXT_REPORT_NOT_VERIFIED_ONE), t(TXT_REPORT_MBR_SKIPPED_ONE)}},
        {"image target: no MBR line",
         [](CopyOutcome& s) {
             s.targetKind = 3;
             s.targetImageName = str("monday");
         },
         {t(TXT_REPORT_OK_IMAGE_ONE), t(TXT_REPORT_NOT_VERIFIED_IMAGE_ONE)}},
        {"one of two targets given up without a counted error (its commit failed)",
         [](CopyOutcome& s) {
             severalDisks(s, {1, 2});
             // The error counters stay at zero, so this flag on one target must be enough to turn
             // the verdict from success to errors.
             s.targets[1].limitReached = true;
         },
         {t(TXT_REPORT_ERRORS_MANY), t(TXT_REPORT_NOT_VERIFIED_MANY), t(TXT_REPORT_MBR_SKIPPED_MANY)}},
        {"image target, two, with write errors",
         [](CopyOutcome& s) {
             severalDisks(s, {1, 2});
             s.targetKind = 3;
             s.writeErrors = 1;
         },
         {t(TXT_REPORT_ERRORS_IMAGE_MANY), t(TXT_REPORT_NOT_VERIFIED_IMAGE_MANY)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh outcome for each case, so that no change carries over to the next.
        Ref<CopyOutcome> s = cleanCopy();
        c.change(*s);
        const std::vector<ShownLine> lines = reportLines(s);
        std::vector<std::string> verdict;
        for (const ShownLine& l : lines) {
            // The first empty line ends the verdict. Without it the rows below would be collected
            // too and the comparison would fail.
            if (l.text.empty()) break;
            EXPECT_TRUE(l.bold) << l.text;
            verdict.push_back(l.text);
        }
        EXPECT_EQ(verdict, c.verdict);
    }
}

TEST_F(CopyReportTest, RowsAreAlignedInPixels) {
    Ref<CopyOutcome> s = cleanCopy();
    // Four digits, so that the thousands separator is exercised.
    s->readErrors = 1234;
    s->verifyEnabled = true;
    const std::vector<ShownLine> lines = reportLines(s);
    const Ref<WinFont> font = UiFonts::normal();
    const TextId labels[] = {TXT_DISK, TXT_LABEL_SECTORS_WRITTEN, TXT_LABEL_READ_ERRORS, TXT_LABEL_WRITE_ERRORS,
                             TXT_LABEL_VERIFY_ERRORS, TXT_LABEL_ELAPSED, TXT_LABEL_DATA_WRITTEN};
    u32 labelWidth = 0, valueWidth = 0;
    std::vector<std::string> rowTexts;
    for (TextId l : labels) labelWidth = std::max(labelWidth, font->textWidth(text(l) + ":"));
    // The drive texts belong in this list: they count towards the widest value although they are
    // not right-aligned themselves.
    const std::string values[] = {s->sourceDriveText->str(), TextFmt::withSizeMB(DriveRegistry::get(1), 1)->str(),
                                  TextFmt::groupDigits(399999)->str(), "1,234", "0", "0",
                                  TextFmt::duration(u64(754))->str(), "195 MB"};
    for (const std::string& v : values) valueWidth = std::max(valueWidth, font->textWidth(v));
    // Source and target drive rows: the value starts right after the padded label.
    std::vector<const ShownLine*> driveRows;
    // Source and target use the same label, and row() would stop at the first, so both are
    // gathered here.
    for (const ShownLine& l : lines)
        if (l.text.compare(0, text(TXT_DISK).size() + 1, text(TXT_DISK) + ":") == 0) driveRows.push_back(&l);
    ASSERT_EQ(driveRows.size(), 2u);
    EXPECT_EQ(font->textWidth(driveRows[0]->text), labelWidth + font->textWidth(values[0]));
    EXPECT_EQ(font->textWidth(driveRows[1]->text), labelWidth + font->textWidth(values[1]));
    // Number rows end at the same pixel: label column + widest value + 16.
    for (TextId l : {TXT_LABEL_SECTORS_WRITTEN, TXT_LABEL_READ_ERRORS, TXT_LABEL_WRITE_ERRORS,
                     TXT_LABEL_VERIFY_ERRORS, TXT_LABEL_ELAPSED, TXT_LABEL_DATA_WRITTEN}) {
        const ShownLine* r = row(lines, l);
        ASSERT_TRUE(r) << text(l);
        // The raw text is measured, not the visible one, because the alignment characters make up
        // the padding. With a label column of 90 and a widest value of 200 pixels, each number row
        // would end at 90 + 200 + 16 = 306.
        EXPECT_EQ(font->textWidth(r->text), labelWidth + valueWidth + 16) << r->text;
    }
    EXPECT_EQ(value(row(lines, TXT_LABEL_READ_ERRORS)), "1,234");
    // 399999 sectors of 512 bytes are 204,799,488 bytes, or 195.3 units of 1,048,576 bytes, shown
    // without the fraction.
    EXPECT_EQ(value(row(lines, TXT_LABEL_DATA_WRITTEN)), "195 MB");
    // Both disks: the closing note.
    EXPECT_EQ(lines.back().text, text(TXT_REPORT_DISK_NOTE));
}

TEST_F(CopyReportTest, TheVerifyRowOnlyWhenVerificationRanOrWasDueAndImageNamesTakeTheWindowRows) {
    Ref<CopyOutcome> aborted = cleanCopy();
    aborted->copyCompleted = false;
    // The vector is a temporary, so the result is tested for null and not kept.
    EXPECT_FALSE(row(reportLines(aborted), TXT_LABEL_VERIFY_ERRORS));
    Ref<CopyOutcome> due = cleanCopy();
    due->verifyEnabled = true;
    EXPECT_TRUE(row(reportLines(due), TXT_LABEL_VERIFY_ERRORS));

    Ref<CopyOutcome> image = cleanCopy();
    image->targetKind = 3;
    image->targetImageName = str("monday");
    image->sourceWindowText = str("0 - 99");
    const std::vector<ShownLine> lines = reportLines(image);
    EXPECT_EQ(value(row(lines, TXT_IMAGE)), "monday");
    EXPECT_EQ(value(row(lines, TXT_LABEL_SECTOR_WINDOW)), "0 - 99");
    // The closing note needs a disk on both sides; here the target is an image.
    EXPECT_NE(lines.back().text, text(TXT_REPORT_DISK_NOTE));
}

TEST_F(CopyReportTest, TenPartitionTargetsOnTwoDrivesFillRowsThreeAndFour) {
    Ref<CopyOutcome> s = cleanCopy();
    s->sourceKind = s->targetKind = 2;
    s->severalTargets = true;
    // Ten targets, five on each drive, so that the list splits exactly at the change of drive.
    s->targetDrives = {1, 1, 1, 1, 1, 2, 2, 2, 2, 2};
    s->targetPartitions = {0, 1, 2, 3, 4, 0, 1, 2, 3, 4};
    s->targets.assign(10, TargetOutcome{});
    const std::vector<ShownLine> lines = reportLines(s);
    const ShownLine* first = row(lines, TXT_PARTITIONS);
    ASSERT_TRUE(first);
    // row() returned a pointer into lines, so the difference is its index, and the continuation
    // row is the one after it.
    const size_t at = static_cast<size_t>(first - lines.data());
    ASSERT_LT(at + 1, lines.size());
    const Ref<String> head = TextFmt::partitionNumberList(s->targetDrives.data(), s->targetPartitions.data(), 5);
    const Ref<String> tail =
        TextFmt::partitionNumberList(s->targetDrives.data() + 5, s->targetPartitions.data() + 5, 5);
    EXPECT_EQ(visible(first->text), text(TXT_PARTITIONS) + ":" + head->str());
    EXPECT_EQ(visible(lines[at + 1].text), tail->str());  // empty label
    const Ref<WinFont> font = UiFonts::normal();
    // Full width minus list width leaves label and padding. Equal remainders mean that both lists
    // start at the same pixel.
    EXPECT_EQ(font->textWidth(first->text) - font->textWidth(head),
              font->textWidth(lines[at + 1].text) - font->textWidth(tail));
}

TEST_F(CopyReportTest, ButtonsRestartEndAndOpenTheDetailsOverTheReport) {
    Ref<CopyOutcome> s = cleanCopy();
    // The fake application only logs by itself; this hook makes it open the real table with the
    // report's frame as parent.
    app->onShowDetails = [&](const Ref<Frame>& parent) { showCopyDetails(parent, s); };
    Ref<StdDialog> d = report(s);
    Ref<TextButton> details, restart;
    {
        AppLock lock;
        EXPECT_EQ(d->frame()->title()->str(), text(TXT_REPORT_TITLE));
        EXPECT_EQ(d->button(1)->text()->str(), text(TXT_REPORT_RESTART));
        EXPECT_EQ(d->button(2)->text()->str(), text(TXT_REPORT_QUIT));
        details = d->button(3);
        restart = d->button(1);
        EXPECT_EQ(details->text()->str(), text(TXT_DETAILS));
    }
    ASSERT_TRUE(ui->click(details));
    Ref<StdDialog> table;
    {
        AppLock lock;
        table = DialogSlots::dialog(DialogId::CopyDetails);
        ASSERT_TRUE(table);
        EXPECT_TRUE(table->isShown());
        EXPECT_TRUE(d->isShown());
        // Closed before Restart is clicked, which leaves the report as the one open dialog of the
        // two.
        table->close();
    }
    ASSERT_TRUE(ui->click(restart));
    // Details is sent to the application, Restart to the flow object given to showCopyReport.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"app.showDetails", "flow.restart"}));
}

TEST_F(CopyReportTest, DetailsListEachTargetAndMarkFailuresRed) {
    Ref<CopyOutcome> s = cleanCopy();
    severalDisks(*s, {1, 2, 1});
    // Replaces the uniform outcomes from severalDisks and must keep their count of three. The
    // fields are sectors, write errors, verify errors and the given-up flag.
    s->targets = {{300000, 0, 0, false}, {1200, 17, 0, true}, {300000, 0, 3, false}};
    Ref<StdDialog> d;
    {
        AppLock lock;
        showCopyDetails(main, s);
        d = DialogSlots::dialog(DialogId::CopyDetails);
        EXPECT_EQ(d->button(1)->text()->str(), text(TXT_DETAILS_CLOSE));
    }
    const std::vector<ShownLine> cells = shownLines(d);
    // Five header cells and three rows of five. The ASSERT protects the indexes below.
    ASSERT_EQ(cells.size(), 20u);
    const std::vector<std::string> all = texts(cells);
    const std::vector<std::string> header(all.begin(), all.begin() + 5);
    EXPECT_EQ(header, (std::vector<std::string>{text(TXT_DETAILS_TARGET), text(TXT_DETAILS_SECTORS),
                                                text(TXT_DETAILS_WRITE_ERRORS), text(TXT_DETAILS_VERIFY_ERRORS),
                                                text(TXT_DETAILS_RESULT)}));
    for (size_t i = 0; i < 5; ++i) EXPECT_TRUE(cells[i].bold);
    // An empty vendor leaves no leading blank. Errors alone give the with-errors result; the flag
    // in the second row turns 17 write errors into given up.
    const std::vector<std::vector<std::string>> rows = {
        {"ACME Target One T-1", "300,000", "0", "0", text(TXT_DETAILS_OK)},
        {"Target Two T-2", "1,200", "17", "0", text(TXT_DETAILS_GIVEN_UP)},
        {"ACME Target One T-1", "300,000", "0", "3", text(TXT_DETAILS_WITH_ERRORS)},
    };
    const u32 colours[] = {0, 0x800000, 0x800000};
    for (size_t r = 0; r < rows.size(); ++r)
        for (size_t c = 0; c < 5; ++c) {
            const ShownLine& cell = cells[5 + 5 * r + c];
            EXPECT_EQ(cell.text, rows[r][c]) << r << "," << c;
            EXPECT_EQ(cell.colour, colours[r]) << r << "," << c;
            EXPECT_FALSE(cell.bold);
            // Text, colour and font were copied by shownLines, but the margins are read from the
            // live label and need the lock.
            AppLock lock;
            EXPECT_EQ(cell.label->margins().left, c == 0 ? 0 : 4);
            EXPECT_EQ(cell.label->margins().right, 4);
            EXPECT_EQ(cell.label->margins().bottom, 2);
        }
    // An incomplete copy marks every target red, and the clean one as incomplete.
    s->copyCompleted = false;
    {
        AppLock lock;
        d->close();
        showCopyDetails(main, s);
        d = DialogSlots::dialog(DialogId::CopyDetails);
    }
    const std::vector<ShownLine> again = shownLines(d);
    EXPECT_EQ(again[5].colour, 0x800000u);
    EXPECT_EQ(again[9].text, text(TXT_DETAILS_INCOMPLETE));
    // Index 14 is the result cell of the second row, 5 + 5 * 1 + 4. Given up takes precedence over
    // incomplete, whereas the clean first row at index 9 changes.
    EXPECT_EQ(again[14].text, text(TXT_DETAILS_GIVEN_UP));
}

TEST_F(CopyReportTest, HostedAVolumeTargetShowsItsDriveTypeAndVolumeLine) {
    // This setting is shared with other tests, so its value is kept and put back once the report
    // and the expected texts have been made.
    const u64 saved = Sys::info(40);
    Sys::setInfo(40, 1);
    Ref<MemoryBlockDev> dev = MemoryBlockDev::create(1 << 16);
    BlockDevIdentity id;
    id.revision = str("r\nlogical\n\n4");  // a host volume on no host disk
    dev->setIdentity(id);
    Ref<Disk> volume = Disk::create(dev, str("W32_VOL_BD"));
    ASSERT_TRUE(volume);
    // The volume comes after the three fixture drives; the returned index is used instead of a
    // fixed one.
    const u32 index = DriveRegistry::add(volume);
    Ref<CopyOutcome> s = cleanCopy();
    s->sourceKind = s->targetKind = 2;
    s->targetDrives = {index};
    s->targetPartitions = {-1};
    const std::vector<ShownLine> lines = reportLines(s);
    // The expected texts are built while the setting is still 1, under the same conditions as the
    // report.
    const std::string partitionLine = TextFmt::volumeLine(volume)->str();
    const std::string driveType = Disk::hostDriveTypeText(volume->hostDriveType(), false)->str();
    Sys::setInfo(40, saved);
    std::vector<std::string> target;
    bool inTarget = false;
    // Collects the lines between the target heading and the next empty line, without the heading.
    // The source rows come under the same labels, so a search by label could pick the wrong side.
    for (const ShownLine& l : lines) {
        if (l.text == text(TXT_TARGET)) inTarget = true;
        else if (inTarget && l.text.empty()) break;
        else if (inTarget) target.push_back(visible(l.text));
    }
    EXPECT_EQ(target, (std::vector<std::string>{text(TXT_DISK) + ":" + driveType,
                                                text(TXT_PARTITION) + ":" + partitionLine}));
}

// An application that also refreshes the host disks.
class RefreshingApp : public FakeApp, public HostDiskRefresh {
public:
    using FakeApp::FakeApp;
    void updateHostDisks() override { refreshed++; }
    int refreshed = 0;
};

TEST_F(CopyReportTest, HostedTheReportRefreshesTheHostDisksOnce) {
    Ref<RefreshingApp> refreshing = makeRef<RefreshingApp>("app", &log);
    // Replaces the fixture's application for this test, so that the report finds one that can
    // refresh.
    DialogSlots::setApplication(refreshing);
    reportLines(cleanCopy());
    // The first report runs with the setting unchanged and must not refresh, so the final count of
    // 1 belongs to the second report alone.
    EXPECT_EQ(refreshing->refreshed, 0);
    const u64 saved = Sys::info(40);
    Sys::setInfo(40, 1);
    reportLines(cleanCopy());
    Sys::setInfo(40, saved);
    EXPECT_EQ(refreshing->refreshed, 1);
}

TEST_F(CopyReportTest, ScreensAfterACopyWithReadErrors) {
    Ref<CopyOutcome> s = cleanCopy();
    s->readErrors = 37;
    s->verifyEnabled = s->verifyCompleted = true;
    s->verifyErrors = 0;
    s->mbrManual = false;
    severalDisks(*s, {1, 2});
    // The total of both targets, 2 * 399999. The next line replaces the 1000-sector entries from
    // severalDisks so that the details agree with it.
    s->sectorsWritten = 799998;
    s->targets = {{399999, 0, 0, false}, {399999, 0, 0, false}};
    // Left open on purpose: its frame is the parent of the details table shown below.
    report(s);
    compareScreen("dialog-showCopyReport-read-errors.png");
    {
        AppLock lock;
        showCopyDetails(DialogSlots::dialog(DialogId::CopyReport)->frame(), s);
    }
    compareScreen("dialog-showCopyDetails-read-errors.png");
}

}  // namespace
