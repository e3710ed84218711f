// The image journey: a backup of the demo source disk into an image on the backup
// disk's FAT32 partition, then a restore of that image onto a fresh disk, both through
// the wizard's image pages.
#include <cctype>

#include "app/journeys/tests/JourneyKit.h"
#include "runtime/gui/ScrollView.h"

namespace journey {
namespace {

class ImageJourney : public Journey {
protected:
    // The image page's row of a drive's partition, clicked as the user chooses it
    // (the list scrolled to it first).
    void clickPartitionRow(bool target, s32 drive, s32 partition) {
        Point p{};
        s32 row = -1;
        Ref<TextList> list;
        {
            AppLock lock;
            const Ref<ImageSelectPage> page = pages().imagePage(target);
            row = page->rowOf(drive, partition);
            ASSERT_GE(row, 0);
            list = page->list();
            ASSERT_TRUE(ScrollView::around(*list));
        }
        // The row is in sight once the scrolled list is laid out again.
        ASSERT_TRUE(waitFor([&] {
            ScrollView* view = ScrollView::around(*list);
            view->showRect(*list, {0, list->rowHeight() * row, 10, list->rowHeight()});
            const Rect r = list->screenBounds(), shown = view->screenBounds();
            p = {r.x + 20, r.y + list->rowHeight() * row + list->rowHeight() / 2};
            return p.y > shown.y && p.y + list->rowHeight() / 2 < shown.y + shown.h;
        }));
        ui()->clickAt(p.x, p.y);
        ui()->waitIdle();
        AppLock lock;
        EXPECT_EQ(pages().imagePage(target)->selectedDrive(), drive);
        EXPECT_EQ(pages().imagePage(target)->selectedPartition(), partition);
    }
    void expectCleanReport(const std::string& step, const std::string& line) {
        ASSERT_TRUE(waitFor([this] { return topWindowText().find("report") != std::string::npos; }))
            << screenText();
        shot(step + "-report");
        const std::string report = topWindowText();
        EXPECT_NE(report.find(line), std::string::npos) << report;
    }
    // Answers the dialogs between the copy page's start and the copy's end.
    void startAndRun() {
        ASSERT_TRUE(clickAction());
        if (topWindowText().find("Resize partitions") != std::string::npos) {
            ASSERT_TRUE(press("Copy without resizing"));
        }
        // The restore onto the larger disk: the partitions keep their sizes.
        if (topWindowText().find("enlarge the partitions?") != std::string::npos) {
            ASSERT_TRUE(press("Keep sizes"));
        }
        ASSERT_NO_FATAL_FAILURE(confirmAndRun());
        if (topWindowText().find("MBR update") != std::string::npos) {
            ASSERT_TRUE(press("Skip"));
        }
    }
};

TEST_F(ImageJourney, BackupToTheFatPartitionThenRestoreToAFreshDisk) {
    JourneySetup setup;
    setup.extra.push_back({"SCSI030", "fresh.img", 100, "Demo Fresh"});
    ASSERT_NO_FATAL_FAILURE(begin(setup));
    const std::string backupTable = testkit::sfdiskDump(file("backup.img")).out;

    // The backup: the source disk into an image named "journey" on the backup disk.
    ASSERT_NO_FATAL_FAILURE(passCopyType(1, 3));
    clickDriveRow(false, Drive::Source);
    ASSERT_TRUE(clickNext());
    // Next estimates the image's size first, under a wait notice.
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 2 && !pages().isEstimating(); })) << screenText();
    ASSERT_NO_FATAL_FAILURE(clickPartitionRow(true, Drive::Backup, 0));
    Ref<Comp> name;
    {
        AppLock lock;
        name = pages().imagePage(true)->nameField();
    }
    ASSERT_TRUE(ui()->click(name));
    ASSERT_TRUE(ui()->type("journey"));
    ui()->waitIdle();
    shot("image-target");
    ASSERT_TRUE(clickNext()) << screenText();
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 3; })) << screenText();
    ui()->waitIdle();
    shot("backup-options");
    ASSERT_TRUE(clickNext()) << screenText();
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 4; })) << screenText();
    ASSERT_NO_FATAL_FAILURE(startAndRun());
    ASSERT_NO_FATAL_FAILURE(expectCleanReport("backup", "The image was created without errors."));

    // The backup disk keeps its table and a clean FAT that now holds the image's files.
    EXPECT_EQ(testkit::sfdiskDump(file("backup.img")).out, backupTable);
    const TablePartition fat = partitionsOf(file("backup.img")).at(0);
    const testkit::CommandResult fsck = testkit::checkFat(file("backup.img"), fat.region().offset(), fat.region().bytes());
    EXPECT_TRUE(fsck.ok()) << fsck.out << fsck.err;
    const testkit::CommandResult dir = testkit::runTool(
        {"mdir", "-/", "-b", "-i", file("backup.img") + "@@" + std::to_string(fat.region().offset()), "::"});
    std::string names = dir.out;
    for (char& c : names) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(names.find("journey"), std::string::npos) << dir.out << dir.err;

    // The restore: the image back onto the fresh disk, from the start of the wizard.
    ASSERT_TRUE(press("Start over")) << topWindowText();
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 0; }));
    {
        AppLock lock;
        pages().copyTypePage()->setSourceKind(3);
        pages().copyTypePage()->setTargetKind(1);
    }
    ASSERT_TRUE(onEventThread([this] { app()->nextRequested(); }));
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 1; }, 5));
    ASSERT_NO_FATAL_FAILURE(clickPartitionRow(false, Drive::Backup, 0));
    Point imageRow{};
    {
        AppLock lock;
        const Ref<TextList> images = pages().imagePage(false)->imageList();
        ASSERT_GE(images->rowCount(), 1u);
        const Rect r = images->screenBounds();
        imageRow = {r.x + 20, r.y + images->rowHeight() / 2};
    }
    ui()->clickAt(imageRow.x, imageRow.y);
    ui()->waitIdle();
    shot("image-source");
    {
        AppLock lock;
        ASSERT_TRUE(pages().imagePage(false)->selectedImage()) << screenText();
    }
    ASSERT_TRUE(clickNext()) << screenText();
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 2; })) << screenText();
    clickDriveRow(true, Drive::Extra);
    shot("restore-target");
    ASSERT_TRUE(clickNext()) << screenText();
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 3; })) << screenText();
    ASSERT_TRUE(clickNext()) << screenText();
    ASSERT_TRUE(waitFor([this] { return app()->choice().step == 4; })) << screenText();
    ASSERT_NO_FATAL_FAILURE(startAndRun());
    ASSERT_NO_FATAL_FAILURE(expectCleanReport("restore", "The copy was completed without errors."));
    const std::string report = topWindowText();
    for (const char* line : {"#3 Demo Backup (100 MB)", "journey", "#4 Demo Fresh (100 MB)"})
        EXPECT_NE(report.find(line), std::string::npos) << line << "\n" << report;

    // The fresh disk has the source's table and its three volumes, clean and holding
    // the source's files.
    EXPECT_EQ(partitionsOf(file("fresh.img")).size(), partitionsOf(file("source.img")).size());
    const testkit::CommandResult src = testkit::sfdiskDump(file("source.img"));
    const testkit::CommandResult dst = testkit::sfdiskDump(file("fresh.img"));
    const auto body = [](const std::string& dump, const std::string& name) {
        std::string out = dump.substr(dump.find("\n\n"));
        for (size_t at; (at = out.find(name)) != std::string::npos;) out.erase(at, name.size());
        return out;
    };
    EXPECT_EQ(body(dst.out, file("fresh.img")), body(src.out, file("source.img")));
    expectDemoVolumes(file("fresh.img"), file("files"));
}

}  // namespace
}  // namespace journey
