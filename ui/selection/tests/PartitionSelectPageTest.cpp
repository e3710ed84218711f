// The partition page over three drives of the real registry: the row model against the
// disks' partition lists, the aligned label column and the pseudo entries, the
// forbidden source partition with everything overlapping it, the forbidden whole disk,
// the selected pairs, and a reference screenshot.
#include "ui/selection/PartitionSelectPage.h"

#include <memory>

#include "runtime/gui/Layout.h"
#include "ui/selection/tests/SelectionTestKit.h"
#include "ui/widgets/UiFonts.h"

namespace {

using namespace seltest;

class PartitionSelectPageTest : public SelectionPageTest<PartitionSelectPage> {
protected:
    // The first partition of disk d of the given type; -1 when none.
    static s32 partitionOfType(Disk& d, u8 type) {
        for (u32 j = 0; j < d.partitionCount(); ++j)
            if (d.partition(j)->entry().type == type) return s32(j);
        return -1;
    }
    void clickRow(s32 row) {
        Rect r;
        {
            AppLock lock;
            const Ref<TextList>& list = page->list();
            r = list->screenBounds();
            r.y += row * list->rowHeight() + list->rowHeight() / 2;
        }
        ui->clickAt(r.x + 60, r.y);
    }
    std::vector<std::pair<u32, u32>> pairs(bool sorted) {
        AppLock lock;
        u32 nd = 0, np = 0;
        u32* d = page->selectedDrives(&nd, sorted);
        u32* p = page->selectedPartitions(&np, sorted);
        EXPECT_EQ(nd, np);
        std::vector<std::pair<u32, u32>> out;
        for (u32 i = 0; i < nd; ++i) out.emplace_back(d[i], p[i]);
        delete[] d;
        delete[] p;
        return out;
    }
};

TEST_F(PartitionSelectPageTest, RowsFollowTheDisksPartitionLists) {
    build(true);
    AppLock lock;
    const Ref<TextList>& list = page->list();
    s32 row = 0;
    for (u32 d = 0; d < 3; ++d) {
        Disk& disk = drives->disk(d);
        ASSERT_GT(disk.partitionCount(), 0u) << d;
        // The header: the disk word and the disk line, never selectable.
        EXPECT_EQ(list->rowText(row)->str(), uitest::text(TXT_DISK) + " " +
                                                 TextFmt::diskLine(drives->drives[d].disk, d, 3, 0,
                                                                   DriveRegistry::maxDriveSizeMB())->str());
        EXPECT_FALSE(list->isRowEnabled(row));
        s32 drive = 5, partition = 5;
        page->rowToPartition(row, &drive, &partition);
        EXPECT_EQ(drive, -1);
        EXPECT_EQ(partition, -1);
        ++row;
        for (u32 j = 0; j < disk.partitionCount(); ++j, ++row) {
            page->rowToPartition(row, &drive, &partition);
            EXPECT_EQ(drive, s32(d));
            EXPECT_EQ(partition, s32(j));
            EXPECT_EQ(page->rowOf(d, j), row);
            EXPECT_TRUE(list->isRowEnabled(row));
        }
    }
    EXPECT_EQ(size_t(row), list->rowCount());
    EXPECT_EQ(page->rowOf(-1, 0), -1);
    EXPECT_EQ(page->rowOf(3, 0), -1);
    s32 drive = 0, partition = 0;
    page->rowToPartition(row, &drive, &partition);
    EXPECT_EQ(drive, -1);
    EXPECT_EQ(partition, -1);
    EXPECT_TRUE(page->hasSelectableRow());
}

TEST_F(PartitionSelectPageTest, LabelsLineUpAndPseudoEntriesHaveNoPartitionWord) {
    build(true);
    AppLock lock;
    const Ref<TextList>& list = page->list();
    const Ref<WinFont> font = UiFonts::normal();
    const std::string word = "        " + uitest::text(TXT_PARTITION) + " ";
    // The volume labels mkfs wrote, and "[no label]" for the extended partition.
    for (const char* label : {"'SYSTEM'", "'DATA'", "'LOGICAL'", "'BACKUP'", "'STICK'"}) {
        bool found = false;
        for (size_t r = 0; r < list->rowCount(); ++r) found |= list->rowText(r)->str().find(label) != std::string::npos;
        EXPECT_TRUE(found) << label;
    }
    // Every partition row's size column starts at the same pixel: the prefix and the
    // label column are padded to one width.
    s32 sizeColumn = -1;
    u32 pseudoRows = 0;
    for (size_t r = 0; r < list->rowCount(); ++r) {
        s32 d = -1, j = -1;
        page->rowToPartition(s32(r), &d, &j);
        if (j < 0) continue;
        const std::string text = list->rowText(r)->str();
        const Ref<Partition> p = drives->disk(d).partition(j);
        const bool pseudo = PartitionSelectPage::isPseudoType(p->entry().type);
        pseudoRows += pseudo;
        EXPECT_EQ(text.rfind(word, 0) == 0, !pseudo) << text;
        const size_t dash = text.find(" - ");
        ASSERT_NE(dash, std::string::npos) << text;
        const size_t after = text.find(" - ", dash + 3);
        ASSERT_NE(after, std::string::npos) << text;
        const s32 x = s32(font->textWidth(text.substr(0, after)));
        if (sizeColumn < 0) sizeColumn = x;
        EXPECT_EQ(x, sizeColumn) << text;
    }
    // Free space on drives 0 and 1 and the whole-stick volume of drive 2.
    EXPECT_GE(pseudoRows, 2u);
}

TEST_F(PartitionSelectPageTest, TheSourcePartitionAndWhatOverlapsItCannotBeTaken) {
    build(true);
    AppLock lock;
    Disk& d0 = drives->disk(0);
    const s32 logical = partitionOfType(d0, 0x06);
    const s32 first = partitionOfType(d0, 0x0c);
    ASSERT_GE(logical, 0);
    ASSERT_GE(first, 0);
    page->selectPartition(0, logical);
    EXPECT_EQ(page->selectedPartition(), logical);
    page->setForbidden(0, logical);
    const Ref<TextList>& list = page->list();
    EXPECT_FALSE(list->isRowEnabled(page->rowOf(0, logical)));
    EXPECT_TRUE(list->isRowEnabled(page->rowOf(0, first)));
    EXPECT_EQ(page->selectedPartition(), -1);  // deselected
    EXPECT_EQ(page->selectedDrive(), -1);
    for (u32 j = 0; j < drives->disk(1).partitionCount(); ++j) EXPECT_TRUE(list->isRowEnabled(page->rowOf(1, j)));
    // Every other row of drive 0 is enabled exactly when it does not overlap the source
    // (the disk model lists no extended containers; pseudo entries may lie over it).
    const Ref<Partition> source = d0.partition(logical);
    for (u32 j = 0; j < d0.partitionCount(); ++j) {
        EXPECT_EQ(list->isRowEnabled(page->rowOf(0, j)), s32(j) != logical && !source->overlaps(d0.partition(j))) << j;
    }

    // A whole source disk (from the disk page): every partition of drive 0.
    page->setForbidden(0, -1);
    for (u32 j = 0; j < d0.partitionCount(); ++j) EXPECT_FALSE(list->isRowEnabled(page->rowOf(0, j)));
    EXPECT_TRUE(list->isRowEnabled(page->rowOf(2, 0)));
    EXPECT_TRUE(page->hasSelectableRow());
    page->setForbidden(-1, -1);
    for (u32 j = 0; j < d0.partitionCount(); ++j) EXPECT_TRUE(list->isRowEnabled(page->rowOf(0, j)));
    // Headers keep their state.
    EXPECT_FALSE(list->isRowEnabled(0));
}

TEST_F(PartitionSelectPageTest, SelectedDrivesAndPartitionsFormPairs) {
    build(true);
    ASSERT_TRUE(ui->click(page->fanvorBox()));
    s32 r00 = 0, r01 = 0, r10 = 0;
    {
        AppLock lock;
        r00 = page->rowOf(0, 0);
        r01 = page->rowOf(0, 1);
        r10 = page->rowOf(1, 0);
    }
    clickRow(r01);
    clickRow(0);  // a header: nothing
    clickRow(r00);
    clickRow(r10);
    using P = std::pair<u32, u32>;
    EXPECT_EQ(pairs(false), (std::vector<P>{{0, 1}, {0, 0}, {1, 0}}));
    EXPECT_EQ(pairs(true), (std::vector<P>{{0, 0}, {0, 1}, {1, 0}}));
    {
        AppLock lock;
        EXPECT_EQ(page->selectedDrive(), 1);
        EXPECT_EQ(page->selectedPartition(), 0);
    }
    // The drive information follows the drive chosen last.
    EXPECT_TRUE(ui->findByText("VTR Archive 32"));
    ASSERT_TRUE(ui->click(page->fanvorBox()));
    EXPECT_TRUE(pairs(false).empty());
    EXPECT_GE(owner->changes, 5);
    {
        AppLock lock;
        page->selectPartition(0, 99);
        EXPECT_EQ(page->selectedPartition(), -1);
        page->selectPartition(1, 0);
        EXPECT_EQ(page->selectedDrive(), 1);
    }
}

TEST_F(PartitionSelectPageTest, ScreenshotOfThreeDrives) {
    build(true);
    s32 row = 0;
    {
        AppLock lock;
        row = page->rowOf(0, 1);
    }
    clickRow(row);
    compareScreen("selection-partition-page.png");
}

class EmptyPartitionPageTest : public uitest::UiTest {};

TEST_F(EmptyPartitionPageTest, OneRowSaysThereIsNoDrive) {
    AppLock lock;
    Ref<PartitionSelectPage> page = PartitionSelectPage::create(makeRef<FakeOwner>(), false);
    ASSERT_EQ(page->list()->rowCount(), 1u);
    EXPECT_EQ(page->list()->rowText(0)->str(), uitest::text(TXT_NO_DRIVE));
    EXPECT_FALSE(page->hasSelectableRow());
    EXPECT_EQ(page->selectedDrive(), -1);
    EXPECT_EQ(page->selectedPartition(), -1);
}

}  // namespace
