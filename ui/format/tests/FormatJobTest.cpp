// The format job and its progress window over a real registry disk made with sfdisk:
// two partitions, the second on sectors that refuse writes, so that the result shows
// one formatted and one failed target; fsck.fat and mtools judge the formatted one.
// The window is polled on the virtual clock.
#include <memory>

#include "runtime/gui/Layout.h"
#include "ui/format/FormatConfirmation.h"
#include "ui/format/FormatJob.h"
#include "ui/format/FormatProgressDialog.h"
#include "ui/selection/tests/SelectionTestKit.h"
#include "ui/tests/CopyFlowTestKit.h"

namespace {

using namespace seltest;

constexpr u64 kFirst = 2048, kSecond = 83968, kSize = 81920;

// Texts of the labels a container holds, in order.
std::vector<std::string> labelTexts(const Ref<Container>& c) {
    std::vector<std::string> out;
    for (size_t i = 0; i < c->childCount(); ++i) {
        if (const Ref<Label> l = refCast<Label>(c->child(i))) out.push_back(l->text()->str());
    }
    return out;
}

class FormatJobTest : public uitest::UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        installVolumeInfoProbe();
        drive = makeDrive(dir, "AHCI010", 84,
                          "label: dos\nstart=2048, size=81920, type=c\nstart=83968, size=81920, type=c\n", "VTR Disk 84",
                          "F84-0001");
        openDisk(drive, "AHCI010");
        DriveRegistry::add(drive.disk);
        // Every write into the second partition fails.
        drive.faults->setWriteFailFrom(kSecond);
    }
    void TearDown() override {
        {
            AppLock lock;
            FormatProgressDialog::clear();
        }
        DriveRegistry::reset();
        UiTest::TearDown();
    }
    std::vector<std::string> results() {
        AppLock lock;
        return labelTexts(FormatProgressDialog::current()->results());
    }
    void clickClose() {
        Rect r;
        {
            AppLock lock;
            r = FormatProgressDialog::current()->button()->screenBounds();
        }
        ui->clickAt(r.x + r.w / 2, r.y + r.h / 2);
        ui->waitIdle();
    }
    bool closeEnabled() {
        AppLock lock;
        return FormatProgressDialog::current()->button()->isEnabled();
    }

    testkit::TempDir dir;
    TestDrive drive;
};

TEST_F(FormatJobTest, SecondPartitionFailsAndTheFirstIsCleanFat32) {
    const u32 drives[] = {0, 0};
    const s32 partitions[] = {0, 1};
    Ref<FormatJob> job = startFormatJob(drives, partitions, 2);
    {
        AppLock lock;
        FormatProgressDialog::open(main, job);
    }
    ASSERT_TRUE(job->waitDone(120000));
    EXPECT_TRUE(job->targetOk(0));
    EXPECT_FALSE(job->targetOk(1));
    EXPECT_FALSE(job->targetLockFailed(0));
    EXPECT_FALSE(job->targetLockFailed(1));
    EXPECT_FALSE(job->targetOk(2));  // past the end
    // Nothing shows before the first tick, one second after the opening.
    EXPECT_TRUE(results().empty());
    EXPECT_FALSE(closeEnabled());
    ui->advance(1000);
    const std::string prefix = uitest::text(TXT_FORMAT_LIST_PREFIX);
    EXPECT_EQ(results(), (std::vector<std::string>{uitest::text(TXT_FORMAT_DONE_SOME), prefix + "#1:1",
                                                   uitest::text(TXT_FORMAT_FAILED_SOME), prefix + "#1:2"}));
    EXPECT_TRUE(closeEnabled());
    compareScreen("format-progress-mixed.png");

    const testkit::CommandResult fsck = testkit::checkFat(drive.image, kFirst * 512, kSize * 512);
    EXPECT_TRUE(fsck.ok()) << fsck.describe();
    const std::string part = dir.file("first.img");
    ASSERT_TRUE(testkit::extractRegion(drive.image, kFirst * 512, kSize * 512, part));
    const testkit::CommandResult info = testkit::runTool({"minfo", "-i", part, "::"});
    ASSERT_TRUE(info.ok()) << info.describe();
    EXPECT_NE(info.out.find("FAT32"), std::string::npos) << info.out;
    // The failed partition was not turned into a file system.
    EXPECT_FALSE(testkit::checkFat(drive.image, kSecond * 512, kSize * 512).ok());

    // The close button ends the window.
    clickClose();
    AppLock lock;
    EXPECT_FALSE(FormatProgressDialog::window()->isShown());
}

// The window waits for the job: ticks before the end change nothing, and the close
// button stays disabled (a click on it does nothing).
TEST_F(FormatJobTest, CloseStaysDisabledWhileTheJobRuns) {
    const u32 drives[] = {0};
    const s32 partitions[] = {0};
    Ref<FormatJob> job = FormatJob::create(drives, partitions, 1);  // not started yet
    {
        AppLock lock;
        FormatProgressDialog::open(main, job);
    }
    ui->advance(3000);
    EXPECT_TRUE(results().empty());
    EXPECT_FALSE(closeEnabled());
    clickClose();
    {
        AppLock lock;
        EXPECT_TRUE(FormatProgressDialog::window()->isShown());
    }
    job->run();
    ui->advance(1000);
    EXPECT_EQ(results(), std::vector<std::string>{uitest::text(TXT_FORMAT_DONE_ONE)});
    EXPECT_TRUE(closeEnabled());
}

// One-target and all/none results, from jobs run on the test's thread.
TEST_F(FormatJobTest, ResultTextsForEachOutcome) {
    const std::string prefix = uitest::text(TXT_FORMAT_LIST_PREFIX);
    struct Case {
        const char* name;
        std::vector<s32> partitions;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        {"one failed", {1}, {uitest::text(TXT_FORMAT_FAILED_ONE), uitest::text(TXT_FORMAT_SEE_LOG)}},
        {"none", {1, 1}, {uitest::text(TXT_FORMAT_DONE_NONE), prefix + "#1:2, #1:2", uitest::text(TXT_FORMAT_SEE_LOG)}},
        {"all", {0, 0}, {uitest::text(TXT_FORMAT_DONE_ALL), prefix + "#1:1, #1:1"}},
        {"drive gone", {0}, {uitest::text(TXT_FORMAT_FAILED_ONE), uitest::text(TXT_FORMAT_SEE_LOG)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u32> drives(c.partitions.size(), std::string(c.name) == "drive gone" ? 5u : 0u);
        Ref<FormatJob> job = FormatJob::create(drives.data(), c.partitions.data(), static_cast<u32>(drives.size()));
        job->run();
        {
            AppLock lock;
            FormatProgressDialog::open(main, job);
        }
        ui->advance(1000);
        EXPECT_EQ(results(), c.lines);
    }
}

// The question names the disk and the partition, or lists several targets.
TEST_F(FormatJobTest, ConfirmationNamesTheTargets) {
    using uitest::text;
    const u32 drives[] = {0, 0};
    const s32 partitions[] = {1, 0};
    std::string diskLine, partitionLine;
    {
        AppLock lock;
        diskLine = text(TXT_FORMAT_DISK_PREFIX) + TextFmt::withSizeMB(drive.disk, 0)->str();
        partitionLine = text(TXT_FORMAT_PARTITION_PREFIX) + TextFmt::partitionWithSizeMB(drive.disk->partition(1), s32(1))->str();
        confirmFormat(main, drives, partitions, 1);
    }
    Ref<StdDialog> d = DialogSlots::dialog(DialogId::ConfirmFormat);
    ASSERT_TRUE(d);
    EXPECT_EQ(uitest::texts(uitest::shownLines(d)),
              (std::vector<std::string>{text(TXT_FORMAT_FAT32_ONE), text(TXT_FORMAT_LOSS_ONE), "", text(TXT_FORMAT_WHAT_ONE),
                                        diskLine, partitionLine}));
    compareScreen("format-question-one.png");
    {
        AppLock lock;
        confirmFormat(main, drives, partitions, 2);
    }
    d = DialogSlots::dialog(DialogId::ConfirmFormat);
    EXPECT_EQ(uitest::texts(uitest::shownLines(d)),
              (std::vector<std::string>{text(TXT_FORMAT_FAT32_MANY), text(TXT_FORMAT_LOSS_MANY), "", text(TXT_FORMAT_WHAT_MANY),
                                        text(TXT_FORMAT_TARGETS_PREFIX) + "#1:2, #1:1"}));
}

}  // namespace
