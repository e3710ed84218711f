// The image page over disks whose image folders the engine's own backup wrote (FAT32
// and NTFS partitions, an ext2 partition that cannot hold images, free space): the
// image list against the engine's listing, the image facts, the name field that keeps
// a typed name over a partition it cannot use, the estimates and the free space in
// red, the target check's result codes in their order, and reference screenshots.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

#include "app/DriveInfoJob.h"
#include "runtime/core/Clock.h"
#include "runtime/gui/Layout.h"
#include "ui/image/ImageSelectPage.h"
#include "ui/image/tests/ImageDiskKit.h"
#include "ui/selection/tests/SelectionTestKit.h"

namespace {

using namespace seltest;
using uitest::text;

// Positions of the entries on the target disk, in the order the kit partitions it. They are
// partition numbers for rowOf and partition(), not rows of the list.
enum Row { Fat = 0, Ntfs = 1, Ext = 2, FreeSpace = 3 };

// Returns null when the file cannot be opened. EXPECT_TRUE records the failure but does not stop
// the test, so callers have to check the result. The model given here is what the drive
// information shows later.
Ref<Disk> openImageDisk(const std::string& path, const std::string& name, const std::string& model) {
    Ref<FileBlockDev> file = FileBlockDev::open(path);
    EXPECT_TRUE(file) << path;
    if (!file) return nullptr;
    BlockDevIdentity id;
    id.controller = str("AHCI 0");
    id.channel = str("Port 1");
    id.device = str("N/A");
    id.unit = str("0");
    id.model = str(model);
    id.serial = str(model + "-1");
    id.vendor = str("Vantora Labs");
    id.revision = str("1.0");
    file->setIdentity(id);
    return Disk::create(file, str(name));
}

// Answers the two estimates the drive-information job would compute.
struct FixedEstimates {
    // Both figures are in sectors of 512 bytes, the unit of the page's estimates.
    u64 used, whole;
    DriveInfoJob::Estimator estimator() const {
        // The lambda copies both numbers, so it stays valid after the struct is gone; the tests
        // call estimator() on a temporary.
        return [u = used, w = whole](const Ref<Medium>&, bool usedOnly, bool) { return usedOnly ? u : w; };
    }
};

// The job needs a listener, but useEstimates runs it to the end before going on, so there is
// nothing to be told.
class NoListener : public DriveInfoListener {
public:
    void estimateDone() override {}
};

class ImageSelectPageTest : public uitest::UiTest {
protected:
    // Makes the disk files ahead of the first SetUp, because the backups wait on the real clock
    // and must be over before UiTest starts.
    static void SetUpTestSuite() { ASSERT_TRUE(imagekit::imageDisks().ok); }

    void SetUp() override {
        UiTest::SetUp();
        installVolumeInfoProbe();
        const imagekit::ImageDisks& d = imagekit::imageDisks();
        ASSERT_TRUE(d.ok);
        target = openImageDisk(d.target, "AHCI010", "VTR Vault 96");
        source = openImageDisk(d.source, "SCSI000", "VTR Work 8");
        ASSERT_TRUE(target && source);
        // The order fixes the drive numbers: target becomes drive 0 and source drive 1. choose()
        // and clickMediumRow() count on 0 being the target.
        DriveRegistry::add(target);
        DriveRegistry::add(source);
        owner = makeRef<FakeOwner>();
    }
    void TearDown() override {
        {
            // The page goes under the lock and before the registry is emptied, so its widgets
            // never outlast the drives they list.
            AppLock lock;
            if (page) main->content()->remove(page->rootComponent());
            page = nullptr;
        }
        DriveRegistry::reset();
        UiTest::TearDown();
    }
    void build(bool targetSide) {
        AppLock lock;
        page = ImageSelectPage::create(owner, targetSide);
        placePage(page->rootComponent());
    }
    // Selects the target disk's partition rows as the user would, then tells the page.
    void choose(std::initializer_list<s32> partitions) {
        AppLock lock;
        page->list()->clearSelection();
        // Several rows can be selected only in multiple-target mode, so the box is ticked before
        // the first select. It stays ticked for later calls on the same page.
        if (partitions.size() > 1 && !page->multipleTargets()) page->fanvorBox()->setChecked(true);
        s32 row = -1;
        for (s32 p : partitions) {
            row = page->rowOf(0, p);
            ASSERT_GE(row, 0);
            page->list()->select(static_cast<size_t>(row));
        }
        // One event is sent after all the rows are selected, carrying the last of them, so the
        // page sees the finished selection and no state in between.
        Ref<Event> e = ListFldEv::create(0, row);
        e->setSource(page->list());
        page->onEvent(e);
    }
    // A click on the target disk's partition row.
    void clickMediumRow(s32 partition) {
        Rect r;
        {
            // The lock covers reading the geometry and is released before the click. The point is
            // the middle of the row: with rows 20 high, row 1 gives 20 + 10 = 30 below the top of
            // the list.
            AppLock lock;
            const Ref<TextList>& list = page->list();
            r = list->screenBounds();
            r.y += page->rowOf(0, partition) * list->rowHeight() + list->rowHeight() / 2;
        }
        ui->clickAt(r.x + 60, r.y);
        ui->waitIdle();
    }
    void chooseImage(size_t row) {
        AppLock lock;
        ASSERT_TRUE(page->imageList()->select(row));
        Ref<Event> e = ListFldEv::create(0, static_cast<s32>(row));
        e->setSource(page->imageList());
        page->onEvent(e);
    }
    // Copies the texts out, so that the tests can compare them after the lock is released.
    std::vector<std::string> imageRows() {
        AppLock lock;
        std::vector<std::string> out;
        for (size_t i = 0; i < page->imageList()->rowCount(); ++i) out.push_back(page->imageList()->rowText(i)->str());
        return out;
    }
    void setName(const std::string& name) {
        AppLock lock;
        page->nameField()->setText(str(name));
    }
    void useEstimates(const DriveInfoJob::Estimator& estimator) {
        Ref<DriveInfoJob> job =
            DriveInfoJob::create(Medium::create(source, Medium::kWholeDevice), makeRef<NoListener>(), estimator);
        // The job runs here, on the test's thread and before the lock is taken. setEstimates must
        // come before setSelection, which reads the numbers from the stored job.
        job->run();
        AppLock lock;
        page->setEstimates(job);
        page->setSelection();
    }
    static std::string today() {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        char buf[40];
        // tm_mon counts from 0 and tm_year from 1900: a day of 24, a month of 11 and a year of 126
        // give "24.12.2026", the form used in the image rows.
        std::snprintf(buf, sizeof buf, "%02d.%02d.%d", tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
        return buf;
    }

    Ref<Disk> target, source;
    Ref<FakeOwner> owner;
    Ref<ImageSelectPage> page;
};

TEST_F(ImageSelectPageTest, SourceListsTheImagesTheEngineWrote) {
    build(false);
    {
        AppLock lock;
        EXPECT_FALSE(page->isReady());
        // The free-space entry after the last partition cannot be chosen.
        ASSERT_EQ(target->partition(FreeSpace)->entry().type, 0x30);
        EXPECT_FALSE(page->list()->isRowEnabled(static_cast<size_t>(page->rowOf(0, FreeSpace))));
    }
    // The rows show the size of the imaged disk, 16384 sectors or 8 MB, and not the space the
    // image takes. That is why the raw and the used-areas image expect the same text.
    const std::string size = TextFmt::sizeUnit(imagekit::kSourceSectors)->str();
    choose({Fat});
    std::vector<std::string> rows = imageRows();
    // The engine's listing order is not part of this check, so the rows are sorted first; the loop
    // below ties the page's order to that of the listing.
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, (std::vector<std::string>{"rawcopy - " + today() + " - " + size, "weekly - " + today() + " - " + size}));
    {
        AppLock lock;
        // Row i shows entry i of the engine's listing.
        Ref<ImageDescriptorList> listed = ImageMedia::listOnPartition(target->partition(Fat));
        ASSERT_EQ(listed->size(), page->imageList()->rowCount());
        for (size_t i = 0; i < listed->size(); ++i)
            EXPECT_EQ(page->imageList()->rowText(i)->str(), ImageSelectPage::imageRowText(listed->at(i))->str());
    }
    chooseImage(0);
    {
        AppLock lock;
        const Ref<ImageDescriptor> image = page->selectedImage();
        ASSERT_TRUE(image);
        EXPECT_TRUE(page->isReady());
        EXPECT_EQ(page->imageName()->str(), image->name()->str());
        EXPECT_GT(owner->changes, 0);
    }
    // Choosing another partition must replace the old rows: the comparison fails if an image from
    // the FAT partition is still listed.
    choose({Ntfs});
    rows = imageRows();
    EXPECT_EQ(rows, std::vector<std::string>{"vault - " + today() + " - " + size});
    chooseImage(0);
    {
        AppLock lock;
        EXPECT_EQ(page->imageName()->str(), "vault");
    }
    // No image storage on ext2: one disabled row saying why, nothing to choose.
    choose({Ext});
    EXPECT_EQ(imageRows(), std::vector<std::string>{text(TXT_VOLUME_NOT_SUPPORTED)});
    AppLock lock;
    EXPECT_FALSE(page->imageList()->isRowEnabled(0));
    EXPECT_FALSE(page->isReady());
    EXPECT_FALSE(page->selectedImage());
}

// The drive information follows the chosen row's disk, on both sides.
TEST_F(ImageSelectPageTest, DriveInformationFollowsTheChosenDisk) {
    // Row of the drive information panel that holds the model, the text in which the two disks
    // differ.
    constexpr u32 kModelRow = 3;
    for (bool targetSide : {false, true}) {
        build(targetSide);
        const auto shownModel = [&] {
            AppLock lock;
            return page->infoPanel()->panel()->value(kModelRow)->str();
        };
        const auto chooseOn = [&](s32 drive) {
            AppLock lock;
            page->list()->clearSelection();
            const s32 row = page->rowOf(drive, 0);
            ASSERT_GE(row, 0);
            page->list()->select(static_cast<size_t>(row));
            Ref<Event> e = ListFldEv::create(0, row);
            e->setSource(page->list());
            page->onEvent(e);
        };
        // The second disk is chosen first. A panel stuck on drive 0 would fail here, and one that
        // never changes again would fail on the next choice.
        chooseOn(1);
        EXPECT_EQ(shownModel(), "VTR Work 8") << targetSide;
        chooseOn(0);
        EXPECT_EQ(shownModel(), "VTR Vault 96") << targetSide;
        // build() overwrites page, and TearDown removes just the page stored last, so the page of
        // this round has to leave the window here.
        AppLock lock;
        main->content()->remove(page->rootComponent());
        page = nullptr;
    }
}

TEST_F(ImageSelectPageTest, ImageFactsOfTheChosenImage) {
    build(false);
    choose({Fat});
    size_t rawRow = 0;
    {
        AppLock lock;
        // The raw image may be on either row, so it is found by name; rfind with position 0 tests
        // whether the text begins with "rawcopy".
        for (size_t i = 0; i < page->imageList()->rowCount(); ++i)
            if (page->imageList()->rowText(i)->str().rfind("rawcopy", 0) == 0) rawRow = i;
    }
    chooseImage(rawRow);
    AppLock lock;
    const Ref<ImageDescriptor> image = page->selectedImage();
    ASSERT_TRUE(image);
    u32 date[6] = {};
    image->getDate(date);
    EXPECT_EQ(ImageSelectPage::dateText(date)->str(), today());
    const std::string time = ImageSelectPage::timeText(date)->str();
    // The time has the form "18:30:00": eight characters, with the first colon at index 2.
    EXPECT_EQ(time.size(), 8u);
    EXPECT_EQ(time[2], ':');
    // Kind 1 adds the disk text, kind 2 the partition text, and other kinds add nothing. For a
    // disk image the brackets thus hold the disk text, the complete text and, if isType4() holds,
    // the raw text, separated by commas.
    const std::string kindText = image->kind() == 1 ? text(TXT_IMAGE_KIND_DISK) + ", " : image->kind() == 2 ? text(TXT_IMAGE_KIND_PARTITION) + ", " : "";
    const std::string want = text(TXT_IMAGE_INFO_IMAGE) + " 'rawcopy' (" + kindText + text(TXT_IMAGE_COMPLETE) +
                             (image->isType4() ? ", " + text(TXT_IMAGE_RAW) : "") + ")";
    bool found = false;
    // Walks the panel's whole component tree with a stack, so the label is found however deeply
    // the panel nests it.
    std::vector<Ref<Comp>> stack{page->imageInfoPanel()->component()};
    while (!stack.empty()) {
        Ref<Comp> c = stack.back();
        stack.pop_back();
        if (const Ref<Label> l = refCast<Label>(c); l && l->text()->str() == want) found = true;
        for (size_t i = 0; i < c->childCount(); ++i) stack.push_back(c->child(i));
    }
    EXPECT_TRUE(found) << want;
}

TEST_F(ImageSelectPageTest, TypedNameSurvivesAPartitionThatCannotTakeImages) {
    build(true);
    // The notices begin with '<', so Next stays off while one is shown.
    ASSERT_EQ(text(TXT_VOLUME_NOT_SUPPORTED)[0], '<');
    ASSERT_EQ(text(TXT_VOLUME_NOT_MOUNTABLE)[0], '<');
    choose({Fat});
    setName("monday");
    {
        AppLock lock;
        EXPECT_TRUE(page->isReady());
    }
    // The notice now takes the place of "monday" in the field. The page has to keep the typed name
    // elsewhere to bring it back when the NTFS partition is chosen.
    choose({Ext});
    {
        AppLock lock;
        EXPECT_EQ(page->nameField()->text()->str(), text(TXT_VOLUME_NOT_SUPPORTED));
        EXPECT_FALSE(page->nameField()->isEnabled());
        EXPECT_FALSE(page->isReady());
    }
    choose({Ntfs});
    AppLock lock;
    EXPECT_EQ(page->nameField()->text()->str(), "monday");
    EXPECT_TRUE(page->nameField()->isEnabled());
    EXPECT_TRUE(page->isReady());
    struct Case {
        const char* name;
        bool ready;
    } cases[] = {{"", false}, {"<x", false}, {"x<", true}, {"a", true}};
    // A '<' counts in first place alone: "<x" is taken for a notice and is not ready, while "x<"
    // is an ordinary name.
    for (const Case& c : cases) {
        page->nameField()->setText(str(c.name));
        EXPECT_EQ(page->isReady(), c.ready) << c.name;
    }
    // The name filter refuses '.' (and path separators), takes letters.
    page->nameField()->setText(str(""));
    // The field is empty before these calls, so the final text "a" also proves that the refused
    // characters left nothing behind.
    EXPECT_FALSE(page->nameField()->typeChar('.'));
    EXPECT_FALSE(page->nameField()->typeChar('/'));
    EXPECT_TRUE(page->nameField()->typeChar('a'));
    EXPECT_EQ(page->nameField()->text()->str(), "a");
}

TEST_F(ImageSelectPageTest, RawAndUsedAreasChooseTheEstimateShown) {
    build(true);
    choose({Fat});
    // The engine's own estimates are used here, so the test asserts how the two relate rather than
    // exact sizes.
    useEstimates(DriveInfoJob::engineEstimate);
    AppLock lock;
    const u64 used = page->estimateB(), whole = page->estimateA();
    EXPECT_GT(whole, used);
    EXPECT_GT(used, 0u);
    auto shown = [&] { return page->estimateLabel()->text()->str(); };
    const std::string wholeText = text(TXT_ESTIMATED_SIZE) + TextFmt::sizeUnit(whole)->str();
    const std::string usedText = text(TXT_ESTIMATED_SIZE) + TextFmt::sizeUnit(used)->str();
    // If both sizes were rounded to the same text, the comparisons below could not tell which
    // estimate is shown.
    ASSERT_NE(wholeText, usedText);
    // On a new page neither the raw box nor the used-areas option is set, so the whole-disk
    // estimate applies.
    EXPECT_EQ(shown(), wholeText);
    page->optionBox()->setChecked(true);  // mirrors into the option button
    EXPECT_TRUE(page->imageOption());
    EXPECT_EQ(shown(), usedText);
    page->rawBox()->setChecked(true);  // a raw image takes every sector
    EXPECT_FALSE(page->imageOption());
    EXPECT_FALSE(page->optionButton()->isEnabled());
    EXPECT_EQ(shown(), wholeText);
    page->rawBox()->setChecked(false);
    // Clearing the raw box makes the option usable again; the test then sets it itself before it
    // expects the used-areas size.
    EXPECT_TRUE(page->optionButton()->isEnabled());
    page->optionButton()->setChecked(true);
    EXPECT_EQ(shown(), usedText);
}

TEST_F(ImageSelectPageTest, FreeSpaceTurnsRedWhenTheImageWillNotFit) {
    build(true);
    choose({Fat});
    const u64 free = target->partition(Fat)->freeBytes() / 512;
    ASSERT_GT(free, 2048u);
    // The whole-disk estimate is one sector more than fits and the used-areas one is half the
    // space. With 80000 sectors free these are 80001 and 40000: the label is red at first and
    // turns to the normal colour once the option is set.
    useEstimates(FixedEstimates{free / 2, free + 1}.estimator());
    AppLock lock;
    EXPECT_EQ(page->freeLabel()->text()->str(), text(TXT_FREE_SPACE_LABEL) + TextFmt::sizeUnit(free)->str());
    EXPECT_EQ(page->freeLabel()->colour(), ImageSelectPage::kTooSmallColour);
    page->optionBox()->setChecked(true);
    EXPECT_EQ(page->freeLabel()->colour(), ImageSelectPage::kValueColour);
}

TEST_F(ImageSelectPageTest, TargetCheckGivesTheCodesInTheirOrder) {
    build(true);
    choose({Fat});
    const u64 free = target->partition(Fat)->freeBytes() / 512;
    struct Case {
        const char* what;
        std::vector<s32> targets;
        std::string name;
        u64 estimate;
        bool ok;
        u32 code;
    };
    // In the first case three things are wrong at once: the name exists, ext2 cannot hold images
    // and the estimate is four times the free space. 0x1002 must win. "WEEKLY" against the stored
    // "weekly" also shows that the name test ignores case.
    const std::vector<Case> cases = {
        // The name test comes first, over every target, before any space test.
        {"name on one of two, the other unusable", {Ext, Fat}, "WEEKLY", free * 4, false, 0x1002},
        {"name on the second target", {Fat, Ntfs}, "vault", 1, false, 0x1002},
        {"cannot hold images", {Fat, Ext}, "fresh", 1, false, 0x1004},
        {"too big", {Fat}, "fresh", free + 1, false, 0x1001},
        {"fits both", {Fat, Ntfs}, "fresh", 1, true, 0xDEAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A single usable target comes first, which leaves the name field open for a typed name
        // instead of a notice.
        choose({Fat});
        setName(c.name);
        // Both estimates are equal, so the result does not depend on which of them applies.
        useEstimates(FixedEstimates{c.estimate, c.estimate}.estimator());
        {
            AppLock lock;
            page->list()->clearSelection();
            page->fanvorBox()->setChecked(true);
            // The rows are selected without sending the page an event, so the name typed above
            // stays in the field while checkTarget looks at the new targets.
            for (s32 p : c.targets) page->list()->select(static_cast<size_t>(page->rowOf(0, p)));
            // The start value shows whether checkTarget writes the code: the case that succeeds
            // expects 0xDEAD to be still there.
            u32 code = 0xDEAD;
            EXPECT_EQ(page->checkTarget(nullptr, &code), c.ok);
            EXPECT_EQ(code, c.code);
        }
    }
    // A drive that has gone.
    AppLock lock;
    // The list keeps its selected rows while the registry loses the drives, so the check meets a
    // drive number with nothing behind it.
    DriveRegistry::reset();
    u32 code = 0;
    EXPECT_FALSE(page->checkTarget(nullptr, &code));
    EXPECT_EQ(code, 1u);
}

TEST_F(ImageSelectPageTest, ScreenshotAsRestoreSource) {
    build(false);
    clickMediumRow(Fat);
    Rect r;
    {
        // Aims at the middle of the first image row; the lock is released again before the click.
        AppLock lock;
        const Ref<TextList>& list = page->imageList();
        r = list->screenBounds();
        r.y += list->rowHeight() / 2;
    }
    ui->clickAt(r.x + 30, r.y);
    ui->waitIdle();
    {
        AppLock lock;
        ASSERT_TRUE(page->selectedImage());
        // The date changes from day to day; the screen shows a fixed one.
        for (size_t i = 0; i < page->imageList()->rowCount(); ++i) {
            const std::string row = page->imageList()->rowText(i)->str();
            // Keeps the text up to the first " - ", which is the image's name, and replaces the
            // rest, so the screenshot does not depend on the day of the run.
            page->imageList()->setRowText(i, str(row.substr(0, row.find(" - ")) + " - 24.12.2026 - 8 MB"));
        }
        page->imageInfoPanel()->setValue(0, str("24.12.2026   18:30:00"));
    }
    compareScreen("image-page-source.png");
}

TEST_F(ImageSelectPageTest, ScreenshotAsBackupTarget) {
    build(true);
    // The estimates arrive before a medium is chosen, the other way round from the tests above.
    // Fixed numbers keep the size text the same in each run.
    useEstimates(FixedEstimates{6000, 16466}.estimator());
    clickMediumRow(Fat);
    setName("monday");
    compareScreen("image-page-target.png");
}

// The listing runs on the event thread when a medium is chosen; a partition with 50
// images shows them all (the time it takes is printed for the record).
TEST_F(ImageSelectPageTest, FiftyImagesAreListed) {
    const imagekit::ImageDisks& d = imagekit::imageDisks();
    Ref<Disk> many = openImageDisk(d.many, "USBEHCI0BD10", "VTR Stick 48");
    ASSERT_TRUE(many);
    // The disk must be registered before the page is built, so that the page has a row for it. The
    // index returned is used because drives 0 and 1 are already taken.
    const u32 index = DriveRegistry::add(many);
    build(false);
    AppLock lock;
    const s32 row = page->rowOf(static_cast<s32>(index), 0);
    ASSERT_GE(row, 0);
    page->list()->select(static_cast<size_t>(row));
    Ref<Event> e = ListFldEv::create(0, row);
    e->setSource(page->list());
    // The clock covers the onEvent call alone, in which the folder is read and the rows are made;
    // no limit is asserted.
    const auto start = std::chrono::steady_clock::now();
    page->onEvent(e);
    const auto ms = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    std::printf("listing %u images on the event thread: %.1f ms\n", imagekit::kManyImages, ms / 1000.0);
    EXPECT_EQ(page->imageList()->rowCount(), imagekit::kManyImages);
    std::vector<std::string> names;
    for (size_t i = 0; i < page->imageList()->rowCount(); ++i) {
        const std::string t = page->imageList()->rowText(i)->str();
        names.push_back(t.substr(0, t.find(" - ")));
    }
    // manyImages is already in ascending order, so sorting the listed names is enough for a direct
    // comparison, whatever order the folder was read in.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, d.manyImages);
}

}  // namespace
