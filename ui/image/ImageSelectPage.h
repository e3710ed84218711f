#pragma once
// The image page of the wizard's source and target steps. Both sides list the places
// where images are kept: each drive's partitions (hosted: each physical disk's
// volumes, and with a check box the host drives on no listed disk). The source side
// lists the images found on the chosen medium and shows the chosen image's facts. The
// target side takes the new image's name, shows the estimated image size against the
// free space of the chosen target, offers a raw image and the used-areas option, takes
// several targets with its check box, and formats the chosen partitions.
#include "app/DriveInfoJob.h"
#include "app/TextIds.h"
#include "runtime/gui/InputFld.h"
#include "runtime/gui/Label.h"
#include "ui/image/ImageMedia.h"
#include "ui/selection/SelectionPage.h"
#include "ui/widgets/GroupPanel.h"
#include "ui/widgets/ImageCheckButton.h"

class ImageSelectPage : public SelectionPage {
public:
    static constexpr u32 kNameWidth = 214;
    static constexpr u32 kNameChars = 64;
    static constexpr u32 kTooSmallColour = 0x800000;
    static constexpr u32 kValueColour = 0x000000;

    static Ref<ImageSelectPage> create(Ref<PageChangeListener> owner, bool targetSide);

    // The drive-information job whose estimates apply to the current source.
    void setEstimates(Ref<DriveInfoJob> estimates) { estimates_ = std::move(estimates); }
    // Takes the stored job's estimates and shows them.
    void setSelection();

    void selectPartition(s32 drive, s32 partition);
    s32 selectedPartition() const;
    s32 selectedDrive() const;
    // Heap arrays in ascending row order; the caller frees them with delete[].
    u32* selectedPartitions(u32* count) const;
    u32* selectedDrives(u32* count) const;
    void setForbidden(s32 drive, s32 partition);
    s32 forbiddenDrive() const noexcept { return forbiddenDrive_; }
    s32 forbiddenPartition() const noexcept { return forbiddenPartition_; }
    void buildEntries();
    // Source: an enabled image row is chosen. Target: the name is not empty and does
    // not begin with '<' (the notices in the field do).
    bool isReady() const;
    Ref<Comp> buildUi(bool targetSide);
    void refreshRowStates();
    // Updates the image list or the name field for the medium (drive, partition).
    void showImages(const Ref<Disk>& drive, s32 partition);

    // Target: the typed name; source: the chosen image's name; empty when none.
    Ref<String> imageName() const;
    // Source: the chosen image; null otherwise.
    Ref<ImageDescriptor> selectedImage() const;
    bool rawImage() const { return rawBox_ && rawBox_->isChecked(); }
    bool imageOption() const { return optionButton_ && optionButton_->isChecked(); }
    // Whether the chosen targets can take the image; false with code 0x1002 (an image
    // of that name exists), 0x1004 (the target cannot hold images), 0x1001 (too
    // little free space) or 1 (a drive is gone). The code is untouched on success.
    bool checkTarget(const Ref<Object>& unused, u32* code) const;
    // Back to the state of a new page (the page set shows it again).
    void reset();

    void rowToPartition(s32 row, s32* drive, s32* partition) const;
    s32 rowOf(s32 drive, s32 partition) const;

    // The estimate that applies: the whole-disk one for a raw image or without the
    // used-areas option, else the used-areas one.
    u64 applicableEstimate() const;
    u64 estimateA() const noexcept { return estimateA_; }
    u64 estimateB() const noexcept { return estimateB_; }

    // Widgets, for the page set and the tests (null on the side without them).
    const Ref<TextList>& imageList() const noexcept { return imageList_; }
    const Ref<GroupPanel>& imageInfoPanel() const noexcept { return imageInfoPanel_; }
    const Ref<InputFld>& nameField() const noexcept { return nameField_; }
    const Ref<TextCheckButton>& rawBox() const noexcept { return rawBox_; }
    const Ref<ImageCheckButton>& optionButton() const noexcept { return optionButton_; }
    const Ref<CheckButton>& optionBox() const noexcept { return optionBox_; }
    const Ref<Label>& freeLabel() const noexcept { return freeLabel_; }
    const Ref<Label>& estimateLabel() const noexcept { return estimateLabel_; }
    const Ref<Button>& formatButton() const noexcept { return formatButton_; }
    const Ref<TextCheckButton>& otherDrivesBox() const noexcept { return otherDrivesBox_; }

    // The row texts of an image and the panel's texts.
    static Ref<String> imageRowText(const Ref<ImageDescriptor>& image);
    static Ref<String> dateText(const u32* six);
    static Ref<String> timeText(const u32* six);

    void onEvent(const Ref<Event>& e) override;

protected:
    void speedTestPressed() override;

private:
    ImageSelectPage() = default;
    void buildSourceColumn(const Ref<EventListener>& events);
    void buildTargetColumn(const Ref<EventListener>& events);
    void appendPartitionRows(const Ref<Disk>& disk, s32 drive, u32 labelWidth, bool* first);
    void appendHostVolumeRows(u32 labelWidth);
    void appendVolumeGroup(u32 typeMask, u32 groupType, u32 labelWidth);
    u32 labelColumnWidth() const;
    bool partitionRowEnabled(s32 drive, s32 partition, const Ref<Partition>& forbiddenPart) const;
    void showSourceImages(const Ref<Disk>& drive, s32 partition);
    void showTargetName(const Ref<Disk>& drive, s32 partition);
    void enableName();
    void showNotice(TextId notice);
    void setNoImages(TextId text);
    void showImageInfo();
    void clearImageInfo();
    void showEstimate();
    void showFreeSpace();
    u64 targetFreeSpace(s32 drive, s32 partition) const;
    Ref<ImageDescriptorList> imagesOf(s32 drive, s32 partition) const;
    void formatPressed();
    void announceUnusableVolume();
    Ref<Frame> parentFrame() const;
    std::vector<u32> sortedDrives() const;
    std::vector<u32> sortedPartitions() const;

    s32 forbiddenDrive_ = -1, forbiddenPartition_ = -1;
    s32 shownDrive_ = -1, shownPartition_ = -1;
    Ref<String> savedName_ = str("");
    Ref<TextList> imageList_;
    Ref<View> imageView_;
    Ref<ScrollView> imageScroll_;
    Ref<GroupPanel> imageInfoPanel_;
    Ref<ImageDescriptorList> imageModel_;
    Ref<Button> formatButton_;
    Ref<TextCheckButton> otherDrivesBox_;
    Ref<TextCheckButton> rawBox_;
    Ref<ImageCheckButton> optionButton_;
    Ref<CheckButton> optionBox_;
    Ref<Label> freeLabel_, estimateLabel_;
    Ref<InputFld> nameField_;
    Ref<DriveInfoJob> estimates_;
    u64 estimateA_ = 0, estimateB_ = 0;
    Ref<PageChangeListener> pendingOwner_;
};
