#pragma once
// What the disk page and the partition page share: the list in a scroll view whose
// frame follows the list's focus, the drive information box, the speed-test button,
// the "Fanvor" box of the target side that allows several targets, the hosted check
// box under the list, and the owner told of every change of the selection.
//
// Row maps: each row names the registry drive it shows (-1 for a row without one) and,
// on the partition page, the partition. The pages read drives and counts through the
// maps, never by row numbers, so hosted rows between the drives change nothing.
#include <vector>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "runtime/gui/Button.h"
#include "runtime/gui/CheckButton.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/ScrollView.h"
#include "runtime/gui/TextList.h"
#include "ui/selection/DriveInfoPanel.h"
#include "ui/selection/PageChangeListener.h"

class SelectionPage : public virtual Object {
public:
    // The page's root component; the owner places it in the wizard.
    const Ref<Container>& rootComponent() const noexcept { return root_; }
    const Ref<TextList>& list() const noexcept { return list_; }
    const Ref<DriveInfoPanel>& infoPanel() const noexcept { return infoPanel_; }
    const Ref<ImageButton>& speedTestButton() const noexcept { return speedTestButton_; }
    // Null on the source side.
    const Ref<TextCheckButton>& fanvorBox() const noexcept { return fanvorBox_; }
    bool targetSide() const noexcept { return targetSide_; }
    bool multipleTargets() const { return fanvorBox_ && fanvorBox_->isChecked(); }

    // Every event of the list, the check boxes and the speed-test button.
    virtual void onEvent(const Ref<Event>& e) = 0;

    // The drive the registry holds at index (null for -1 or past the end).
    static Ref<Disk> registryDrive(s32 index);
    // The volume rows of both pages: "        " + letter + ":  " + label column + " - "
    // + host text part + size + dynamic mark. The label column (padded by the caller)
    // is volumeLabelColumn.
    static Ref<String> volumeLabelColumn(const Ref<Disk>& volume);
    static Ref<String> volumeRow(const Ref<Disk>& volume, const Ref<String>& labelColumn);
    // "        " + word + " ", and as many pixels of blank for the rows without a word.
    static Ref<String> indentWithWord(const Ref<String>& word);
    static Ref<String> blankIndent(const Ref<String>& like);
    // A partition's label column: its quoted label, or "[" no label "]".
    static Ref<String> partitionLabelColumn(const Ref<Partition>& partition);
    // The pixel width of the label column over the host volumes (volumes true) or
    // over the partitions of drives.
    static u32 labelColumnWidth(const std::vector<Ref<Disk>>& drives, bool volumes);
    // A host volume's label is missing when it is "N/A" in any case or empty.
    static bool hasVolumeName(const Ref<String>& name);

protected:
    SelectionPage() = default;
    // Builds the widgets and registers the page (weakly) with them. extraBox is placed
    // under the list when hosted; null for none.
    void buildBase(Ref<PageChangeListener> owner, bool targetSide, const Ref<TextCheckButton>& extraBox);
    // Shortens the list by the height of the rows the page put under it (call again
    // after adding rows), so the page is as tall as the disk page.
    void fitListToPage();

    // The steps every page takes for an event; true when the event goes on to the
    // selection step (a press on the list, the "Fanvor" box, a change of the list).
    bool sharedStep(const Ref<Event>& e);
    // The speed-test button was clicked.
    virtual void speedTestPressed() = 0;
    // Runs the one-drive test on registry drive index, or the several-drives test on
    // drives; nothing when a drive is missing.
    static void runSpeedTest(s32 index);
    static void runSpeedTest(const std::vector<u32>& drives);

    void notifyOwner();
    // The information panel shows the drive of registry index (hosted, a volume's
    // physical disk); nothing for no drive.
    void showDriveOfSelection(s32 index);
    static bool from(const Ref<Event>& e, const Ref<Comp>& c) {
        return c && e->source().get() == static_cast<Object*>(c.get());
    }

    // Rows and their drives.
    void clearRows();
    void appendRow(const Ref<String>& text, s32 drive, s32 partition, bool enabled);
    s32 rowDrive(size_t row) const { return row < rowDrive_.size() ? rowDrive_[row] : -1; }
    s32 rowPartition(size_t row) const { return row < rowPartition_.size() ? rowPartition_[row] : -1; }
    size_t rowCount() const noexcept { return rowDrive_.size(); }
    // Disables a row and takes it out of the selection.
    void setRowEnabled(size_t row, bool enabled);
    // The pages with partition rows: (drive, partition) of a row, (-1, -1) for headers
    // and rows past the end; the row of a pair (-1 for none); selecting a pair's row
    // (a pair without an enabled row clears the selection); the last selected row's pair.
    void pairOfRow(s32 row, s32* drive, s32* partition) const;
    s32 rowOfPair(s32 drive, s32 partition) const;
    void selectPairRow(s32 drive, s32 partition);
    s32 selectedRowDrive() const;
    s32 selectedRowPartition() const;
    // Hosted volume rows: a row is enabled when it shows a drive that is not the
    // forbidden pair and, for a forbidden whole physical disk, no volume on it.
    void refreshVolumeRowStates(s32 forbiddenDrive, s32 forbiddenPartition);
    // Selected rows, in selection order or ascending.
    std::vector<u32> selectedRows(bool sorted) const;
    // Heap array of values for the caller to free; null for none.
    static u32* toArray(const std::vector<u32>& values, u32* count);

    Ref<TextList> list_;
    Ref<Container> root_;
    Ref<Container> columns_;
    // The list and what a page puts under it, beside the drive information.
    Ref<Comp> listColumn_;
    Ref<DriveInfoPanel> infoPanel_;
    Ref<View> listView_;
    Ref<ScrollView> scrollView_;
    Ref<TextCheckButton> fanvorBox_;
    bool targetSide_ = false;
    WeakRef<PageChangeListener> owner_;
    Ref<ImageButton> speedTestButton_;

private:
    std::vector<s32> rowDrive_, rowPartition_;
};
