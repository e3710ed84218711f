// The disk and partition pages hosted on Windows, over a registry that a host scan
// filled with three physical disks and five volumes (two spanning the first two disks,
// which makes both dynamic, so their rows come twice): rows and
// row maps, volume rows that cannot be chosen, the forbidden source volume's disk, the
// volume box kept across its rebuild, and the partition page's volume mode.
#include <memory>

#include "app/tests/HostScanEnvironment.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/Layout.h"
#include "ui/selection/DriveListView.h"
#include "ui/selection/PartitionSelectPage.h"
#include "ui/selection/tests/SelectionTestKit.h"

namespace {

using namespace seltest;
using apptest::HostScanEnvironment;
using apptest::hostDrive;

constexpr u32 kHostedWord = 40;

class HostedSelectionTest : public uitest::UiTest {
protected:
    void SetUp() override {
        saved_ = Sys::info(kHostedWord);
        Sys::setInfo(kHostedWord, 1);
        UiTest::SetUp();
        scan_ = makeRef<HostScanEnvironment>();
        scan_->disks = {hostDrive("Host Disk 0", false, "", 0, "", "", 64),
                        hostDrive("Host Disk 1", false, "", 1, "", "", 32),
                        hostDrive("Host Disk 2", false, "", 5, "", "", 16),
                        hostDrive("C", true, "0", 2, "NTFS", "System", 40),
                        hostDrive("D", true, "1", 3, "n/a", "N/A", 20),
                        hostDrive("E", true, "0 1", 4, "NTFS", "Span", 12),
                        hostDrive("F", true, "5", 5, "FAT32", "Photos", 8),
                        hostDrive("H", true, "0 1", 7, "NTFS", "Mirror", 4)};
        scan_->physical = 3;
        DriveRegistry::startDetection(scan_);
        DriveRegistry::requestRescan();
        ASSERT_EQ(DriveRegistry::count(), 8u);
        ASSERT_EQ(DriveRegistry::physicalCount(), 3u);
        ASSERT_EQ(DriveRegistry::volumeCount(), 5u);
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
    template <class Page>
    void place(const Ref<Page>& page) {
        Ref<Comp> desk = main->content();
        desk->setLayout(VLayout::create());
        desk->add(page->rootComponent());
        desk->relayout();
    }
    static std::vector<std::string> rows(const Ref<TextList>& list) {
        std::vector<std::string> out;
        for (size_t r = 0; r < list->rowCount(); ++r) out.push_back(list->rowText(r)->str());
        return out;
    }
    Ref<HostScanEnvironment> scan_;
    u64 saved_ = 0;
};

TEST_F(HostedSelectionTest, VolumeRowsSitUnderTheirDisksAndCannotBeChosen) {
    AppLock lock;
    Ref<DriveListView> page = DriveListView::create(makeRef<FakeOwner>(), true);
    place(page);
    const Ref<TextList>& list = page->list();
    ASSERT_EQ(list->rowCount(), 3u);  // the physical disks only
    EXPECT_TRUE(page->volumesBox()->isShowing());

    page->selectDrive(1);
    page->setShowVolumes(true);
    EXPECT_TRUE(page->showVolumes());
    const u64 maxMB = DriveRegistry::maxDriveSizeMB();
    const std::vector<std::string> want = {
        TextFmt::diskLine(DriveRegistry::get(0), 0, 8, 0, maxMB)->str(),
        "        C:  'System' - NTFS - 40 MB - DYN",
        "        E:  'Span' - NTFS - 12 MB - DYN",
        "        H:  'Mirror' - NTFS - 4 MB - DYN",
        TextFmt::diskLine(DriveRegistry::get(1), 1, 8, 0, maxMB)->str(),
        "        D:  [" + uitest::text(TXT_NO_LABEL) + "] - 20 MB - DYN",
        "        E:  'Span' - NTFS - 12 MB - DYN",
        "        H:  'Mirror' - NTFS - 4 MB - DYN",
        TextFmt::diskLine(DriveRegistry::get(2), 2, 8, 0, maxMB)->str(),
        "        F:  'Photos' - FAT32 - 8 MB",
    };
    EXPECT_EQ(rows(list), want);
    // The rebuild kept the selected drive; volume rows cannot be chosen.
    EXPECT_EQ(page->selectedDrive(), 1);
    for (size_t r : {1u, 2u, 3u, 5u, 6u, 7u, 9u}) {
        EXPECT_FALSE(list->isRowEnabled(r)) << r;
        EXPECT_FALSE(list->select(r));
    }
    // Several targets: registry indices, never row numbers.
    page->fanvorBox()->setChecked(true);
    list->select(4);
    list->select(0);
    u32 count = 0;
    u32* drives = page->selectedDrives(&count, true);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(drives[0], 0u);
    EXPECT_EQ(drives[1], 1u);
    delete[] drives;
    EXPECT_TRUE(page->hasSelectableRow());
}

TEST_F(HostedSelectionTest, TheDiskUnderTheForbiddenVolumeIsRefused) {
    AppLock lock;
    Ref<DriveListView> page = DriveListView::create(makeRef<FakeOwner>(), true);
    place(page);
    page->setShowVolumes(true);
    // Source: volume D (registry index 4), which lies on disk 1.
    page->setForbidden(4);
    EXPECT_TRUE(page->list()->isRowEnabled(0));
    EXPECT_FALSE(page->list()->isRowEnabled(4));
    EXPECT_TRUE(page->list()->isRowEnabled(8));
    page->selectDrive(2);
    // Toggling the box keeps the selected and the forbidden drive.
    page->setShowVolumes(false);
    EXPECT_EQ(page->list()->rowCount(), 3u);
    EXPECT_EQ(page->selectedDrive(), 2);
    EXPECT_EQ(page->forbiddenDrive(), 4);
    EXPECT_FALSE(page->list()->isRowEnabled(1));
    // The spanning volume E forbids both of its disks.
    page->setForbidden(5);
    EXPECT_FALSE(page->list()->isRowEnabled(0));
    EXPECT_FALSE(page->list()->isRowEnabled(1));
    EXPECT_TRUE(page->list()->isRowEnabled(2));
    EXPECT_TRUE(page->hasSelectableRow());
    // With the volumes shown, the one disk left sits in row 8, past the registry's
    // count of 8 drives: rows are counted by what they show, not by their number.
    page->setShowVolumes(true);
    EXPECT_FALSE(page->list()->isRowEnabled(0));
    EXPECT_FALSE(page->list()->isRowEnabled(4));
    EXPECT_TRUE(page->list()->isRowEnabled(8));
    EXPECT_TRUE(page->hasSelectableRow());
}

TEST_F(HostedSelectionTest, ThePartitionPageListsVolumesByDefault) {
    Ref<PartitionSelectPage> page;
    {
        AppLock lock;
        page = PartitionSelectPage::create(makeRef<FakeOwner>(), true);
        place(page);
        ASSERT_TRUE(page->partitionsBox());
        EXPECT_FALSE(page->showPartitions());
        const Ref<TextList>& list = page->list();
        // Disk 0: header, C, E, H; disk 1: header, D, E, H; disk 2: header, F.
        ASSERT_EQ(list->rowCount(), 10u);
        EXPECT_EQ(list->rowText(0)->str(),
                  TextFmt::diskLine(DriveRegistry::get(0), 0, 8, 0, DriveRegistry::maxDriveSizeMB())->str());
        EXPECT_FALSE(list->isRowEnabled(0));
        EXPECT_FALSE(list->isRowEnabled(8));
        // Labels padded to one column: "- NTFS" and "- FAT32" start at one pixel.
        const Ref<WinFont> font = list->font(TextList::NormalRow);
        const std::string c = list->rowText(1)->str(), f = list->rowText(9)->str();
        EXPECT_EQ(c.rfind("        C:  'System'", 0), 0u);
        EXPECT_EQ(font->textWidth(c.substr(0, c.find(" - "))), font->textWidth(f.substr(0, f.find(" - "))));
        s32 drive = 0, partition = 0;
        page->rowToPartition(5, &drive, &partition);
        EXPECT_EQ(drive, 4);
        EXPECT_EQ(partition, -1);
        EXPECT_EQ(page->rowOf(5, -1), 2);  // the first row of E

        // Source: physical disk 1 as a whole. Every volume on it is refused.
        page->setForbidden(1, -1);
        EXPECT_TRUE(list->isRowEnabled(1));
        for (s32 r : {2, 3, 5, 6, 7}) EXPECT_FALSE(list->isRowEnabled(r)) << r;
        EXPECT_TRUE(list->isRowEnabled(9));
        EXPECT_TRUE(page->hasSelectableRow());
        // Source: volume C. Its row alone.
        page->setForbidden(3, -1);
        EXPECT_FALSE(list->isRowEnabled(1));
        EXPECT_TRUE(list->isRowEnabled(5));
    }
    // Choosing volume D shows the physical disk under it.
    Rect r;
    {
        AppLock lock;
        r = page->list()->screenBounds();
        r.y += 5 * page->list()->rowHeight() + page->list()->rowHeight() / 2;
    }
    ui->clickAt(r.x + 40, r.y);
    {
        AppLock lock;
        EXPECT_EQ(page->selectedDrive(), 4);
    }
    EXPECT_TRUE(ui->findByText("Host Disk 1"));
    {
        AppLock lock;
        // The box lists the physical disks' partitions instead.
        page->setShowPartitions(true);
        const Ref<TextList>& list = page->list();
        EXPECT_EQ(list->rowText(0)->str().rfind(uitest::text(TXT_DISK) + " ", 0), 0u);
        s32 drive = 0, partition = 0;
        page->rowToPartition(1, &drive, &partition);
        EXPECT_EQ(drive, 0);
        EXPECT_EQ(partition, 0);
    }
}

}  // namespace
