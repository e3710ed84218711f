// The partition resize dialog: the areas it shows, its three modes, the sizes its
// first button writes per target, the details panel; and its result applied by the
// engine to a used-blocks copy onto a larger disk image, checked with the real tools.
#include <fstream>
#include <map>
#include <regex>

#include "engine/copy/MultiSievraTask.h"
#include "engine/copy/tests/DiskImageKit.h"
#include "engine/tests/TaskWait.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Thread.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/io/RuntimeConfig.h"
#include "ui/resize/ResizeDialog.h"
#include "ui/tests/UiTestKit.h"

namespace {

using uitest::CallLog;
using uitest::FakeApp;
using uitest::UiTest;

// Drives the resize dialog with clicks and keys on hand-made area lists, then runs one real copy
// with the sizes it chose. A fixture test passes a list to open, works the dialog through the
// driver and presses a button. The first button writes targetSizes into that same list and hands
// it to the recording application, so a test keeps its own reference to read the result. Lists
// count in sectors and the bar in whole megabytes, and several expected values depend on that
// conversion. The last test does the fixture's setup itself and carries its list on into the
// engine.
constexpr u64 kMb = 2048;  // sectors

// The fake application that also keeps the list setResize was given.
class ResizeApp : public FakeApp {
public:
    using FakeApp::FakeApp;
    void setResize(bool r, Ref<AreaInfoList> a) override {
        FakeApp::setResize(r, a);
        areas = a;
    }
    // The log tells a list only from null; this reference lets a test check that the very list it
    // opened came back.
    Ref<AreaInfoList> areas;
};

// A resizable area has no upper limit, a fixed one cannot leave its current size. The minimum
// equals the current size in both cases, so no area made here may shrink. targetSizes is left
// alone, which lets a test tell an untouched area from a written one.
AreaInfo area(u32 kind, u64 sectors, bool resizable, const char* label, const char* fs) {
    AreaInfo a;
    a.kind = kind;
    a.currentSize = a.minimumSize = a.newSize = sectors;
    a.maximumSize = resizable ? AreaInfo::kUnlimited : sectors;
    a.name = str(label);
    a.fileSystemName = str(fs);
    return a;
}

Ref<AreaInfoList> listOf(std::initializer_list<AreaInfo> areas) {
    Ref<AreaInfoList> l = AreaInfoList::create();
    for (const AreaInfo& a : areas) l->append(a);
    return l;
}

class ResizeDialogTest : public UiTest {
protected:
    void SetUp() override {
        UiTest::SetUp();
        // Has to follow the base SetUp, which registers a plain FakeApp. Both fakes write to the
        // same log under the same name, so the expected call texts do not depend on which one is
        // in place.
        resizeApp = makeRef<ResizeApp>("app", &log);
        DialogSlots::setApplication(resizeApp);
    }
    void TearDown() override {
        {
            AppLock lock;
            // The base TearDown does not release this dialog and then stops the driver, so the
            // dialog has to go first.
            clearResizeDialog();
        }
        UiTest::TearDown();
    }
    // Shows the dialog and fetches it under one lock. The list moved away is this helper's own
    // reference; the caller's stays valid and sees the sizes written later.
    Ref<ResizeDialog> open(Ref<AreaInfoList> areas, u64 targetSectors, u32 targets) {
        AppLock lock;
        showResizeDialog(main, std::move(areas), targetSectors, targets);
        return resizeDialog();
    }
    // Buttons count from 1. A failed ASSERT leaves only this helper, so the calling test still
    // runs on to its own expectations.
    void press(const Ref<ResizeDialog>& d, u32 button) { ASSERT_TRUE(ui->click(d->dialog()->button(button))); }
    static std::string value(const Ref<ResizeDialog>& d, u32 row) { return std::string(sv(rowValue(d, row))); }
    // Callers count rows from 0; the shift by one skips the table's row 0, and the values stand in
    // column 1. A cell that is not a label gives null.
    static Ref<String> rowValue(const Ref<ResizeDialog>& d, u32 row) {
        Ref<Label> l = refCast<Label>(d->panel()->table()->cell(1, row + 1));
        return l ? l->text() : nullptr;
    }
    Ref<ResizeApp> resizeApp;
};

TEST_F(ResizeDialogTest, AutomaticModeGivesTheVolumeAllFreeSpaceOncePerTarget) {
    // A boot area of 1 MB before the volume counts as taken; trailing sectors do not.
    Ref<AreaInfoList> areas = listOf({area(AreaInfo::kBootArea, kMb, false, "boot", ""),
                                      area(AreaInfo::kVolume, 1000 * kMb, true, "DATA", "FAT32"),
                                      area(AreaInfo::kGap, 5 * kMb, false, "trailing", "")});
    // The target's 4001 MB less the 1 MB boot area give the volume 4000 MB and leave nothing free.
    // If the 5 MB of trailing sectors counted as well, it would be 3995 MB.
    Ref<ResizeDialog> d = open(areas, 4001 * kMb, 2);
    ASSERT_EQ(d->bar()->mbAreas()->size(), 2u);
    EXPECT_EQ((*d->bar()->mbAreas())[0]->new_size, 4000u);
    EXPECT_EQ((*d->bar()->mbAreas())[1]->new_size, 0u);
    EXPECT_TRUE(d->mode(1)->isSelected());
    // By hand: the empty free space selected with Right cannot grow, and the volume
    // cannot grow past it; the sizes stay.
    ASSERT_TRUE(ui->click(d->mode(2)));
    ASSERT_TRUE(ui->pressCode(KeyCode::Right));
    EXPECT_EQ(d->bar()->selectedIndex(), 1);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui->pressCode(KeyCode::Plus));
    ASSERT_TRUE(ui->pressCode(KeyCode::Left));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(ui->pressCode(KeyCode::Plus));
    EXPECT_EQ((*d->bar()->mbAreas())[0]->new_size, 4000u);
    EXPECT_EQ((*d->bar()->pixelAreas())[1]->new_size, 0u);
    press(d, 1);
    EXPECT_FALSE(d->dialog()->isShown());
    ASSERT_EQ(log.calls, (std::vector<std::string>{"app.setResize(1,list)"}));
    ASSERT_EQ(resizeApp->areas, areas);
    // One entry per target, each 4000 * 2048 = 8192000 sectors. Areas that are not volumes get no
    // entry at all.
    EXPECT_EQ((*areas)[1].targetSizes, (std::vector<u64>{4000 * kMb, 4000 * kMb}));
    EXPECT_TRUE((*areas)[0].targetSizes.empty());
    EXPECT_TRUE((*areas)[2].targetSizes.empty());
}

TEST_F(ResizeDialogTest, KeepModeWritesEachVolumesExactSizeAndTheKeysGrowTheSelectedOne) {
    // 100 * 2048 + 77 = 204877 sectors. A size passed through whole megabytes would come back as
    // 204800, so the value written for this volume shows whether the 77 sectors survive.
    const u64 odd = 100 * kMb + 77;  // not a whole number of MB
    Ref<AreaInfoList> areas = listOf({area(AreaInfo::kVolume, odd, true, "SYS", "NTFS"),
                                      area(AreaInfo::kVolume, 297 * kMb, true, "HOME", "EXT3"),
                                      area(AreaInfo::kVolume, 50 * kMb, false, "FIXED", "")});
    // 447 MB of volumes and 396 MB free: 395 usable pixels for 843 MB.
    Ref<ResizeDialog> d = open(areas, 843 * kMb + 77, 1);
    ASSERT_TRUE(ui->click(d->mode(0)));
    // Changing the mode reports nothing; the application hears from the dialog only through its
    // buttons.
    EXPECT_EQ(log.calls.size(), 0u);
    for (const Ref<ResizeArea>& a : *d->bar()->mbAreas()) EXPECT_EQ(a->new_size, a->cur);
    // The second volume, grown by four pixels against the free space.
    ASSERT_TRUE(ui->pressCode(KeyCode::Right));
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(ui->pressCode(KeyCode::Plus));
    ASSERT_EQ(d->bar()->selectedIndex(), 1);
    const u64 pixels = (*d->bar()->pixelAreas())[1]->new_size;
    // 297 * 395 / 843 is 139 in whole numbers, so the width is 143 pixels after four steps.
    // Multiplying first matters: 395 / 843 alone would be 0.
    EXPECT_EQ(pixels, 297u * 395 / 843 + 4);
    const u64 grown = (*d->bar()->mbAreas())[1]->new_size;
    EXPECT_GT(grown, 297u);
    EXPECT_EQ(value(d, 1), std::to_string(grown) + " MB");
    press(d, 1);
    EXPECT_EQ((*areas)[0].targetSizes, (std::vector<u64>{odd}));
    // The volume changed on the bar is written as whole megabytes, while the untouched first one
    // keeps its odd sectors.
    EXPECT_EQ((*areas)[1].targetSizes, (std::vector<u64>{grown * kMb}));
    EXPECT_EQ((*areas)[2].targetSizes, (std::vector<u64>{50 * kMb}));
}

TEST_F(ResizeDialogTest, ANewDialogClosesTheOneBeforeWithoutAnAnswer) {
    Ref<ResizeDialog> first = open(listOf({area(AreaInfo::kVolume, 100 * kMb, true, "A", "FAT16")}), 400 * kMb, 1);
    Ref<ResizeDialog> second = open(listOf({area(AreaInfo::kVolume, 100 * kMb, true, "B", "FAT16")}), 400 * kMb, 1);
    EXPECT_FALSE(first->dialog()->isShown());
    EXPECT_TRUE(second->dialog()->isShown());
    press(second, 2);
    // The single entry comes from the second dialog's button. Had the first one reported its
    // closing, the log would hold two calls.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"app.setResize(0,null)"}));
}

TEST_F(ResizeDialogTest, TheSecondButtonCopiesWithoutResizingAndTheThirdOnlyCloses) {
    for (u32 button : {2u, 3u}) {
        SCOPED_TRACE(button);
        // The log gathers calls across both rounds, so without this the third button's round would
        // still see the call of the second.
        log.calls.clear();
        Ref<AreaInfoList> areas = listOf({area(AreaInfo::kVolume, 100 * kMb, true, "A", "FAT16")});
        Ref<ResizeDialog> d = open(areas, 400 * kMb, 1);
        press(d, button);
        EXPECT_FALSE(d->dialog()->isShown());
        EXPECT_EQ(log.calls, button == 2 ? std::vector<std::string>{"app.setResize(0,null)"} : std::vector<std::string>{});
        EXPECT_TRUE((*areas)[0].targetSizes.empty());
    }
}

TEST_F(ResizeDialogTest, ThePanelShowsTheSelectedAreaAndTheHandModeItsHint) {
    Ref<ResizeDialog> d = open(listOf({area(AreaInfo::kVolume, 100 * kMb, true, "DATA", "")}), 400 * kMb, 1);
    EXPECT_EQ(uitest::text(TXT_RESIZE_PANEL_VOLUME) + " 1", std::string(sv(refCast<Label>(d->panel()->component()->child(0))->text())));
    EXPECT_EQ(value(d, 0), uitest::text(TXT_RESIZE_KIND_VOLUME));
    // The dialog opens in automatic mode, so the 100 MB volume already fills the 400 MB target.
    EXPECT_EQ(value(d, 1), "400 MB");
    EXPECT_EQ(value(d, 2), "RAW");  // no file-system name
    EXPECT_EQ(value(d, 3), "DATA");
    ASSERT_TRUE(ui->click(d->mode(0)));
    ASSERT_TRUE(ui->pressCode(KeyCode::Right));
    EXPECT_EQ(std::string(sv(refCast<Label>(d->panel()->component()->child(0))->text())), uitest::text(TXT_RESIZE_PANEL_FREE));
    EXPECT_EQ(value(d, 0), uitest::text(TXT_RESIZE_KIND_FREE));
    // Keeping the sizes gives the volume its 100 MB back and leaves 400 - 100 = 300 MB free.
    EXPECT_EQ(value(d, 1), "300 MB");
    EXPECT_EQ(value(d, 2), "RAW");
    EXPECT_EQ(value(d, 3), "");
    ASSERT_TRUE(ui->click(d->mode(2)));
    EXPECT_EQ(std::string(sv(d->hint()->text())), uitest::text(TXT_RESIZE_HAND_HINT));
    EXPECT_TRUE(d->bar()->isDragLocked());
    compareScreen("resize-dialog-hand.png");
}

TEST_F(ResizeDialogTest, MoreThanThirtyOneVolumesDisableTheBarAndTheHandMode) {
    Ref<AreaInfoList> areas = AreaInfoList::create();
    for (int i = 0; i < 32; ++i) areas->append(area(AreaInfo::kVolume, 10 * kMb, true, "V", "FAT16"));
    Ref<ResizeDialog> d = open(areas, 1000 * kMb, 1);
    EXPECT_TRUE(d->bar()->isDisabled());
    EXPECT_FALSE(d->mode(2)->isEnabled());
    compareScreen("resize-dialog-disabled.png");
    // Automatic sizes still reach the list.
    press(d, 1);
    // The volumes take 320 of 1000 MB, and the free 680 MB are shared by size: 10 * 680 / 320 is
    // 21 in whole numbers, so this volume gets 31 MB, or 63488 sectors.
    EXPECT_EQ((*areas)[0].targetSizes, (std::vector<u64>{(10 + 10 * 680 / 320) * kMb}));
}

TEST_F(ResizeDialogTest, Screenshot) {
    Ref<AreaInfoList> areas = listOf({area(AreaInfo::kBootArea, kMb, false, "boot", ""),
                                      area(AreaInfo::kVolume, 300 * kMb, true, "SYSTEM", "NTFS"),
                                      area(AreaInfo::kVolume, 120 * kMb, false, "RESCUE", "FAT32"),
                                      area(AreaInfo::kVolume, 500 * kMb, true, "HOME", "EXT4")});
    open(areas, 2000 * kMb, 1);
    compareScreen("resize-dialog.png");
}

// --- The result applied by the engine ---------------------------------------------

using L = copytest::DiskLayout;

// sfdisk's (start, size) of the first partition of that type.
std::pair<u64, u64> partitionOfType(const std::string& dump, const std::string& type) {
    // Start and size are in sectors. The type is compared as text, so callers must spell it as
    // sfdisk prints it. Without a match the size is 0, which fails the later comparison because a
    // chosen size is expected to exceed the current one.
    static const std::regex line(R"(start=\s*(\d+), size=\s*(\d+), type=(\w+))");
    for (std::sregex_iterator it(dump.begin(), dump.end(), line), end; it != end; ++it)
        if ((*it)[3] == type) return {std::stoull((*it)[1]), std::stoull((*it)[2])};
    return {0, 0};
}

TEST(ResizeDialogCopyTest, TheChosenSizesReachTheTargetAndItsFileSystemsStaySound) {
    testkit::TempDir dir;
    const std::string source = dir.file("source.img"), target = dir.file("target.img");
    ASSERT_TRUE(copytest::buildDiskImage(dir, source));
    // Twice the source's sectors leave free space for the volumes to grow into.
    const u64 targetSectors = 2 * L::kSectors;
    ASSERT_TRUE(testkit::makeSparseFile(target, L::bytes(targetSectors)));
    FileBlockDev::Settings ro;
    ro.readOnly = true;
    // The list comes from the real image, so its start sectors can later be matched with the known
    // layout.
    Ref<AreaInfoList> areas =
        MultiSievraTask::analyzeAreas(Medium::create(FileBlockDev::open(source, ro), Medium::kWholeDevice, str("src")));
    ASSERT_TRUE(areas);

    // The dialog in automatic mode, then the first volume grown by hand by two pixels.
    CallLog log;
    {
        // A plain TEST has no fixture, so this block sets up the toolkit and takes it down again.
        // Only the area list with its written sizes and the log outlive it.
        uitest::useLanguage("en");
        Ref<UiDriver> ui = UiDriver::start();
        Ref<ResizeApp> app = makeRef<ResizeApp>("app", &log);
        Ref<Frame> main;
        {
            AppLock lock;
            main = Frame::create(str("Vantora"), 1);
            main->setBounds({0, 0, 640, 480});
            main->setContent(Container::create(1, 0x306090));
            main->show();
            DialogSlots::setApplication(app);
            showResizeDialog(main, areas, targetSectors, 1);
        }
        Ref<ResizeDialog> d = resizeDialog();
        ASSERT_TRUE(ui->click(d->mode(2)));
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(ui->pressCode(KeyCode::Minus));
        ASSERT_TRUE(ui->click(d->dialog()->button(1)));
        ASSERT_EQ(log.calls, (std::vector<std::string>{"app.setResize(1,list)"}));
        {
            AppLock lock;
            clearResizeDialog();
            DialogSlots::clear();
        }
        ui->stop();
        Config::build();
        Resources::setTexts({});
    }
    // What the dialog chose per volume, by file-system type code in the table.
    std::map<std::string, u64> chosen;
    // The start sector ties an area of the source to its type code, and the code then finds the
    // partition in the target's table.
    const std::map<u64, std::string> typeAt = {{L::kFatStart, "6"}, {L::kNtfsStart, "7"}, {L::kExtStart, "83"}};
    for (const AreaInfo& a : *areas) {
        if (a.kind != AreaInfo::kVolume) continue;
        ASSERT_EQ(a.targetSizes.size(), 1u);
        EXPECT_GT(a.targetSizes[0], a.currentSize);
        ASSERT_TRUE(typeAt.count(a.startSector)) << a.startSector;
        chosen[typeAt.at(a.startSector)] = a.targetSizes[0];
    }
    ASSERT_EQ(chosen.size(), 3u);

    // The outside ext resizer opens the target by the name of its block device.
    const std::string ini = "[runtime]\nroot = " + dir.file("root") + "\n[blockdev]\nname = GROW0\npath = " + target + "\n";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // anything reads it.
    std::ofstream(dir.file("grow.ini")) << ini;
    // The environment variable serves the outside program, the installed configuration this
    // process; both come from the same text. The name GROW0 must match the one given to the target
    // medium below.
    setenv("QUENDA_CONFIG", dir.file("grow.ini").c_str(), 1);
    RuntimeConfig::install(RuntimeConfig::fromText(ini, dir.path(), [](const char* n) { return getenv(n); }));
    Ref<MediumList> targets = MediumList::create();
    targets->append(Medium::create(FileBlockDev::open(target), Medium::kWholeDevice, str("GROW0")));
    Ref<CopyTask> task = MultiSievraTask::create(Medium::create(FileBlockDev::open(source, ro), Medium::kWholeDevice, str("src")),
                                                 targets, 0x80000, false, true, true, areas, false, false, 0);
    ASSERT_TRUE(task);
    task->start();
    ASSERT_TRUE(enginetest::waitForEnd(task, 120000));
    // Removed only after the task has ended, since the resizer may need it until then, and later
    // tests must not inherit it.
    unsetenv("QUENDA_CONFIG");
    // The logs are gathered only when the expectation fails.
    EXPECT_EQ(task->resultCode(), 0u) << testkit::runCommand({"sh", "-c", "cat $(find " + dir.path() + " -name '*.log')"}).out;
    EXPECT_TRUE(task->copyCompleted() && task->verifyCompleted());
    EXPECT_EQ(task->readErrors() + task->writeErrors() + task->verifyErrors(), 0u);

    const testkit::CommandResult dump = testkit::sfdiskDump(target);
    ASSERT_TRUE(dump.ok()) << dump.describe();
    for (const auto& [type, size] : chosen) {
        SCOPED_TRACE(type);
        // Size and soundness are separate checks: the table must show exactly the chosen sectors,
        // and the checker for that type then examines the file system at the partition's byte
        // offset.
        const auto [start, got] = partitionOfType(dump.out, type);
        EXPECT_EQ(got, size) << dump.out;
        testkit::CommandResult check = type == "6"   ? testkit::checkFat(target, L::bytes(start), L::bytes(got))
                                       : type == "7" ? testkit::checkNtfs(target, L::bytes(start), L::bytes(got))
                                                     : testkit::checkExt(target, L::bytes(start), L::bytes(got));
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
    }
}

}  // namespace
