/*
 * Builds and runs the wizard page on which an image is chosen as the source or named as the
 * target. Rows for partitions, or for volumes on a Windows host, each carry a drive and partition
 * pair; headers carry drive -1. A selection change goes through onEvent to showImages, which lists
 * the images found there or enables the name field, then refreshes the free space and tells the
 * owner. Widgets of the other side stay null, so shared methods test for them. Before the copy,
 * checkTarget tests the selected targets for name clashes and room.
 */
#include "ui/image/ImageSelectPage.h"

#include <algorithm>

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/TextButton.h"
#include "runtime/gui/Layout.h"
#include "ui/copyflow/CopyQuestions.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/dialogs/MessageDialogs.h"
#include "ui/format/FormatConfirmation.h"
#include "ui/selection/SelectionLook.h"
#include "ui/widgets/InputFilters.h"
#include "ui/widgets/UiFonts.h"

namespace {

// Entry types that get blanks instead of the word for a partition in their rows. A free-space row
// can never be selected, and a whole-disk entry has no image folder to list.
constexpr u8 kFreeSpaceEntry = 0x30, kWholeDiskEntry = 0x31;
constexpr u32 kInfoMinWidth = 150;
constexpr s32 kImageListWidth = SelectionLook::kListWidth, kImageListHeight = 50;
constexpr u32 kValuePanel = 0xFFFFE1;
// Result codes of the image target check.
constexpr u32 kNoRoom = 0x1001, kNameTaken = 0x1002, kCannotHold = 0x1004, kDriveGone = 1;

std::string text(TextId id) { return std::string(sv(uiText(id))); }

bool writable(const Ref<Partition>& p) { return p && p->writeStatus() <= 1; }

// Counts in units of 512 bytes, so 1 MB is 2048. A null or unwritable partition counts as having
// no room.
u64 freeSectors(const Ref<Partition>& p) { return writable(p) ? p->freeBytes() / 512 : 0; }

// Pads to two places and cuts nothing: 7 gives "07", 12 gives "12", 2024 stays "2024".
std::string twoDigits(u32 v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// Hands the events of the page's own widgets on without keeping the page alive.
class ImagePageEvents : public EventListener {
public:
    explicit ImagePageEvents(ImageSelectPage* page) : page_(page) {}
    void onEvent(const Ref<Event>& e) override {
        // An event that arrives after the page has gone is dropped.
        if (Ref<ImageSelectPage> p = page_.lock()) p->onEvent(e);
    }

private:
    // Weak because the page holds its widgets and their listener lists hold this object; a strong
    // reference would close a ring that never frees itself.
    WeakRef<ImageSelectPage> page_;
};

Ref<TextLines> textsOf(std::initializer_list<TextId> ids) {
    Ref<TextLines> v = TextLines::create();
    for (TextId id : ids) v->add(uiText(id));
    return v;
}

Ref<Label> whiteLabel(TextId id) {
    return Label::create(uiText(id), UiFonts::normal(), SelectionLook::kText);
}

}  // namespace

Ref<ImageSelectPage> ImageSelectPage::create(Ref<PageChangeListener> owner, bool targetSide) {
    Ref<ImageSelectPage> page(new ImageSelectPage());
    // Parked in a member because buildUi takes only the side; buildUi moves it on into buildBase.
    // The page is already held by a Ref when buildUi hands it to its widget listener, which keeps
    // a weak reference.
    page->pendingOwner_ = std::move(owner);
    page->buildUi(targetSide);
    page->buildEntries();
    return page;
}

Ref<Comp> ImageSelectPage::buildUi(bool targetSide) {
    // Exists on a Windows host only. Elsewhere it stays null, and buildEntries and onEvent test
    // for that.
    if (isW32Host()) otherDrivesBox_ = TextCheckButton::create(uiText(TXT_SHOW_OTHER_DRIVES), UiFonts::normal());
    buildBase(std::move(pendingOwner_), targetSide, otherDrivesBox_);
    if (fanvorBox_) fanvorBox_->label()->setText(uiText(TXT_SEVERAL_TARGETS));
    Ref<EventListener> events = makeRef<ImagePageEvents>(this);
    // Made on both sides, but only the source side puts it on the page and listens to it.
    imageList_ = TextList::create(UiFonts::normal());
    imageList_->setFonts(UiFonts::normal());
    imageList_->setBackground(SelectionLook::kListBackground);
    imageList_->addRow(uiText(TXT_CHOOSE_PARTITION));
    // The hint is a disabled row with an empty model behind it, so selectedImage cannot take it
    // for an image.
    imageList_->setRowEnabled(0, false);
    imageModel_ = ImageDescriptorList::create();
    if (targetSide) {
        buildTargetColumn(events);
    } else {
        buildSourceColumn(events);
    }
    fitListToPage();
    return root_;
}

void ImageSelectPage::buildSourceColumn(const Ref<EventListener>& events) {
    imageList_->listeners()->add(events);
    imageView_ = View::create(imageList_);
    imageScroll_ = ScrollView::create(imageView_);
    imageScroll_->setPreferredSize({kImageListWidth, kImageListHeight});
    // The focus colour is drawn on the scroll view's frame, not on the list; onEvent changes it
    // when the focus moves.
    imageScroll_->setFrameColour(imageList_->focusColour(false));
    imageInfoPanel_ = GroupPanel::create(uiText(TXT_IMAGE_INFO_TITLE), 2, kInfoMinWidth, SelectionLook::kPanelBorder,
                                         SelectionLook::kPanelBackground, SelectionLook::kText, SelectionLook::kText, 6, 0);
    imageInfoPanel_->setLabel(0, uiText(TXT_IMAGE_INFO_DATE));
    imageInfoPanel_->setLabel(1, uiText(TXT_IMAGE_INFO_SIZE));
    // The image information goes under the image list: its lines are too wide to stand
    // beside it or beside the drive information.
    Ref<Comp> column = Comp::create();
    column->setLayout(VLayout::create(2));
    column->add(whiteLabel(TXT_IMAGE_LIST_CAPTION));
    column->add(imageScroll_);
    column->add(imageInfoPanel_->component());
    listColumn_->add(column);
}

void ImageSelectPage::buildTargetColumn(const Ref<EventListener>& events) {
    nameField_ = InputFld::create(kNameWidth, kNameChars, UiFonts::normal());
    nameField_->setFilter(FileNameInputFilter::create());
    nameField_->listeners()->add(events);
    rawBox_ = TextCheckButton::create(uiText(TXT_RAW_IMAGE), UiFonts::normal());
    rawBox_->setColour(SelectionLook::kText);
    rawBox_->listeners()->add(events);
    const ResourceSet& r = Resources::get();
    // The disabled state shows the texts of the "off" state, matching what a raw image does: it
    // switches the option off.
    optionButton_ = ImageCheckButton::create(false, r.usedBlocksOff,
                                             textsOf({TXT_IMAGE_USED_OFF_1, TXT_IMAGE_USED_OFF_2, TXT_IMAGE_USED_OFF_3}),
                                             r.usedBlocksOn,
                                             textsOf({TXT_IMAGE_USED_ON_1, TXT_IMAGE_USED_ON_2, TXT_IMAGE_USED_ON_3}),
                                             r.usedBlocksDisabled,
                                             textsOf({TXT_IMAGE_USED_OFF_1, TXT_IMAGE_USED_OFF_2, TXT_IMAGE_USED_OFF_3}), true);
    optionButton_->checkListeners()->add(events);
    // The box has an empty filler for a label because the option's words stand in the picture
    // button beside it. A change of this box is carried over to that button in onEvent.
    optionBox_ = CheckButton::create(Filler::create(0, 0));
    optionBox_->listeners()->add(events);
    formatButton_ = TextButton::create(uiText(TXT_FORMAT_BUTTON), UiFonts::normal());
    formatButton_->listeners()->add(events);
    // The two sizes sit on a light box, where the warning colour can be read.
    estimateLabel_ = Label::create(uiText(TXT_ESTIMATED_SIZE), UiFonts::normal(), kValueColour);
    freeLabel_ = Label::create(uiText(TXT_FREE_SPACE_LABEL), UiFonts::normal(), kValueColour);
    Ref<Container> sizes = Container::create(1, kValuePanel);
    sizes->setInsets(4);
    sizes->setLayout(VLayout::create(2));
    sizes->add(estimateLabel_);
    sizes->add(freeLabel_);

    Ref<Comp> left = Comp::create();
    left->setLayout(VLayout::create(4));
    left->add(whiteLabel(TXT_IMAGE_NAME_CAPTION));
    left->add(nameField_);
    left->add(sizes);
    // The option's black lines need a light ground.
    Ref<Container> option = Container::create(1, kValuePanel);
    option->setInsets(4);
    option->setLayout(HLayout::create(4));
    optionBox_->setAlignment(1);
    option->add(optionBox_);
    option->add(optionButton_);
    Ref<Comp> right = Comp::create();
    right->setLayout(VLayout::create(4));
    right->add(rawBox_);
    right->add(option);
    right->add(formatButton_);
    Ref<Comp> row = Comp::create();
    row->setLayout(HLayout::create(SelectionLook::kColumnGap * 2));
    row->add(left);
    row->add(right);
    row->setAlignment(1);
    listColumn_->add(row);
}

// ---- medium rows

u32 ImageSelectPage::labelColumnWidth() const {
    // Measured over the drives of the whole registry, not per disk, so that the columns line up
    // from one disk's rows to the next.
    std::vector<Ref<Disk>> drives;
    for (u32 d = 0; d < DriveRegistry::count(); ++d) drives.push_back(DriveRegistry::get(d));
    return SelectionPage::labelColumnWidth(drives, isW32Host());
}

// The flag first is shared by the calls for the different disks: the first partition row of the
// whole list puts its disk into the information panel, and later rows leave the panel alone.
void ImageSelectPage::appendPartitionRows(const Ref<Disk>& disk, s32 drive, u32 labelWidth, bool* first) {
    const u64 minMB = DriveRegistry::minPartitionSizeMB();
    const u64 maxMB = DriveRegistry::maxPartitionSizeMB();
    const Ref<String> word = indentWithWord(uiText(TXT_PARTITION));
    // Blanks made from the word itself, so that rows without the word keep the same indent.
    const Ref<String> blank = blankIndent(word);
    const u32 n = disk->partitionCount();
    for (u32 j = 0; j < n; ++j) {
        const Ref<Partition> p = disk->partition(j);
        // A missing partition leaves no row, but j still counts it: the row stores the partition's
        // index on the disk, not its place in the list.
        if (!p) continue;
        const Ref<String> label = TextFmt::padTo(partitionLabelColumn(p), UiFonts::normal(), labelWidth, false);
        const u8 type = p->entry().type;
        const bool pseudo = type == kFreeSpaceEntry || type == kWholeDiskEntry || type == 0x32;
        std::string row = (pseudo ? blank : word)->str() + TextFmt::partitionLine(p, j, n, minMB, maxMB, label)->str();
        // Free space is added only where an image could be written; other target rows go without
        // it rather than showing zero.
        if (targetSide_ && writable(p)) row += " - " + TextFmt::sizeUnit(freeSectors(p))->str() + " " + text(TXT_SIZE_FREE);
        appendRow(str(row), drive, s32(j), true);
        if (*first) {
            *first = false;
            infoPanel_->show(disk);
        }
    }
}

// Writes a disabled header for each physical disk and below it the volumes that report being on
// that disk. A volume that matches two disks gets a row under both, with the same registry index.
void ImageSelectPage::appendHostVolumeRows(u32 labelWidth) {
    const u32 count = DriveRegistry::count();
    const u64 minMB = DriveRegistry::minDriveSizeMB();
    const u64 maxMB = DriveRegistry::maxDriveSizeMB();
    for (u32 d = 0; d < DriveRegistry::physicalCount(); ++d) {
        const Ref<Disk> disk = DriveRegistry::physical(d);
        if (!disk) continue;
        appendRow(TextFmt::diskLine(disk, d, count, minMB, maxMB), -1, -1, false);
        for (u32 j = 0; j < DriveRegistry::volumeCount(); ++j) {
            const Ref<Disk> volume = DriveRegistry::volume(j);
            if (!volume || !volume->sameDisk(disk)) continue;
            const Ref<String> label = TextFmt::padTo(volumeLabelColumn(volume), UiFonts::normal(), labelWidth, false);
            std::string row = volumeRow(volume, label)->str();
            if (targetSide_) {
                // Megabytes become 512-byte sectors: 30 MB is 61440. The value is widened first,
                // since 2097152 MB times 2048 is 2 to the power 32 and would overflow 32 bits.
                row += " - " + TextFmt::sizeUnit(u64(volume->hostFreeMB()) * 2048)->str() + " " + text(TXT_SIZE_FREE);
            }
            // On the host a row stands for a whole volume: the drive is its registry index and the
            // partition is -1.
            appendRow(str(row), DriveRegistry::indexOf(volume), -1, true);
        }
    }
}

void ImageSelectPage::appendVolumeGroup(u32 typeMask, u32 groupType, u32 labelWidth) {
    bool header = false;
    for (u32 j = 0; j < DriveRegistry::volumeCount(); ++j) {
        const Ref<Disk> volume = DriveRegistry::volume(j);
        // Takes only volumes that report no disk of their own and no sector size; the rest are
        // left out of these groups.
        if (!volume || volume->volumeDiskCount() != 0 || volume->sectorSize() != 0) continue;
        const u32 type = volume->hostDriveType();
        // The range test must come first, because shifting a 32-bit value by 32 or more is
        // undefined.
        if (type >= 32 || !(typeMask & (1u << type))) continue;
        // The header waits for the first matching volume, so a type without volumes leaves no
        // empty heading.
        if (!header) {
            header = true;
            appendRow(Disk::hostDriveTypeText(groupType, true), -1, -1, false);
        }
        std::string row = "        ";
        row += static_cast<char>('A' + volume->number());
        row += ":  " + TextFmt::padTo(volumeLabelColumn(volume), UiFonts::normal(), labelWidth, false)->str() + " - ";
        const Ref<String> hostText = volume->hostText();
        if (hostText && !hostText->empty() && !hostText->equalsIgnoreCase("n/a")) row += hostText->str();
        if (targetSide_) {
            row += TextFmt::sizeUnit(u64(volume->hostSizeMB()) * 2048)->str() + " " + text(TXT_SIZE_TOTAL) + " - " +
                   TextFmt::sizeUnit(u64(volume->hostFreeMB()) * 2048)->str() + " " + text(TXT_SIZE_FREE);
        }
        appendRow(str(row), DriveRegistry::indexOf(volume), -1, true);
    }
}

// Rebuilds the rows from the registry, so it also serves when the box for other drives is
// switched. Row states are set after the rows exist, and the selection is cleared last, so the
// list starts with nothing chosen.
void ImageSelectPage::buildEntries() {
    clearRows();
    const u32 labelWidth = labelColumnWidth();
    bool first = true;
    if (isW32Host()) {
        appendHostVolumeRows(labelWidth);
        if (otherDrivesBox_ && otherDrivesBox_->isChecked()) {
            appendVolumeGroup(1u << 3, 3, labelWidth);
            appendVolumeGroup(1u << 4, 4, labelWidth);
            appendVolumeGroup(1u << 5, 5, labelWidth);
            appendVolumeGroup(1u << 2, 2, labelWidth);
            // The mask has bits 2 to 5 cleared, the types of the four groups above. The masks do
            // not overlap, so a volume lands in at most one group.
            appendVolumeGroup(~0x3Cu, 0, labelWidth);
        }
    } else {
        const u32 count = DriveRegistry::count();
        const u64 minMB = DriveRegistry::minDriveSizeMB();
        const u64 maxMB = DriveRegistry::maxDriveSizeMB();
        const std::string diskWord = text(TXT_DISK) + " ";
        for (u32 d = 0; d < count; ++d) {
            const Ref<Disk> disk = DriveRegistry::get(d);
            if (!disk) continue;
            appendRow(str(diskWord + TextFmt::diskLine(disk, d, count, minMB, maxMB)->str()), -1, -1, false);
            appendPartitionRows(disk, s32(d), labelWidth, &first);
        }
    }
    // Without any drive the list gets one disabled line, which cannot be selected as a target or
    // source.
    if (rowCount() == 0) {
        appendRow(uiText(TXT_NO_DRIVE), -1, -1, false);
    } else {
        for (size_t row = 0; row < rowCount(); ++row) {
            // Headers have no drive; the first row that has one supplies the drive for the opening
            // state of the image list or name field.
            if (rowDrive(row) == -1) continue;
            showImages(registryDrive(rowDrive(row)), selectedPartition());
            break;
        }
    }
    refreshRowStates();
    list_->clearSelection();
}

// Decides whether one row may be chosen. With drive 1 and partition -1 forbidden, each row of
// drive 1 is off; with drive 1 and partition 2 forbidden, only that row and the partitions
// overlapping it are. The overlap test is needed because two entries can cover the same sectors
// under different indexes.
bool ImageSelectPage::partitionRowEnabled(s32 drive, s32 partition, const Ref<Partition>& forbiddenPart) const {
    const Ref<Disk> disk = registryDrive(drive);
    const Ref<Partition> p = disk && partition >= 0 ? disk->partition(static_cast<u32>(partition)) : nullptr;
    if (p && p->entry().type == kFreeSpaceEntry) return false;
    if (drive == forbiddenDrive_ && (forbiddenPartition_ == -1 || partition == forbiddenPartition_)) return false;
    return !(forbiddenPart && p && forbiddenPart->overlaps(p));
}

void ImageSelectPage::refreshRowStates() {
    if (isW32Host()) {
        refreshVolumeRowStates(forbiddenDrive_, forbiddenPartition_);
        return;
    }
    Ref<Partition> forbiddenPart;
    // If the drive is gone or is forbidden as a whole, no partition is looked up and the overlap
    // test drops out; the comparison of the pair still applies.
    if (const Ref<Disk> disk = registryDrive(forbiddenDrive_); disk && forbiddenPartition_ != -1) {
        forbiddenPart = disk->partition(static_cast<u32>(forbiddenPartition_));
    }
    for (size_t row = 0; row < rowCount(); ++row) {
        if (rowDrive(row) == -1) continue;  // headers stay disabled
        setRowEnabled(row, partitionRowEnabled(rowDrive(row), rowPartition(row), forbiddenPart));
    }
}

void ImageSelectPage::rowToPartition(s32 row, s32* drive, s32* partition) const { pairOfRow(row, drive, partition); }

s32 ImageSelectPage::rowOf(s32 drive, s32 partition) const { return rowOfPair(drive, partition); }

void ImageSelectPage::selectPartition(s32 drive, s32 partition) { selectPairRow(drive, partition); }

s32 ImageSelectPage::selectedPartition() const { return selectedRowPartition(); }

s32 ImageSelectPage::selectedDrive() const { return selectedRowDrive(); }

// Uses the same row order as sortedPartitions, so element i of both lists describes one selected
// row. checkTarget and formatPressed depend on that pairing.
std::vector<u32> ImageSelectPage::sortedDrives() const {
    std::vector<u32> out;
    for (u32 row : selectedRows(true)) out.push_back(static_cast<u32>(rowDrive(row)));
    return out;
}

std::vector<u32> ImageSelectPage::sortedPartitions() const {
    std::vector<u32> out;
    // A partition of -1 passes through u32 as 0xFFFFFFFF; users cast it back to s32 before testing
    // it.
    for (u32 row : selectedRows(true)) out.push_back(static_cast<u32>(rowPartition(row)));
    return out;
}

// Both arrays belong to the caller, which frees them with delete[] or passes them on, as
// formatPressed does.
u32* ImageSelectPage::selectedPartitions(u32* count) const { return toArray(sortedPartitions(), count); }
u32* ImageSelectPage::selectedDrives(u32* count) const { return toArray(sortedDrives(), count); }

void ImageSelectPage::setForbidden(s32 drive, s32 partition) {
    if (drive == forbiddenDrive_ && partition == forbiddenPartition_) return;
    forbiddenDrive_ = drive;
    forbiddenPartition_ = partition;
    refreshRowStates();
}

// ---- image list and name field

void ImageSelectPage::showImages(const Ref<Disk>& drive, s32 partition) {
    if (!drive || (isW32Host() && !drive->isLogical())) return;
    // Listing images reads the medium, so a repeated call for the pair already shown only
    // refreshes the free space. The drive is compared through the selection, not through the
    // parameter, and is stored the same way below.
    if (partition == shownPartition_ && selectedDrive() == shownDrive_) {
        showFreeSpace();
        return;
    }
    shownPartition_ = partition;
    shownDrive_ = selectedDrive();
    if (targetSide_) {
        showTargetName(drive, partition);
    } else {
        showSourceImages(drive, partition);
    }
    showFreeSpace();
}

void ImageSelectPage::setNoImages(TextId textId) {
    imageList_->addRow(uiText(textId));
    // The message must be the last row when it is disabled, hence the index from the row count.
    // Disabled, it cannot count as a selected image.
    imageList_->setRowEnabled(imageList_->rowCount() - 1, false);
    clearImageInfo();
}

void ImageSelectPage::showSourceImages(const Ref<Disk>& drive, s32 partition) {
    // Without a partition there is nothing to list yet, so the current rows stay, at first the
    // hint to choose one.
    if (!isW32Host() && partition == -1) return;
    imageList_->removeAll();
    if (isW32Host()) {
        imageModel_ = ImageMedia::listOnHostDrive(static_cast<u32>(drive->number()));
        if (imageModel_->size() == 0) setNoImages(TXT_NO_IMAGES);
    } else {
        const Ref<Partition> p = drive->partition(static_cast<u32>(partition));
        const bool wholeDisk = !p || p->entry().type == kWholeDiskEntry;
        imageModel_ = wholeDisk ? ImageDescriptorList::create() : ImageMedia::listOnPartition(p);
        if (imageModel_->size() == 0) {
            const u32 status = (!p || wholeDisk) ? 0 : p->readStatus();
            // The text tells an empty folder from an unreadable volume: a read status of 0 or 1
            // means no images, 2 not mountable, anything higher not supported. A missing partition
            // or whole-disk entry counts as 0.
            setNoImages(status <= 1 ? TXT_NO_IMAGES : status == 2 ? TXT_VOLUME_NOT_MOUNTABLE : TXT_VOLUME_NOT_SUPPORTED);
        }
    }
    // Row i of the list is entry i of the model, which selectedImage relies on. An empty model
    // adds no rows, so the message stays alone.
    for (size_t i = 0; i < imageModel_->size(); ++i) imageList_->addRow(imageRowText(imageModel_->at(i)));
}

void ImageSelectPage::enableName() {
    // The saved name is put back only when a notice had replaced it; a field in use keeps what the
    // user has typed.
    if (!nameField_->isEnabled()) {
        nameField_->setFilter(FileNameInputFilter::create());
        nameField_->setText(savedName_);
    }
    nameField_->setEnabled(true);
}

void ImageSelectPage::showNotice(TextId notice) {
    // Saved only while the field holds a real name. After "backup1", two unusable volumes in a row
    // show two notices, but the second does not overwrite the saved name with the first.
    if (nameField_->isEnabled()) savedName_ = nameField_->text();
    // The notice is not a file name, so the file name filter is replaced before the text is set;
    // enableName puts it back.
    nameField_->setFilter(PassInputFilter::create());
    nameField_->setText(uiText(notice));
    nameField_->setEnabled(false);
}

void ImageSelectPage::showTargetName(const Ref<Disk>& drive, s32 partition) {
    if (isW32Host()) {
        enableName();
        return;
    }
    if (partition == -1) return;
    const Ref<Partition> p = drive->partition(static_cast<u32>(partition));
    // A partition that is no longer there is treated like status 3, not supported.
    const u32 status = p ? p->writeStatus() : 3;
    if (status <= 1) {
        enableName();
    } else {
        showNotice(status == 3 ? TXT_VOLUME_NOT_SUPPORTED : TXT_VOLUME_NOT_MOUNTABLE);
    }
}

// Uses the first three of the six values, padding two of them: 7, 3, 2024 gives "07.03.2024".
Ref<String> ImageSelectPage::dateText(const u32* six) {
    return str(twoDigits(six[0]) + "." + twoDigits(six[1]) + "." + std::to_string(six[2]));
}

// Uses the last three of the six values: 9, 5, 0 gives "09:05:00".
Ref<String> ImageSelectPage::timeText(const u32* six) {
    return str(twoDigits(six[3]) + ":" + twoDigits(six[4]) + ":" + twoDigits(six[5]));
}

Ref<String> ImageSelectPage::imageRowText(const Ref<ImageDescriptor>& image) {
    u32 date[6] = {};
    image->getDate(date);
    const Ref<String> name = image->name();
    return str((name ? name->str() : std::string()) + " - " + dateText(date)->str() + " - " +
               TextFmt::sizeUnit(image->sectors(1))->str());
}

Ref<ImageDescriptor> ImageSelectPage::selectedImage() const {
    if (targetSide_ || !imageModel_) return nullptr;
    const s32 row = imageList_->selectedRow();
    // The row is checked against the model as well as the list, because the hint and the messages
    // are rows without an image.
    if (row < 0 || static_cast<size_t>(row) >= imageModel_->size() || !imageList_->isRowEnabled(static_cast<size_t>(row)))
        return nullptr;
    return imageModel_->at(static_cast<size_t>(row));
}

void ImageSelectPage::showImageInfo() {
    const Ref<ImageDescriptor> image = selectedImage();
    if (!image) return;
    std::string title = text(TXT_IMAGE_INFO_IMAGE) + " '" + image->name()->str() + "' (";
    if (image->kind() == 1) title += text(TXT_IMAGE_KIND_DISK) + ", ";
    if (image->kind() == 2) title += text(TXT_IMAGE_KIND_PARTITION) + ", ";
    title += text(image->hasIncompleteStream() ? TXT_IMAGE_INCOMPLETE : TXT_IMAGE_COMPLETE);
    if (image->isType4()) title += ", " + text(TXT_IMAGE_RAW);
    imageInfoPanel_->setTitle(str(title + ")"));
    u32 date[6] = {};
    image->getDate(date);
    imageInfoPanel_->setValue(0, str(dateText(date)->str() + "   " + timeText(date)->str()));
    // Both sizes are formatted from 512-byte sectors, so the byte count of the file is divided
    // first.
    imageInfoPanel_->setValue(1, str(TextFmt::sizeUnit(image->sectors(1))->str() + " (" + text(TXT_IMAGE_ORIGINAL_SIZE) +
                                     ") " + TextFmt::sizeUnit(image->totalSize() / 512)->str() + " (" +
                                     text(TXT_IMAGE_FILE_SIZE) + ")"));
    root_->relayout();
}

void ImageSelectPage::clearImageInfo() {
    // The panel is built on the source side only.
    if (!imageInfoPanel_) return;
    imageInfoPanel_->setTitle(uiText(TXT_IMAGE_INFO_TITLE));
    imageInfoPanel_->setValue(0, str(""));
    imageInfoPanel_->setValue(1, str(""));
}

// ---- estimates and free space

void ImageSelectPage::setSelection() {
    // The order turns round here: A takes the second estimate and B the first. Without an estimate
    // object both are 0, which fits any target.
    estimateA_ = estimates_ ? estimates_->secondEstimate() : 0;
    estimateB_ = estimates_ ? estimates_->firstEstimate() : 0;
    showEstimate();
    showFreeSpace();
}

// A is the size for a raw image or with the option off, B the size with the option on. Raw wins
// over the option.
u64 ImageSelectPage::applicableEstimate() const { return rawImage() || !imageOption() ? estimateA_ : estimateB_; }

void ImageSelectPage::showEstimate() {
    if (!estimateLabel_) return;
    estimateLabel_->setText(str(text(TXT_ESTIMATED_SIZE) + TextFmt::sizeUnit(applicableEstimate())->str()));
}

u64 ImageSelectPage::targetFreeSpace(s32 drive, s32 partition) const {
    const Ref<Disk> disk = registryDrive(drive);
    if (!disk) return 0;
    if (isW32Host()) {
        // Only the free space is wanted here, not the verdict; starting from 0 gives no room if
        // the check leaves the value unset.
        u64 free = 0;
        (void)ImageMedia::canStoreOnHostDrive(static_cast<u32>(disk->number()), &free);
        return free;
    }
    return partition < 0 ? 0 : freeSectors(disk->partition(static_cast<u32>(partition)));
}

void ImageSelectPage::showFreeSpace() {
    if (!freeLabel_) return;
    const u64 free = targetFreeSpace(selectedDrive(), selectedPartition());
    freeLabel_->setText(str(text(TXT_FREE_SPACE_LABEL) + TextFmt::sizeUnit(free)->str()));
    // Only a real shortage warns: 2048 sectors free for an estimate of 2048 is enough. checkTarget
    // draws the line at the same place.
    freeLabel_->setColour(optionButton_ && free < applicableEstimate() ? kTooSmallColour : kValueColour);
}

// ---- what the page set asks

bool ImageSelectPage::isReady() const {
    if (!targetSide_) return selectedImage() != nullptr;
    const Ref<String> name = nameField_->text();
    // A text that begins with "<" does not count as an image name, nor does an empty field.
    return name && !name->empty() && name->str()[0] != '<';
}

Ref<String> ImageSelectPage::imageName() const {
    // While a notice fills the disabled field, the name the user typed is returned in its place.
    if (targetSide_) return nameField_->isEnabled() ? nameField_->text() : savedName_;
    const Ref<ImageDescriptor> image = selectedImage();
    return image && image->name() ? image->name() : str("");
}

// The drive must exist, since it is used without a test; checkTarget makes sure of that just
// before it calls. A negative partition gives an empty list.
Ref<ImageDescriptorList> ImageSelectPage::imagesOf(s32 drive, s32 partition) const {
    const Ref<Disk> disk = registryDrive(drive);
    if (isW32Host()) return ImageMedia::listOnHostDrive(static_cast<u32>(disk->number()));
    return ImageMedia::listOnPartition(partition < 0 ? nullptr : disk->partition(static_cast<u32>(partition)));
}

// Goes over the selected targets twice, names first and room second, and stops at the first
// failure. A name taken on the second target is therefore reported before a lack of room on the
// first. The code is written only on failure, and may be null if the caller wants just the answer.
bool ImageSelectPage::checkTarget(const Ref<Object>&, u32* code) const {
    auto fail = [code](u32 c) {
        if (code) *code = c;
        return false;
    };
    const std::vector<u32> drives = sortedDrives();
    const std::vector<u32> partitions = sortedPartitions();
    const Ref<String> name = imageName();
    for (size_t i = 0; i < drives.size(); ++i) {
        if (!registryDrive(static_cast<s32>(drives[i]))) return fail(kDriveGone);
        const Ref<ImageDescriptorList> images = imagesOf(static_cast<s32>(drives[i]), static_cast<s32>(partitions[i]));
        for (size_t j = 0; j < images->size(); ++j) {
            const Ref<String> existing = images->at(j)->name();
            // Image folders live on FAT and NTFS volumes, whose names ignore case.
            if (existing && name && existing->equalsIgnoreCase(name->str())) return fail(kNameTaken);
        }
    }
    for (size_t i = 0; i < drives.size(); ++i) {
        const Ref<Disk> disk = registryDrive(static_cast<s32>(drives[i]));
        if (!disk) return fail(kDriveGone);
        const s32 partition = static_cast<s32>(partitions[i]);
        if (isW32Host()) {
            if (!ImageMedia::canStoreOnHostDrive(static_cast<u32>(disk->number()), nullptr)) return fail(kCannotHold);
        } else if (partition < 0 || !writable(disk->partition(static_cast<u32>(partition)))) {
            return fail(kCannotHold);
        }
        // Each target is measured against the full estimate on its own. Without estimates there is
        // nothing to compare, so this test is left out.
        if (estimates_ && applicableEstimate() > targetFreeSpace(static_cast<s32>(drives[i]), partition)) return fail(kNoRoom);
    }
    return true;
}

void ImageSelectPage::reset() {
    // The boxes, labels and name field cleared below are made by buildTargetColumn; on the source
    // side they are null.
    if (!targetSide_) return;
    fanvorBox_->setChecked(false);
    rawBox_->setChecked(false);
    optionBox_->setChecked(false);
    list_->clearSelection();
    estimateLabel_->setText(str(""));
    freeLabel_->setText(str(""));
    nameField_->setText(str(""));
}

// ---- events

Ref<Frame> ImageSelectPage::parentFrame() const { return Ref<Frame>(root_->frame()); }

// Fetches the selected pairs as arrays and has to account for both on each way out: with nothing
// selected they are freed at once, otherwise they go to the target store or are freed at the end.
void ImageSelectPage::formatPressed() {
    u32 count = 0;
    u32* drives = selectedDrives(&count);
    u32 partitionCount = 0;
    u32* partitions = selectedPartitions(&partitionCount);
    if (count == 0) {
        delete[] drives;
        delete[] partitions;
        showNothingToFormat(parentFrame());
        return;
    }
    // The partitions are copied into a signed array, where a whole volume reads as -1 again. One
    // count serves both arrays because they come from the same selected rows.
    s32* signedPartitions = new s32[count];
    for (u32 i = 0; i < count; ++i) signedPartitions[i] = static_cast<s32>(partitions[i]);
    delete[] partitions;
    const Ref<FormatTargetStore> store = refCast<FormatTargetStore>(DialogSlots::application());
    confirmFormat(parentFrame(), drives, signedPartitions, count);
    if (store) {
        // The store takes over both arrays, so they must not be freed or used here afterwards.
        // Without a store they are still this method's to free.
        store->setFormatTargets(drives, signedPartitions, count);
    } else {
        delete[] drives;
        delete[] signedPartitions;
    }
}

void ImageSelectPage::speedTestPressed() {
    const std::vector<u32> drives = sortedDrives();
    if (drives.empty()) return;
    // With several targets allowed the test gets the whole selection; otherwise just the one
    // selected drive.
    if (targetSide_ && multipleTargets()) {
        runSpeedTest(drives);
    } else {
        runSpeedTest(selectedDrive());
    }
}

void ImageSelectPage::announceUnusableVolume() {
    const Ref<Disk> disk = registryDrive(selectedDrive());
    const s32 partition = selectedPartition();
    const Ref<Partition> p = disk && partition >= 0 ? disk->partition(static_cast<u32>(partition)) : nullptr;
    if (!p) return;
    const u32 status = targetSide_ ? p->writeStatus() : p->readStatus();
    // Status 1 is announced although such a volume still counts as writable. Statuses 0 and 3 open
    // no message here; for 3 the name field or image list shows the text.
    if (status == 1 || status == 2) showVolumeNotUsable(parentFrame(), status == 2, targetSide_);
}

// Tries the page's own widgets first and returns once one matches; what remains goes to the step
// shared with the base page. The order matters for check boxes: those that are not this page's
// options must fall through to sharedStep.
void ImageSelectPage::onEvent(const Ref<Event>& e) {
    if (otherDrivesBox_ && CheckButtonEv::cast(e) && from(e, otherDrivesBox_)) {
        buildEntries();
        refreshRowStates();
        return;
    }
    if (imageList_ && from(e, imageList_)) {
        // The information is filled in before the owner is told of the new selection further down.
        if (ListFldEv::cast(e)) showImageInfo();
        if (const Ref<FocusEv> f = FocusEv::cast(e)) imageScroll_->setFrameColour(imageList_->focusColour(f->type() == 0));
        if (MouseEv::cast(e) && MouseEv::cast(e)->type() == 0) imageList_->requestFocus();
        if (ListFldEv::cast(e)) notifyOwner();
        return;
    }
    if (nameField_ && from(e, nameField_)) {
        if (InputFldEv::cast(e)) notifyOwner();
        return;
    }
    if (const Ref<CheckButtonEv> c = CheckButtonEv::cast(e); c && targetSide_) {
        if (from(e, optionBox_) || from(e, rawBox_) || from(e, optionButton_)) {
            if (from(e, optionBox_)) optionButton_->setChecked(c->checked());
            if (from(e, rawBox_)) {
                if (c->checked()) {
                    // A raw image excludes the option, so both its widgets are switched off and
                    // then locked; clearing the raw box unlocks them but does not bring the old
                    // choice back.
                    optionButton_->setChecked(false);
                    optionBox_->setChecked(false);
                }
                optionButton_->setEnabled(!c->checked());
                optionBox_->setEnabled(!c->checked());
            }
            // The option changes which estimate applies, so the size and the warning colour are
            // both brought up to date. The owner is not notified, as isReady does not depend on
            // the option.
            showEstimate();
            showFreeSpace();
            return;
        }
    }
    if (const Ref<ButtonEv> b = ButtonEv::cast(e); b && formatButton_ && from(e, formatButton_)) {
        if (b->type() == 2) formatPressed();
        return;
    }
    // Noted before the shared step runs; a false result from that step ends the handling, so no
    // message or image list follows.
    const bool listChange = ListFldEv::cast(e) && from(e, list_);
    if (!sharedStep(e)) return;
    if (listChange && !isW32Host()) announceUnusableVolume();
    if (listChange) showDriveOfSelection(selectedDrive());
    // Called for other shared events as well as list changes; showImages itself avoids listing the
    // same pair again.
    showImages(registryDrive(selectedDrive()), selectedPartition());
    notifyOwner();
}
