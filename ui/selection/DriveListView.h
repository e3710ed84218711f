#pragma once
// The disk page of the wizard's source and target steps: one row per drive of the
// registry with its number, bus, size and name, the drive information box and the
// speed test. The target side refuses the source drive and, with "Fanvor" ticked,
// takes several disks. Hosted, the rows are the physical disks, and a check box adds
// each disk's volumes under it as rows that cannot be chosen.
#include "ui/selection/SelectionPage.h"

class DriveListView : public SelectionPage {
public:
    static Ref<DriveListView> create(Ref<PageChangeListener> owner, bool targetSide);

    // Registry index of the selected drive; -1 for none.
    s32 selectedDrive() const;
    // Selects the row of that registry drive; clears the selection when none shows it.
    void selectDrive(s32 drive);
    // The registry indices of the selected drives (selection order, or ascending), as
    // a heap array the caller frees with delete[]; null when none.
    u32* selectedDrives(u32* count, bool sorted) const;
    std::vector<u32> selectedDriveList(bool sorted) const;
    // The drive the target step may not take; -1 none.
    void setForbidden(s32 drive);
    s32 forbiddenDrive() const noexcept { return forbiddenDrive_; }
    void buildEntries();
    // Whether a row of a drive can be chosen (the owner enables Next by it).
    bool hasSelectableRow() const;
    Ref<Comp> buildUi(bool targetSide);
    void appendRow(const Ref<String>& text) { SelectionPage::appendRow(text, -1, -1, true); }
    void showDriveInfo(const Ref<Disk>& drive) { infoPanel_->show(drive); }
    void refreshRowStates();

    // Hosted: the volume rows' check box.
    bool showVolumes() const { return volumesBox_->isChecked(); }
    void setShowVolumes(bool show) { volumesBox_->setChecked(show); }
    const Ref<TextCheckButton>& volumesBox() const noexcept { return volumesBox_; }

    void onEvent(const Ref<Event>& e) override;

protected:
    void speedTestPressed() override;

private:
    DriveListView() = default;
    void volumesToggled();

    s32 forbiddenDrive_ = -1;
    Ref<TextCheckButton> volumesBox_;
    Ref<PageChangeListener> pendingOwner_;
};
