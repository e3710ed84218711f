// The image page hosted on Windows, over a registry that a host scan filled with two
// physical disks and their volumes: volume rows under their disks with the free space
// on the target side, the row maps, a forbidden whole disk, and the source side's
// listing of a host drive without images.
#include <memory>

#include "app/tests/HostScanEnvironment.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/Layout.h"
#include "ui/image/ImageSelectPage.h"
#include "ui/selection/tests/SelectionTestKit.h"
#include "ui/tests/CopyFlowTestKit.h"

namespace {

using namespace seltest;
using apptest::HostScanEnvironment;
using apptest::hostDrive;

// Index of the Sys::info word that SetUp sets to 1 and TearDown puts back.
constexpr u32 kHostedWord = 40;

class HostedImagePageTest : public uitest::UiTest {
protected:
    // The word is set before UiTest::SetUp, so the base fixture already starts with it; TearDown
    // restores it last, after the base fixture has gone.
    void SetUp() override {
        saved_ = Sys::info(kHostedWord);
        Sys::setInfo(kHostedWord, 1);
        UiTest::SetUp();
        scan_ = makeRef<HostScanEnvironment>();
        // Each disk gets one volume: C belongs to disk "0", D to disk "1". The last two figures of
        // a volume are its size and free space, so C must show 40 MB with 12 MB free.
        scan_->disks = {hostDrive("Host Disk 0", false, "", 0, "", "", 64),
                        hostDrive("Host Disk 1", false, "", 1, "", "", 32),
                        hostDrive("C", true, "0", 2, "NTFS", "System", 40, 12),
                        hostDrive("D", true, "1", 3, "n/a", "N/A", 20, 3)};
        // Counts the two disks alone; with the two volumes the scan must leave four registry
        // entries.
        scan_->physical = 2;
        DriveRegistry::startDetection(scan_);
        DriveRegistry::requestRescan();
        DriveRegistry::waitForScan();
        ASSERT_EQ(DriveRegistry::count(), 4u);
    }
    void TearDown() override {
        {
            AppLock lock;
            main->content()->removeAll();
        }
        DriveRegistry::stopDetection();
        DriveRegistry::reset();
        UiTest::TearDown();
        Sys::setInfo(kHostedWord, saved_);
    }
    // The caller must hold the AppLock, as both tests do before they call this.
    Ref<ImageSelectPage> build(bool targetSide) {
        Ref<ImageSelectPage> page = ImageSelectPage::create(makeRef<FakeOwner>(), targetSide);
        Ref<Comp> desk = main->content();
        desk->setLayout(VLayout::create());
        desk->add(page->rootComponent());
        desk->relayout();
        return page;
    }
    static std::vector<std::string> rows(const Ref<TextList>& list) {
        std::vector<std::string> out;
        for (size_t r = 0; r < list->rowCount(); ++r) out.push_back(uitest::visible(list->rowText(r)->str()));
        return out;
    }
    // Partition -1 stands for the whole volume. The event is made by hand with the list as its
    // source, so that onEvent handles it as a choice in the medium list.
    static void choose(const Ref<ImageSelectPage>& page, s32 drive) {
        page->selectPartition(drive, -1);
        Ref<Event> e = ListFldEv::create(0, page->rowOf(drive, -1));
        e->setSource(page->list());
        page->onEvent(e);
    }
    // Turns a drive letter into a registry index: 'C' - 'A' is 2, the number C was given in SetUp.
    // The index counts disks as well as volumes; -1 means that no volume has the letter.
    static s32 letter(char c) {
        for (u32 i = 0; i < DriveRegistry::volumeCount(); ++i)
            if (DriveRegistry::volume(i)->number() == c - 'A') return DriveRegistry::indexOf(DriveRegistry::volume(i));
        return -1;
    }

    Ref<HostScanEnvironment> scan_;
    u64 saved_ = 0;
};

TEST_F(HostedImagePageTest, VolumeRowsWithFreeSpaceUnderTheirDisks) {
    AppLock lock;
    Ref<ImageSelectPage> page = build(true);
    const Ref<TextList>& list = page->list();
    const u64 maxMB = DriveRegistry::maxDriveSizeMB();
    const std::string free = " " + uitest::text(TXT_SIZE_FREE);
    // D was scanned with "n/a" and "N/A", which must not appear as they are: its row shows the
    // no-label text and leaves the file system out.
    const std::vector<std::string> want = {
        uitest::visible(TextFmt::diskLine(DriveRegistry::physical(0), 0, 4, 0, maxMB)->str()),
        "        C:  'System' - NTFS - 40 MB - 12 MB" + free,
        uitest::visible(TextFmt::diskLine(DriveRegistry::physical(1), 1, 4, 0, maxMB)->str()),
        "        D:  [" + uitest::text(TXT_NO_LABEL) + "] - 20 MB - 3 MB" + free,
    };
    EXPECT_EQ(rows(list), want);
    // The disk rows are headings that cannot be chosen. They still take rows 0 and 2, which puts C
    // on row 1 and D on row 3.
    EXPECT_FALSE(list->isRowEnabled(0));
    EXPECT_FALSE(list->isRowEnabled(2));
    EXPECT_EQ(page->rowOf(letter('C'), -1), 1);
    EXPECT_EQ(page->rowOf(letter('D'), -1), 3);

    // The source's whole disk 0 forbids its volume C.
    page->setForbidden(DriveRegistry::indexOf(DriveRegistry::physical(0)), -1);
    // setForbidden has to update the row states itself, since nothing else is called in between. D
    // lies on the other disk and stays enabled.
    EXPECT_FALSE(list->isRowEnabled(1));
    EXPECT_TRUE(list->isRowEnabled(3));
    choose(page, letter('D'));
    EXPECT_EQ(page->selectedDrive(), letter('D'));
    EXPECT_TRUE(page->nameField()->isEnabled());
    page->setForbidden(-1, -1);
    EXPECT_TRUE(list->isRowEnabled(1));
}

TEST_F(HostedImagePageTest, SourceSideSaysWhenAHostDriveHoldsNoImage) {
    AppLock lock;
    Ref<ImageSelectPage> page = build(false);
    choose(page, letter('C'));
    // The notice takes a row of its own, so a count of 1 does not mean that an image was found;
    // the text and the disabled state tell the difference.
    ASSERT_EQ(page->imageList()->rowCount(), 1u);
    EXPECT_EQ(page->imageList()->rowText(0)->str(), uitest::text(TXT_NO_IMAGES));
    EXPECT_FALSE(page->imageList()->isRowEnabled(0));
    EXPECT_FALSE(page->isReady());
}

}  // namespace
