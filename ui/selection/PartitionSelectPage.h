#pragma once
// The partition page of the wizard's source and target steps: each drive as a header
// row followed by one row per entry of its partition list, with label, size and file
// system; only partition rows can be chosen. The target side refuses the source
// partition, every partition overlapping it, or a whole source disk's partitions, and
// with "Fanvor" ticked takes several partitions. Hosted, it lists each physical disk's
// volumes, or with its check box the physical disks' partitions.
#include "ui/selection/SelectionPage.h"

class PartitionSelectPage : public SelectionPage {
public:
    static Ref<PartitionSelectPage> create(Ref<PageChangeListener> owner, bool targetSide);

    // Selects the row of (drive, partition); clears the selection for a pair without one.
    void selectPartition(s32 drive, s32 partition);
    // Of the selected row; -1 for none or a header.
    s32 selectedPartition() const;
    s32 selectedDrive() const;
    // Partition and drive of every selected row, as heap arrays the caller frees with
    // delete[] (null when none); with the same sorted flag the two form pairs.
    u32* selectedPartitions(u32* count, bool sorted) const;
    u32* selectedDrives(u32* count, bool sorted) const;
    std::vector<u32> selectedPartitionList(bool sorted) const;
    std::vector<u32> selectedDriveList(bool sorted) const;
    // The pair the target step may not take; a partition of -1 forbids the whole drive.
    void setForbidden(s32 drive, s32 partition);
    s32 forbiddenDrive() const noexcept { return forbiddenDrive_; }
    s32 forbiddenPartition() const noexcept { return forbiddenPartition_; }
    void buildEntries();
    bool hasSelectableRow() const;
    Ref<Comp> buildUi(bool targetSide);
    void showDriveInfo(const Ref<Disk>& drive) { infoPanel_->show(drive); }
    void refreshRowStates();

    // (drive, partition) of a row, (-1, -1) for headers and rows past the end; and
    // back, -1 for a pair without a row.
    void rowToPartition(s32 row, s32* drive, s32* partition) const;
    s32 rowOf(s32 drive, s32 partition) const;

    // Hosted: the check box that lists partitions instead of volumes. Null native.
    bool showPartitions() const { return partitionsBox_ && partitionsBox_->isChecked(); }
    void setShowPartitions(bool show) {
        if (partitionsBox_) partitionsBox_->setChecked(show);
    }
    const Ref<TextCheckButton>& partitionsBox() const noexcept { return partitionsBox_; }

    void onEvent(const Ref<Event>& e) override;

    // The pseudo entries (free space, whole disk, floppy-like volume) carry no
    // partition word.
    static bool isPseudoType(u8 type) { return type == 0x30 || type == 0x31 || type == 0x32; }

protected:
    void speedTestPressed() override;

private:
    PartitionSelectPage() = default;
    bool volumeMode() const;
    // The drives whose partitions are listed: registry drives native, physical disks
    // hosted.
    std::vector<Ref<Disk>> listedDrives() const;
    u32 labelColumnWidth(const std::vector<Ref<Disk>>& drives) const;
    void appendPartitionRows(const Ref<Disk>& disk, s32 drive, u32 labelWidth, bool* first);
    void appendVolumeRows(const Ref<Disk>& disk, u32 labelWidth);
    bool partitionRowEnabled(s32 drive, s32 partition, const Ref<Partition>& forbiddenPart) const;

    s32 forbiddenDrive_ = -1;
    s32 forbiddenPartition_ = -1;
    Ref<TextCheckButton> partitionsBox_;
    Ref<PageChangeListener> pendingOwner_;
};
