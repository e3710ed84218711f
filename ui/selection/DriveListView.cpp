/*
 * Lists whole disks and translates between list rows and registry indexes. buildEntries stores an
 * index with each row, -1 for a row without a drive, and the selection queries read it back.
 * refreshRowStates then decides which rows can be chosen, and has to run again whenever the rows
 * or the forbidden drive change. An event goes through the steps shared by the selection pages
 * first; after that the drive box is updated and the owner told.
 */
#include "ui/selection/DriveListView.h"

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/io/StdIO.h"
#include "ui/widgets/UiFonts.h"

namespace {

CharPrinter& out() { return *StdIO::stdOutPrinter(); }

}  // namespace

Ref<DriveListView> DriveListView::create(Ref<PageChangeListener> owner, bool targetSide) {
    Ref<DriveListView> page(new DriveListView());
    // buildUi takes only the side, so the owner waits in this field until buildUi moves it on to
    // buildBase.
    page->pendingOwner_ = std::move(owner);
    page->buildUi(targetSide);
    page->buildEntries();
    page->refreshRowStates();
    return page;
}

Ref<Comp> DriveListView::buildUi(bool targetSide) {
    // Has to exist before buildEntries runs, which reads its state through showVolumes when
    // hosted.
    volumesBox_ = TextCheckButton::create(uiText(TXT_SHOW_VOLUMES), UiFonts::normal());
    buildBase(std::move(pendingOwner_), targetSide, volumesBox_);
    return root_;
}

void DriveListView::buildEntries() {
    clearRows();
    const u32 count = DriveRegistry::count();
    const u64 minMB = DriveRegistry::minDriveSizeMB();
    const u64 maxMB = DriveRegistry::maxDriveSizeMB();
    bool any = false;
    // Without a host system the row number is the registry index. When hosted, the rows follow the
    // physical disks and indexOf finds the registry index of each.
    if (!isW32Host()) {
        for (u32 i = 0; i < count; ++i) {
            SelectionPage::appendRow(TextFmt::diskLine(DriveRegistry::get(i), i, count, minMB, maxMB), s32(i), -1, true);
            any = true;
        }
    } else {
        const u32 physicalCount = DriveRegistry::physicalCount();
        for (u32 i = 0; i < physicalCount; ++i) {
            const Ref<Disk> disk = DriveRegistry::physical(i);
            SelectionPage::appendRow(TextFmt::diskLine(disk, i, count, minMB, maxMB), DriveRegistry::indexOf(disk), -1, true);
            any = true;
            if (!showVolumes()) continue;
            for (u32 j = 0; j < DriveRegistry::volumeCount(); ++j) {
                const Ref<Disk> volume = DriveRegistry::volume(j);
                if (!volume || !volume->sameDisk(disk)) continue;
                // The row keeps the volume's own registry index although it cannot be chosen; the
                // isLogical test in refreshRowStates also turns it down.
                SelectionPage::appendRow(volumeRow(volume, volumeLabelColumn(volume)), DriveRegistry::indexOf(volume), -1,
                                         false);
            }
        }
    }
    if (!any) {
        // The only row tells that there is no drive; it cannot be chosen.
        SelectionPage::appendRow(uiText(TXT_NO_DRIVE), -1, -1, false);
    } else {
        showDriveInfo(registryDrive(0));
    }
    list_->clearSelection();
    refreshRowStates();
}

// Sets every row anew, whatever state it was added with. When hosted, the forbidden drive may be a
// volume: the row of the disk that holds it is then disabled as well, because sameDisk matches
// even though the indexes differ.
void DriveListView::refreshRowStates() {
    const bool hosted = isW32Host();
    const Ref<Disk> forbidden = hosted ? registryDrive(forbiddenDrive_) : nullptr;
    for (size_t row = 0; row < rowCount(); ++row) {
        const s32 drive = rowDrive(row);
        bool enabled = drive != -1 && drive != forbiddenDrive_;
        if (enabled && hosted) {
            const Ref<Disk> disk = registryDrive(drive);
            enabled = disk && !disk->isLogical() && !(forbidden && forbidden->sameDisk(disk));
        }
        setRowEnabled(row, enabled);
    }
}

bool DriveListView::hasSelectableRow() const {
    for (size_t row = 0; row < rowCount(); ++row) {
        if (rowDrive(row) != -1 && list_->isRowEnabled(row)) return true;
    }
    return false;
}

s32 DriveListView::selectedDrive() const {
    const s32 row = list_->selectedRow();
    if (row < 0) return -1;
    const s32 drive = rowDrive(static_cast<size_t>(row));
    if (isW32Host()) out().print("listIndex = ").print(row).print(", drive = ").print(drive).eol();
    return drive;
}

void DriveListView::selectDrive(s32 drive) {
    // The loop is skipped for -1, which would otherwise match the row that says there is no drive.
    for (size_t row = 0; drive != -1 && row < rowCount(); ++row) {
        if (rowDrive(row) == drive) {
            // A matching row that the list declines to select leaves nothing selected, rather than
            // the old selection.
            if (!list_->select(row)) list_->clearSelection();
            return;
        }
    }
    list_->clearSelection();
}

std::vector<u32> DriveListView::selectedDriveList(bool sorted) const {
    std::vector<u32> drives;
    for (u32 row : selectedRows(sorted)) {
        // Drops rows without a drive, so the cast never turns -1 into a huge index.
        if (const s32 d = rowDrive(row); d >= 0) drives.push_back(static_cast<u32>(d));
    }
    return drives;
}

u32* DriveListView::selectedDrives(u32* count, bool sorted) const { return toArray(selectedDriveList(sorted), count); }

void DriveListView::setForbidden(s32 drive) {
    forbiddenDrive_ = drive;
    refreshRowStates();
}

void DriveListView::speedTestPressed() {
    if (list_->selectionOrder().empty()) return;
    if (targetSide_ && multipleTargets()) {
        runSpeedTest(selectedDriveList(false));
    } else {
        runSpeedTest(selectedDrive());
    }
}

// The rebuild clears the selection and shifts the row numbers, so the selection is carried over as
// a registry index. With two disks and one volume under the first, the second disk moves from row
// 1 to row 2 but keeps its index.
void DriveListView::volumesToggled() {
    const s32 drive = selectedDrive();
    const s32 forbidden = forbiddenDrive_;
    out().print("_drive = ").print(drive).print("_forbidden = ").print(forbidden);
    buildEntries();
    refreshRowStates();
    selectDrive(drive);
    setForbidden(forbidden);
    const s32 now = selectedDrive();
    out().print("drive = ").print(now).print("forbidden = ").print(forbiddenDrive_);
}

void DriveListView::onEvent(const Ref<Event>& e) {
    if (isW32Host() && CheckButtonEv::cast(e) && from(e, volumesBox_)) {
        volumesToggled();
        return;
    }
    if (!sharedStep(e)) return;
    const std::vector<u32> drives = selectedDriveList(false);
    if (!drives.empty()) {
        // The list is in selection order here, so its last entry is the drive chosen last, whose
        // details are shown. A sorted list would give the highest index instead.
        if (const Ref<Disk> drive = registryDrive(static_cast<s32>(drives.back()))) showDriveInfo(drive);
    }
    notifyOwner();
}
