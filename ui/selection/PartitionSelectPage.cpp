/*
 * Lists partitions under their disks, or when hosted volumes under theirs, and reports the choice
 * as a pair of registry drive and partition index. Disk header rows carry -1 for both; volume rows
 * carry a drive but -1 as partition. volumeMode decides which kind is built and which rule enables
 * the rows, so a change of the check box needs a full rebuild. The forbidden pair outlives such a
 * rebuild and is applied again by refreshRowStates.
 */
#include "ui/selection/PartitionSelectPage.h"

#include <algorithm>

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "disk/Partition.h"
#include "ui/widgets/UiFonts.h"

namespace {

std::string text(TextId id) { return std::string(sv(uiText(id))); }

}  // namespace

Ref<PartitionSelectPage> PartitionSelectPage::create(Ref<PageChangeListener> owner, bool targetSide) {
    Ref<PartitionSelectPage> page(new PartitionSelectPage());
    page->pendingOwner_ = std::move(owner);
    page->buildUi(targetSide);
    page->buildEntries();
    return page;
}

Ref<Comp> PartitionSelectPage::buildUi(bool targetSide) {
    // The box exists only when hosted and stays null otherwise, so volumeMode and onEvent ask
    // isW32Host before they use it.
    if (isW32Host()) partitionsBox_ = TextCheckButton::create(uiText(TXT_SHOW_PARTITIONS), UiFonts::normal());
    buildBase(std::move(pendingOwner_), targetSide, partitionsBox_);
    return root_;
}

bool PartitionSelectPage::volumeMode() const { return isW32Host() && !showPartitions(); }

// Null entries are kept, so without a host system a position in the result is still the registry
// index.
std::vector<Ref<Disk>> PartitionSelectPage::listedDrives() const {
    std::vector<Ref<Disk>> drives;
    if (isW32Host()) {
        for (u32 i = 0; i < DriveRegistry::physicalCount(); ++i) drives.push_back(DriveRegistry::physical(i));
    } else {
        for (u32 i = 0; i < DriveRegistry::count(); ++i) drives.push_back(DriveRegistry::get(i));
    }
    return drives;
}

u32 PartitionSelectPage::labelColumnWidth(const std::vector<Ref<Disk>>& drives) const {
    return SelectionPage::labelColumnWidth(drives, volumeMode());
}

// Each row stores the index j in the partition table, and skipped null entries leave holes in the
// numbering. The caller shares first across all disks, so the drive box shows the first disk that
// has a partition, not the last one listed.
void PartitionSelectPage::appendPartitionRows(const Ref<Disk>& disk, s32 drive, u32 labelWidth, bool* first) {
    const u64 minMB = DriveRegistry::minPartitionSizeMB();
    const u64 maxMB = DriveRegistry::maxPartitionSizeMB();
    const Ref<String> word = indentWithWord(uiText(TXT_PARTITION));
    const Ref<String> blank = blankIndent(word);
    const u32 n = disk->partitionCount();
    for (u32 j = 0; j < n; ++j) {
        const Ref<Partition> p = disk->partition(j);
        if (!p) continue;
        const Ref<String> label = TextFmt::padTo(partitionLabelColumn(p), UiFonts::normal(), labelWidth, false);
        const Ref<String> line = TextFmt::partitionLine(p, j, n, minMB, maxMB, label);
        // Pseudo types get the blank indent, made from the word's indent, in place of the word.
        const Ref<String>& prefix = isPseudoType(p->entry().type) ? blank : word;
        SelectionPage::appendRow(str(prefix->str() + line->str()), drive, s32(j), true);
        if (*first) {
            *first = false;
            showDriveInfo(disk);
        }
    }
}

void PartitionSelectPage::appendVolumeRows(const Ref<Disk>& disk, u32 labelWidth) {
    for (u32 j = 0; j < DriveRegistry::volumeCount(); ++j) {
        const Ref<Disk> volume = DriveRegistry::volume(j);
        // The volume list covers all disks; only those on this disk go under its header.
        if (!volume || !volume->sameDisk(disk)) continue;
        const Ref<String> label = TextFmt::padTo(volumeLabelColumn(volume), UiFonts::normal(), labelWidth, false);
        SelectionPage::appendRow(volumeRow(volume, label), DriveRegistry::indexOf(volume), -1, true);
    }
}

void PartitionSelectPage::buildEntries() {
    clearRows();
    const u32 count = DriveRegistry::count();
    const u64 minMB = DriveRegistry::minDriveSizeMB();
    const u64 maxMB = DriveRegistry::maxDriveSizeMB();
    const std::vector<Ref<Disk>> drives = listedDrives();
    // Measured over all drives before the first row is added, so the columns line up across the
    // disks.
    const u32 labelWidth = labelColumnWidth(drives);
    const std::string diskWord = text(TXT_DISK) + " ";
    bool first = true;
    for (u32 d = 0; d < drives.size(); ++d) {
        const Ref<Disk>& disk = drives[d];
        if (!disk) continue;
        const Ref<String> line = TextFmt::diskLine(disk, d, count, minMB, maxMB);
        if (volumeMode()) {
            SelectionPage::appendRow(line, -1, -1, false);
            appendVolumeRows(disk, labelWidth);
            continue;
        }
        SelectionPage::appendRow(str(diskWord + line->str()), -1, -1, false);
        // When hosted, d counts physical disks only and has to be looked up; otherwise it already
        // is the registry index.
        const s32 drive = isW32Host() ? DriveRegistry::indexOf(disk) : s32(d);
        appendPartitionRows(disk, drive, labelWidth, &first);
    }
    if (drives.empty()) SelectionPage::appendRow(uiText(TXT_NO_DRIVE), -1, -1, false);
    // The rows were added as enabled, so the forbidden pair has to be applied after each rebuild.
    refreshRowStates();
    list_->clearSelection();
}

// A forbidden partition of -1 bars the whole drive. With the pair (0, 2), partition 2 of drive 0
// is refused, and so is a partition that overlaps it, such as an extended one around a logical
// one. A partition that cannot be found counts as not overlapping.
bool PartitionSelectPage::partitionRowEnabled(s32 drive, s32 partition, const Ref<Partition>& forbiddenPart) const {
    if (drive == forbiddenDrive_ && (forbiddenPartition_ == -1 || partition == forbiddenPartition_)) return false;
    if (!forbiddenPart) return true;
    const Ref<Disk> disk = registryDrive(drive);
    const Ref<Partition> p = disk ? disk->partition(static_cast<u32>(partition)) : nullptr;
    return !(p && forbiddenPart->overlaps(p));
}

void PartitionSelectPage::refreshRowStates() {
    if (volumeMode()) {
        refreshVolumeRowStates(forbiddenDrive_, forbiddenPartition_);
        return;
    }
    // Stays null when a whole drive or nothing is forbidden; the index comparison alone then
    // decides.
    Ref<Partition> forbiddenPart;
    if (forbiddenDrive_ != -1 && forbiddenPartition_ != -1) {
        if (const Ref<Disk> disk = registryDrive(forbiddenDrive_)) forbiddenPart = disk->partition(static_cast<u32>(forbiddenPartition_));
    }
    for (size_t row = 0; row < rowCount(); ++row) {
        const s32 drive = rowDrive(row);
        if (drive == -1) continue;  // headers keep the state they were given
        setRowEnabled(row, partitionRowEnabled(drive, rowPartition(row), forbiddenPart));
    }
}

bool PartitionSelectPage::hasSelectableRow() const {
    // When hosted the answer is yes without looking at the rows, even if all are disabled.
    if (isW32Host()) return true;
    for (size_t row = 0; row < rowCount(); ++row) {
        if (rowPartition(row) != -1 && list_->isRowEnabled(row)) return true;
    }
    return false;
}

void PartitionSelectPage::rowToPartition(s32 row, s32* drive, s32* partition) const { pairOfRow(row, drive, partition); }

s32 PartitionSelectPage::rowOf(s32 drive, s32 partition) const { return rowOfPair(drive, partition); }

void PartitionSelectPage::selectPartition(s32 drive, s32 partition) { selectPairRow(drive, partition); }

s32 PartitionSelectPage::selectedPartition() const { return selectedRowPartition(); }

s32 PartitionSelectPage::selectedDrive() const { return selectedRowDrive(); }

// Runs parallel to selectedDriveList: with the same sorted value, entry i of both belongs to the
// same row. A volume row has partition -1, which appears here as 4294967295.
std::vector<u32> PartitionSelectPage::selectedPartitionList(bool sorted) const {
    std::vector<u32> out;
    for (u32 row : selectedRows(sorted)) out.push_back(static_cast<u32>(rowPartition(row)));
    return out;
}

std::vector<u32> PartitionSelectPage::selectedDriveList(bool sorted) const {
    std::vector<u32> out;
    for (u32 row : selectedRows(sorted)) out.push_back(static_cast<u32>(rowDrive(row)));
    return out;
}

u32* PartitionSelectPage::selectedPartitions(u32* count, bool sorted) const {
    return toArray(selectedPartitionList(sorted), count);
}

u32* PartitionSelectPage::selectedDrives(u32* count, bool sorted) const { return toArray(selectedDriveList(sorted), count); }

void PartitionSelectPage::setForbidden(s32 drive, s32 partition) {
    // Nothing is refreshed for an unchanged pair. That is enough because buildEntries refreshes
    // the row states itself.
    if (drive == forbiddenDrive_ && partition == forbiddenPartition_) return;
    forbiddenDrive_ = drive;
    forbiddenPartition_ = partition;
    refreshRowStates();
}

void PartitionSelectPage::speedTestPressed() {
    // One entry per selected row, so two partitions of the same drive put its index in the list
    // twice.
    const std::vector<u32> drives = selectedDriveList(true);
    if (drives.empty()) return;
    if (targetSide_ && multipleTargets()) {
        runSpeedTest(drives);
    } else {
        runSpeedTest(selectedDrive());
    }
}

void PartitionSelectPage::onEvent(const Ref<Event>& e) {
    if (isW32Host() && CheckButtonEv::cast(e) && from(e, partitionsBox_)) {
        // Rows stand for something else after the switch, partitions instead of volumes or the
        // reverse, so the rebuild leaves nothing selected.
        buildEntries();
        refreshRowStates();
        return;
    }
    if (!sharedStep(e)) return;
    const std::vector<u32> drives = selectedDriveList(false);
    // Selection order makes the last entry the row chosen last, and its drive is the one shown.
    if (!drives.empty()) showDriveOfSelection(static_cast<s32>(drives.back()));
    notifyOwner();
}
