// The disk page over three drives of the real registry: rows, the forbidden source
// drive, selection by mouse with and without "Fanvor", the drive information box, the
// focus frame, the empty registry, and a reference screenshot.
#include "ui/selection/DriveListView.h"

#include <memory>

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "ui/selection/SelectionLook.h"
#include "ui/selection/tests/SelectionTestKit.h"

namespace {

using namespace seltest;

class DriveListViewTest : public SelectionPageTest<DriveListView> {
protected:
    // Clicks the middle of a row of the list.
    void clickRow(size_t row) {
        Rect r;
        {
            AppLock lock;
            const Ref<TextList>& list = page->list();
            r = list->screenBounds();
            r.y += static_cast<s32>(row) * list->rowHeight() + list->rowHeight() / 2;
        }
        ui->clickAt(r.x + 40, r.y);
    }
    std::vector<u32> drivesOf(bool sorted) {
        AppLock lock;
        u32 count = 99;
        u32* a = page->selectedDrives(&count, sorted);
        std::vector<u32> out(a, a + count);
        delete[] a;
        return out;
    }
};

TEST_F(DriveListViewTest, RowsAreTheRegistryDrivesAndTheSourceCannotBeTaken) {
    build(true);
    AppLock lock;
    const Ref<TextList>& list = page->list();
    ASSERT_EQ(list->rowCount(), 3u);
    const u64 maxMB = DriveRegistry::maxDriveSizeMB();
    for (u32 i = 0; i < 3; ++i) {
        EXPECT_EQ(list->rowText(i)->str(), TextFmt::diskLine(DriveRegistry::get(i), i, 3, 0, maxMB)->str());
    }
    EXPECT_NE(list->rowText(0)->str().find("AHCI"), std::string::npos);
    EXPECT_NE(list->rowText(1)->str().find("SCSI"), std::string::npos);
    EXPECT_NE(list->rowText(2)->str().find("USB"), std::string::npos);
    // Nothing is chosen at first; every drive can be.
    EXPECT_EQ(page->selectedDrive(), -1);
    EXPECT_TRUE(page->hasSelectableRow());

    // Source drive 1: its row is disabled and leaves the selection, the others stay.
    page->selectDrive(1);
    EXPECT_EQ(page->selectedDrive(), 1);
    page->setForbidden(1);
    EXPECT_EQ(page->forbiddenDrive(), 1);
    EXPECT_TRUE(list->isRowEnabled(0));
    EXPECT_FALSE(list->isRowEnabled(1));
    EXPECT_TRUE(list->isRowEnabled(2));
    EXPECT_EQ(page->selectedDrive(), -1);
    EXPECT_TRUE(page->hasSelectableRow());
    page->selectDrive(1);
    EXPECT_EQ(page->selectedDrive(), -1);
    page->selectDrive(2);
    EXPECT_EQ(page->selectedDrive(), 2);
    // A drive the list does not show clears the selection.
    page->selectDrive(7);
    EXPECT_EQ(page->selectedDrive(), -1);
    page->setForbidden(-1);
    EXPECT_TRUE(list->isRowEnabled(1));
}

TEST_F(DriveListViewTest, SeveralTargetsOnlyWhileFanvorIsTicked) {
    build(true);
    clickRow(0);
    clickRow(2);
    EXPECT_EQ(drivesOf(false), (std::vector<u32>{2}));  // single selection
    const int before = owner->changes;
    EXPECT_GE(before, 2);

    ASSERT_TRUE(ui->click(page->fanvorBox()));
    EXPECT_EQ(owner->changes, before + 1);
    clickRow(0);
    clickRow(1);
    EXPECT_EQ(drivesOf(false), (std::vector<u32>{2, 0, 1}));  // in the order chosen
    EXPECT_EQ(drivesOf(true), (std::vector<u32>{0, 1, 2}));
    {
        AppLock lock;
        EXPECT_EQ(page->selectedDrive(), 1);  // the newest
    }
    // Unticking leaves none selected and the list single again.
    ASSERT_TRUE(ui->click(page->fanvorBox()));
    EXPECT_TRUE(drivesOf(false).empty());
    {
        AppLock lock;
        EXPECT_FALSE(page->list()->isMultiple());
        u32 count = 5;
        EXPECT_EQ(page->selectedDrives(&count, true), nullptr);
        EXPECT_EQ(count, 0u);
    }
    clickRow(0);
    clickRow(1);
    EXPECT_EQ(drivesOf(false), (std::vector<u32>{1}));
}

TEST_F(DriveListViewTest, TheSourceSideHasNoFanvorBox) {
    build(false);
    AppLock lock;
    EXPECT_EQ(page->fanvorBox(), nullptr);
    EXPECT_FALSE(page->targetSide());
    // Native: the volume box exists but is not placed.
    EXPECT_FALSE(page->volumesBox()->isShowing());
}

TEST_F(DriveListViewTest, TheInformationBoxShowsTheDriveChosenLast) {
    build(true);
    // At first it shows drive 0.
    EXPECT_TRUE(ui->findByText("VTR SSD 64"));
    EXPECT_TRUE(ui->findByText("S64-0001"));
    clickRow(1);
    EXPECT_TRUE(ui->findByText("VTR Archive 32"));
    EXPECT_TRUE(ui->findByText("A32-0002"));
    EXPECT_FALSE(ui->findByText("S64-0001"));
    // Channel and device: the device text is "N/A", so only the channel shows.
    EXPECT_TRUE(ui->findByText("Port 1"));
    EXPECT_TRUE(ui->findByText("AHCI 0"));
    EXPECT_TRUE(ui->findByText("Vantora Labs"));
}

TEST_F(DriveListViewTest, TheListFrameFollowsTheFocus) {
    build(true);
    ASSERT_TRUE(ui->click(page->fanvorBox()));  // the focus is elsewhere
    Rect frame;
    {
        AppLock lock;
        frame = page->list()->parent()->parent()->screenBounds();
    }
    EXPECT_EQ(ui->pixel(frame.x, frame.y + 20) & 0xFFFFFF, TextList::kUnfocusedBar);
    clickRow(0);
    {
        AppLock lock;
        EXPECT_TRUE(page->list()->hasFocus());
    }
    EXPECT_EQ(ui->pixel(frame.x, frame.y + 20) & 0xFFFFFF, TextList::kFocusedBar);
}

TEST(DriveInfoPanelTest, ChannelAndDeviceTexts) {
    struct Case {
        const char *channel, *device, *want;
    };
    for (const Case& c : {Case{"N/A", "N/A", "N/A"}, Case{"Port 1", "N/A", "Port 1"}, Case{"N/A", "Master", "Master"},
                          Case{"Primary", "Master", "Primary Master"}, Case{nullptr, "", "N/A"}}) {
        const Ref<String> got =
            DriveInfoPanel::channelAndDevice(c.channel ? str(c.channel) : nullptr, c.device ? str(c.device) : nullptr);
        EXPECT_EQ(got->str(), c.want) << (c.channel ? c.channel : "null") << " / " << c.device;
    }
}

TEST_F(DriveListViewTest, ScreenshotOfThreeDrives) {
    build(true);
    clickRow(1);
    compareScreen("selection-drive-list.png");
}

class EmptyDriveListTest : public uitest::UiTest {};

TEST_F(EmptyDriveListTest, OneRowSaysThereIsNoDrive) {
    AppLock lock;
    Ref<DriveListView> page = DriveListView::create(makeRef<FakeOwner>(), true);
    ASSERT_EQ(page->list()->rowCount(), 1u);
    EXPECT_EQ(page->list()->rowText(0)->str(), uitest::text(TXT_NO_DRIVE));
    EXPECT_FALSE(page->list()->isRowEnabled(0));
    EXPECT_FALSE(page->hasSelectableRow());
    EXPECT_EQ(page->selectedDrive(), -1);
    page->selectDrive(0);
    EXPECT_EQ(page->selectedDrive(), -1);
}

}  // namespace
