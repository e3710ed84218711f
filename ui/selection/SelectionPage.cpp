/*
 * Builds the widgets two selection pages share, routes their events, and keeps two vectors
 * parallel to the list's rows that say which drive and partition a row stands for. Widget events
 * reach the derived page's onEvent through a weakly bound listener; sharedStep then deals with
 * what is common and returns true when the page must go on to its selection work. Rows enter
 * through appendRow and leave through clearRows, so list and vectors stay the same length. Lookups
 * go from row to registry index to drive, with -1 meaning nothing at every stage. buildBase has to
 * run before the other instance methods, since they use the widgets it creates.
 */
#include "ui/selection/SelectionPage.h"

#include <algorithm>

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/Resources.h"
#include "app/TextFmt.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/Layout.h"
#include "ui/selection/SelectionLook.h"
#include "ui/speedtest/SpeedTest.h"
#include "ui/widgets/UiFonts.h"

namespace {

constexpr const char* kIndent = "        ";
constexpr const char* kSpeedButtonImage = "btspeedtest.gif";
constexpr u32 kButtonPictures = 8;

// Hands the page's events on without keeping the page alive (the page holds the
// widgets that hold this listener).
class PageEvents : public EventListener {
public:
    explicit PageEvents(SelectionPage* page) : page_(page) {}
    void onEvent(const Ref<Event>& e) override {
        if (Ref<SelectionPage> p = page_.lock()) p->onEvent(e);
    }

private:
    WeakRef<SelectionPage> page_;
};

// Null is tested first because the later tests call into the string. It serves both volume labels
// and host texts, so "N/A" in either counts as absent.
bool noHostValue(const Ref<String>& s) {
    return !s || s->empty() || s->equalsIgnoreCase("n/a");
}

std::string text(TextId id) { return std::string(sv(uiText(id))); }

// Gap between the page's rows (the list with its side column, and the check boxes).
constexpr s32 kRootGap = 4;

}  // namespace

void SelectionPage::buildBase(Ref<PageChangeListener> owner, bool targetSide, const Ref<TextCheckButton>& extraBox) {
    owner_ = owner;
    targetSide_ = targetSide;
    Ref<EventListener> events = makeRef<PageEvents>(this);

    list_ = TextList::create(UiFonts::normal());
    list_->setFonts(UiFonts::normal());
    list_->setBackground(SelectionLook::kListBackground);
    list_->listeners()->add(events);
    listView_ = View::create(list_);
    scrollView_ = ScrollView::create(listView_);
    scrollView_->setPreferredSize({SelectionLook::kListWidth, SelectionLook::kListHeight});
    scrollView_->setFrameColour(list_->focusColour(false));
    scrollView_->setAlignment(1);

    infoPanel_ = DriveInfoPanel::create();
    Ref<Image> picture = Resources::loadGif(kSpeedButtonImage);
    speedTestButton_ = ImageButton::create(std::vector<Ref<Image>>(kButtonPictures, picture), 7);
    speedTestButton_->listeners()->add(events);
    Ref<Comp> speedRow = Comp::create();
    speedRow->setLayout(HLayout::create(6));
    Ref<Label> caption = Label::create(uiText(TXT_SPEED_TEST_CAPTION), UiFonts::normal(), SelectionLook::kText);
    caption->setAlignment(3);
    speedRow->add(caption);
    speedRow->add(speedTestButton_);

    Ref<Comp> side = Comp::create();
    side->setLayout(VLayout::create(6));
    side->add(infoPanel_->component());
    speedRow->setAlignment(1);
    side->add(speedRow);
    side->setAlignment(1);

    columns_ = Container::create(0, 0);
    columns_->setLayout(HLayout::create(SelectionLook::kColumnGap));
    listColumn_ = Comp::create();
    listColumn_->setLayout(VLayout::create(kRootGap));
    listColumn_->add(scrollView_);
    columns_->add(listColumn_);
    columns_->add(side);

    root_ = Container::create(0, 0);
    root_->setLayout(VLayout::create(kRootGap));
    root_->add(columns_);
    Ref<Comp> boxes = Comp::create();
    boxes->setLayout(HLayout::create(16));
    if (targetSide_) {
        fanvorBox_ = TextCheckButton::create(str("Fanvor"), UiFonts::normal());
        fanvorBox_->setColour(SelectionLook::kText);
        fanvorBox_->listeners()->add(events);
        boxes->add(fanvorBox_);
    }
    // Colour and listener are set natively too; being hosted decides just whether the box is
    // placed. A page may therefore hold a box that never shows.
    if (extraBox) {
        extraBox->setColour(SelectionLook::kText);
        extraBox->listeners()->add(events);
        if (isW32Host()) boxes->add(extraBox);
    }
    // With neither box the row is left out, so it takes no height from the list.
    if (boxes->childCount() > 0) {
        boxes->setAlignment(1);
        root_->add(boxes);
    }
    // Comes last because it measures the finished page, including the row of boxes.
    fitListToPage();
}

// The full height is restored before measuring, so repeated calls do not shrink the list further
// each time. With the list as the tallest column, a 20 pixel row plus the 4 pixel gap makes the
// root 210 high: over is 24 and the list becomes 162.
void SelectionPage::fitListToPage() {
    // The rows under the list take their height from it, so every selection page is as
    // tall as the disk page and the page set's buttons stay where they are drawn.
    scrollView_->setPreferredSize({SelectionLook::kListWidth, SelectionLook::kListHeight});
    const s32 over = root_->preferredSize().h - SelectionLook::kListHeight;
    if (over > 0) scrollView_->setPreferredSize({SelectionLook::kListWidth, SelectionLook::kListHeight - over});
}

bool SelectionPage::sharedStep(const Ref<Event>& e) {
    if (const Ref<ButtonEv> b = ButtonEv::cast(e)) {
        // Kind 2 is a completed click; a press and a release start nothing.
        if (from(e, speedTestButton_) && b->type() == 2) speedTestPressed();
        return false;
    }
    if (const Ref<FocusEv> f = FocusEv::cast(e)) {
        // Type 0 paints the frame in the focused colour, every other type in the unfocused one.
        if (from(e, list_)) scrollView_->setFrameColour(list_->focusColour(f->type() == 0));
        return false;
    }
    if (const Ref<MouseEv> m = MouseEv::cast(e)) {
        if (!from(e, list_) || m->type() != 0) return false;
        list_->requestFocus();
        return true;
    }
    if (const Ref<CheckButtonEv> c = CheckButtonEv::cast(e)) {
        // A page's own extra box ends here with false, so the page must handle that box itself.
        if (!from(e, fanvorBox_)) return false;
        list_->setMultiple(c->checked());
        // Ticking keeps the present selection as the first of several; unticking drops all of it
        // rather than choosing which target survives.
        if (!c->checked()) list_->clearSelection();
        return true;
    }
    return ListFldEv::cast(e) && from(e, list_);
}

// A volume whose physical disk is not found is shown itself. With no drive at all the panel keeps
// its previous contents.
void SelectionPage::showDriveOfSelection(s32 index) {
    Ref<Disk> drive = registryDrive(index);
    if (drive && isW32Host() && drive->isLogical()) {
        if (Ref<Disk> physical = drive->physicalDiskOfVolume()) drive = physical;
    }
    if (drive) infoPanel_->show(drive);
}

void SelectionPage::notifyOwner() {
    if (Ref<PageChangeListener> owner = owner_.lock()) owner->pageChanged();
}

Ref<Disk> SelectionPage::registryDrive(s32 index) {
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    return index < 0 ? nullptr : DriveRegistry::at(static_cast<u32>(index));
}

void SelectionPage::runSpeedTest(s32 index) {
    const Ref<Disk> drive = registryDrive(index);
    if (!drive) return;
    SpeedTest::start(drive, str(text(TXT_SPEED_TEST) + " " + TextFmt::withSizeMB(drive, static_cast<u32>(index))->str()));
}

void SelectionPage::runSpeedTest(const std::vector<u32>& drives) {
    std::vector<Ref<Disk>> disks;
    for (u32 d : drives) {
        Ref<Disk> drive = registryDrive(static_cast<s32>(d));
        // One missing drive cancels the whole run, so disks and drives stay equally long and the
        // description names exactly the disks under test.
        if (!drive) return;
        disks.push_back(std::move(drive));
    }
    if (disks.empty()) return;
    SpeedTest::startMulti(disks.data(), static_cast<u32>(disks.size()),
                          TextFmt::describeList(drives.data(), static_cast<u32>(drives.size())));
}

Ref<String> SelectionPage::partitionLabelColumn(const Ref<Partition>& p) {
    const Ref<String> label = p->label();
    return label && !label->empty() ? str("'" + label->str() + "'") : str("[" + text(TXT_NO_LABEL) + "]");
}

// Starts from the width of the no-label text, so the column fits that text even when there is
// nothing to measure. With volumes set, drives is ignored and the registry's volumes are measured
// instead.
u32 SelectionPage::labelColumnWidth(const std::vector<Ref<Disk>>& drives, bool volumes) {
    const Ref<WinFont> font = UiFonts::normal();
    u32 width = font->textWidth(str("[" + text(TXT_NO_LABEL) + "]"));
    if (volumes) {
        for (u32 j = 0; j < DriveRegistry::volumeCount(); ++j) {
            const Ref<Disk> volume = DriveRegistry::volume(j);
            if (volume && hasVolumeName(volume->hostLabel())) width = std::max(width, font->textWidth(volumeLabelColumn(volume)));
        }
        return width;
    }
    for (const Ref<Disk>& disk : drives) {
        // A null disk ends the inner loop at once and is skipped.
        for (u32 j = 0; disk && j < disk->partitionCount(); ++j) {
            const Ref<Partition> p = disk->partition(j);
            if (p && p->label()) width = std::max(width, font->textWidth(partitionLabelColumn(p)));
        }
    }
    return width;
}

bool SelectionPage::hasVolumeName(const Ref<String>& name) { return !noHostValue(name); }

Ref<String> SelectionPage::volumeLabelColumn(const Ref<Disk>& volume) {
    const Ref<String> name = volume->hostLabel();
    return hasVolumeName(name) ? str("'" + name->str() + "'") : str("[" + text(TXT_NO_LABEL) + "]");
}

// Number 2 gives 'C', so a row reads "        C:  'System' - NTFS - 40 MB - DYN". When the host
// text is missing, its separator goes too: "        D:  [...] - 20 MB".
Ref<String> SelectionPage::volumeRow(const Ref<Disk>& volume, const Ref<String>& labelColumn) {
    std::string row = kIndent;
    row += static_cast<char>('A' + volume->number());
    row += ":  " + labelColumn->str() + " - ";
    const Ref<String> hostText = volume->hostText();
    if (!noHostValue(hostText)) row += hostText->str() + " - ";
    row += TextFmt::shortEntry(volume->sectorCount(), 512)->str();
    const Ref<Disk> physical = volume->physicalDiskOfVolume();
    // The second test catches a volume that lies on one disk alone while that disk is dynamic
    // because of other volumes.
    if (volume->volumeDiskCount() > 1 || (physical && physical->isDynamic())) row += " - DYN";
    return str(row);
}

Ref<String> SelectionPage::indentWithWord(const Ref<String>& word) { return str(kIndent + word->str() + " "); }

Ref<String> SelectionPage::blankIndent(const Ref<String>& like) {
    return TextFmt::padTo(str(kIndent), UiFonts::normal(), UiFonts::normal()->textWidth(like), false);
}

void SelectionPage::clearRows() {
    while (list_->rowCount() > 0) list_->removeRow(0);
    rowDrive_.clear();
    rowPartition_.clear();
}

// The three appends keep one index valid for the list and both vectors; a row added to the list
// directly would shift every later lookup.
void SelectionPage::appendRow(const Ref<String>& text, s32 drive, s32 partition, bool enabled) {
    list_->addRow(text);
    rowDrive_.push_back(drive);
    rowPartition_.push_back(partition);
    if (!enabled) list_->setRowEnabled(list_->rowCount() - 1, false);
}

void SelectionPage::setRowEnabled(size_t row, bool enabled) {
    list_->setRowEnabled(row, enabled);
    // Disabling also deselects, so a target that has just become forbidden cannot stay chosen.
    // Enabling the row again does not bring the selection back.
    if (!enabled) list_->deselect(row);
}

// Either output pointer may be null when the caller wants one half of the pair.
void SelectionPage::pairOfRow(s32 row, s32* drive, s32* partition) const {
    const bool known = row >= 0 && static_cast<size_t>(row) < rowCount();
    if (drive) *drive = known ? rowDrive(static_cast<size_t>(row)) : -1;
    if (partition) *partition = known ? rowPartition(static_cast<size_t>(row)) : -1;
}

s32 SelectionPage::rowOfPair(s32 drive, s32 partition) const {
    // Rows without a drive store -1 themselves, so without this test a search for "no drive" could
    // find a header. When a spanning volume is listed under two disks, the first of its rows is
    // returned.
    if (drive == -1) return -1;
    for (size_t row = 0; row < rowCount(); ++row) {
        if (rowDrive(row) == drive && rowPartition(row) == partition) return static_cast<s32>(row);
    }
    return -1;
}

void SelectionPage::selectPairRow(s32 drive, s32 partition) {
    const s32 row = rowOfPair(drive, partition);
    // A missing row and a row the list refuses to select end alike, with nothing selected, so no
    // earlier choice lingers.
    if (row < 0 || !list_->select(static_cast<size_t>(row))) list_->clearSelection();
}

s32 SelectionPage::selectedRowDrive() const {
    const s32 row = list_->selectedRow();
    return row < 0 ? -1 : rowDrive(static_cast<size_t>(row));
}

s32 SelectionPage::selectedRowPartition() const {
    const s32 row = list_->selectedRow();
    return row < 0 ? -1 : rowPartition(static_cast<size_t>(row));
}

// Forbidding physical disk 1 as a whole disables every volume row on it, including volumes that
// also span disk 0. Forbidding a volume disables the rows of that volume alone, because wholeDisk
// is false for a logical drive.
void SelectionPage::refreshVolumeRowStates(s32 forbiddenDrive, s32 forbiddenPartition) {
    const Ref<Disk> forbidden = registryDrive(forbiddenDrive);
    const bool wholeDisk = forbidden && forbiddenPartition == -1 && !forbidden->isLogical();
    for (size_t row = 0; row < rowCount(); ++row) {
        const s32 drive = rowDrive(row);
        bool enabled = drive != -1 && !(drive == forbiddenDrive && rowPartition(row) == forbiddenPartition);
        if (enabled && wholeDisk) {
            const Ref<Disk> volume = registryDrive(drive);
            if (volume && volume->isLogical() && forbidden->sameDisk(volume)) enabled = false;
        }
        // Set for every row in both directions, so rows refused under an earlier forbidden pair
        // become available again.
        setRowEnabled(row, enabled);
    }
}

// Rows chosen as 2, 0, 1 come back in that order unsorted and as 0, 1, 2 sorted. Sorting is by row
// number, not by drive.
std::vector<u32> SelectionPage::selectedRows(bool sorted) const {
    return sorted ? list_->selectedRows() : list_->selectionOrder();
}

// A null count is allowed. For no values the count is still written, as 0, and nothing is
// allocated.
u32* SelectionPage::toArray(const std::vector<u32>& values, u32* count) {
    if (count) *count = static_cast<u32>(values.size());
    if (values.empty()) return nullptr;
    u32* out = new u32[values.size()];
    std::copy(values.begin(), values.end(), out);
    return out;
}
