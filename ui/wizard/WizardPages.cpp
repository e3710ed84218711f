/*
 * Builds the wizard's box of header, page holder and button bar, and swaps one of five pages, 0 to
 * 4, into the holder. showPage does the swap: it reads the kinds chosen on the copy type page,
 * picks the content, title and icon, and sets the buttons to match. Selection pages are kept in
 * pairs indexed by a bool, false for the source and true for the target; their entries are null
 * until page 1 is entered, and again after reset. Button clicks are passed on to listener_, while
 * help and About are handled here.
 */
#include "ui/wizard/WizardPages.h"

#include "disk/Partition.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "ui/help/HelpViewer.h"
#include "ui/logo/AnimatedLogo.h"
#include "ui/widgets/UiFonts.h"
#include "ui/widgets/WeakListener.h"

namespace {

// The kinds start at 1, so kind - 1 indexes the help tables below.
constexpr s32 kDisk = 1, kPartition = 2, kImage = 3;
// The copy page is also the last one; showPage refuses larger numbers.
constexpr s32 kCopyPage = 4;
constexpr u32 kButtonMask = 7;
constexpr u32 kClicked = 2;
constexpr u32 kWaitFlags = 1;

// Takes along one axis what its parent leaves over after the other children (and
// never less than its own content), so the page set fills the main frame below the
// panel, the page holder fills the page set, and the header's spring pushes the
// round buttons to the right end.
class FillRest : public SizeProvider {
public:
    FillRest(bool horizontal, Dim least) : horizontal_(horizontal), least_(least) {}
    Dim preferredSize(const Comp& c) override {
        Dim own = c.layout() ? c.layout()->preferredSize(c) : Dim{};
        own.w = std::max(own.w, least_.w);
        own.h = std::max(own.h, least_.h);
        const Comp* parent = c.parent();
        if (!parent || !parent->layout()) return own;
        const Rect& area = parent->bounds();
        // For a parent with an inner height of 378, two visible siblings of 40 and 30 and a gap of
        // 4, the rest is 378 - 70 - 2 * 4 = 300.
        s32 rest = horizontal_ ? area.w - parent->insets().horizontal() : area.h - parent->insets().vertical();
        s32 shown = 0;
        for (size_t i = 0; i < parent->childCount(); ++i) {
            const Ref<Comp> ch = parent->child(i);
            // Hidden children take neither room nor a gap. The component itself, when visible,
            // counts towards the gaps, but its own size is not subtracted.
            if (!ch->isVisible()) continue;
            ++shown;
            if (ch.get() == &c) continue;
            const Dim d = ch->preferredSize();
            rest -= horizontal_ ? d.w : d.h;
        }
        rest -= parent->layout()->gap() * std::max(0, shown - 1);
        // The rest can be negative in a small parent; the maximum then keeps the component at its
        // own size.
        if (horizontal_) own.w = std::max(own.w, rest);
        else own.h = std::max(own.h, rest);
        return own;
    }

private:
    bool horizontal_;
    Dim least_;
};

bool from(const Ref<Event>& e, const Ref<Comp>& c) {
    // Both sides are compared as Object pointers, because a pointer to another base of the same
    // widget may hold a different address. A null widget matches no event.
    return c && e->source().get() == static_cast<Object*>(c.get());
}

// Help pages by page, and by kind on pages 1 and 2.
Ref<String> helpPageOf(s32 page, s32 sourceKind, s32 targetKind) {
    static constexpr const char* kSource[] = {"vantora.srcdrv.hlp", "vantora.srcpart.hlp", "vantora.srcimage.hlp"};
    static constexpr const char* kTarget[] = {"vantora.dstdrv.hlp", "vantora.dstpart.hlp", "vantora.dstimage.hlp"};
    const auto byKind = [](const char* const* names, s32 kind) -> const char* {
        // Kind 2 picks names[1]. A kind outside 1 to 3 leads to the general topics page instead of
        // reading past the table.
        return kind >= kDisk && kind <= kImage ? names[kind - 1] : "vantora.topics.hlp";
    };
    switch (page) {
        case 0: return str("vantora.copytype.hlp");
        case 1: return str(byKind(kSource, sourceKind));
        case 2: return str(byKind(kTarget, targetKind));
        case 3: return str("vantora.options.hlp");
        case 4: return str("vantora.copyscreen.hlp");
        default: return str("vantora.topics.hlp");
    }
}

}  // namespace

Ref<WizardPages> WizardPages::create(Ref<PageSetListener> listener, bool hosted) {
    Ref<WizardPages> p(new WizardPages(std::move(listener), hosted));
    // Runs once p holds the object, since the layout step creates a weak listener that points back
    // to it.
    p->buildLayout();
    return p;
}

WizardPages::WizardPages(Ref<PageSetListener> listener, bool hosted)
    : listener_(std::move(listener)), hosted_(hosted) {}

WizardPages::~WizardPages() {
    // Closes a wait dialog that is still open, as nothing would be left here to close it.
    if (waitDialog_) waitDialog_->close();
}

// ---- layout ----

void WizardPages::buildLayout() {
    // Has to come first: the header and the button bar register events_ on their buttons while
    // they are being built.
    events_ = WeakListener<WizardPages>::create(this);
    root_ = Container::create(1, kBoxColour, kBoxFrame, kBoxRadius);
    const Ref<VLayout> column = VLayout::create();
    column->setting(1, 4);
    root_->setLayout(column);
    root_->setInsets({10, 11, 10, 11});
    root_->setSizeProvider(makeRef<FillRest>(false, Dim{}));
    header_ = buildHeader();
    pageHolder_ = buildPageHolder();
    buttonBar_ = buildButtonBar();
    root_->add(header_);
    root_->add(pageHolder_);
    root_->add(buttonBar_);
    copyTypePage_ = CopyTypePage::create();
    optionsPage_ = OptionsPage::create(hosted_);
    copyScreen_ = CopyScreen::create();
    // Page 0 is put in place by hand. Title, icon and button visibility already fit it from the
    // build steps, and showPage(0) returns at once while page_ is 0.
    pageHolder_->add(copyTypePage_->component());
    page_ = 0;
    root_->addListener(events_);
}

Ref<ImageButton> WizardPages::roundButton(const ButtonImages& b) {
    // The images come in pairs of plain and pressed. The hover pair fills the last three of the
    // four pairs.
    const Ref<ImageButton> button = ImageButton::create(
        {b.normal, b.pressed, b.hover, b.hoverPressed, b.hover, b.hoverPressed, b.hover, b.hoverPressed}, kButtonMask);
    button->setAlignment(3);
    button->addListener(events_);
    return button;
}

Ref<Comp> WizardPages::buildHeader() {
    const Ref<Comp> header = Comp::create();
    const Ref<HLayout> row = HLayout::create();
    row->setting(10, 0);
    row->setting(1, 5);
    header->setLayout(row);
    const ResourceSet& r = Resources::get();
    pageIcon_ = ImageField::create(r.disk.heading32);
    title_ = Label::create(uiText(TXT_TITLE_COPY_TYPE), UiFonts::title(), kHeaderText);
    title_->setAlignment(3);
    const Ref<Comp> spring = Comp::create();
    spring->setSizeProvider(makeRef<FillRest>(true, Dim{40, 4}));
    helpButton_ = roundButton(r.help);
    closeButton_ = roundButton(r.close);
    header->add(pageIcon_);
    header->add(title_);
    header->add(spring);
    header->add(helpButton_);
    header->add(closeButton_);
    return header;
}

Ref<Comp> WizardPages::buildPageHolder() {
    const Ref<Comp> holder = Comp::create();
    holder->setLayout(VLayout::create());
    holder->setSizeProvider(makeRef<FillRest>(false, Dim{}));
    return holder;
}

Ref<Container> WizardPages::buildButtonBar() {
    const Ref<Container> bar = Container::create(0, kBoxFrame);
    const Ref<HLayout> row = HLayout::create();
    row->setting(7, 4);
    row->setting(10, 10);
    bar->setLayout(row);
    backButton_ = TextButton::create(uiText(TXT_BUTTON_BACK));
    actionButton_ = TextButton::create(uiText(TXT_BUTTON_START));
    nextButton_ = TextButton::create(uiText(TXT_BUTTON_NEXT));
    for (const Ref<TextButton>& b : {backButton_, actionButton_, nextButton_}) {
        b->addListener(events_);
        bar->add(b);
    }
    // Matches page 0, which has no page before it and no copy to start. showPage sets the
    // visibility from then on.
    backButton_->setVisible(false);
    actionButton_->setVisible(false);
    return bar;
}

// ---- pages ----

s32 WizardPages::kindOf(bool target) const {
    // The kinds are kept by the copy type page and not copied here, so a new choice there changes
    // the answer of every function below that asks for a side's kind.
    return target ? copyTypePage_->targetKind() : copyTypePage_->sourceKind();
}

void WizardPages::setKinds(s32 source, s32 target, bool several) {
    copyTypePage_->setSourceKind(source);
    copyTypePage_->setTargetKind(target);
    // The copy screen has its own record of the kinds and must be told whenever they are set here.
    copyScreen_->setKinds(source, target, several);
}

void WizardPages::chosenKinds(s32* source, s32* target) {
    *source = copyTypePage_->sourceKind();
    *target = copyTypePage_->targetKind();
}

Ref<Comp> WizardPages::selectionComponent(bool target) const {
    switch (kindOf(target)) {
        // The bool serves as the array index: false is 0, the source, and true is 1, the target.
        // The result is null as long as the page does not exist.
        case kDisk: return drivePages_[target] ? drivePages_[target]->rootComponent() : nullptr;
        case kPartition: return partitionPages_[target] ? partitionPages_[target]->rootComponent() : nullptr;
        default: return imagePages_[target] ? imagePages_[target]->rootComponent() : nullptr;
    }
}

bool WizardPages::selectionReady(bool target) const {
    switch (kindOf(target)) {
        case kDisk: return drivePages_[target] && drivePages_[target]->hasSelectableRow();
        case kPartition: return partitionPages_[target] && partitionPages_[target]->hasSelectableRow();
        // An image page is asked whether it is ready, as it is not judged by selectable rows like
        // the other two. A side without a page counts as not ready.
        default: return imagePages_[target] && imagePages_[target]->isReady();
    }
}

void WizardPages::createSelectionPages() {
    const Ref<PageChangeListener> self(this);
    // Existing drive and partition pages are kept, so coming back to page 1 does not rebuild them;
    // image pages are reset instead.
    if (!drivePages_[0]) drivePages_[0] = DriveListView::create(self, false);
    if (!partitionPages_[0]) partitionPages_[0] = PartitionSelectPage::create(self, false);
    if (!drivePages_[1]) drivePages_[1] = DriveListView::create(self, true);
    if (!partitionPages_[1]) partitionPages_[1] = PartitionSelectPage::create(self, true);
    for (bool target : {false, true}) {
        if (!imagePages_[target]) imagePages_[target] = ImageSelectPage::create(self, target);
        else imagePages_[target]->reset();
    }
}

void WizardPages::forbidSourceOnTarget() {
    const s32 d = sideIndexOrNone(false);
    // A disk source has no partition index, so -1 is passed along with its drive.
    const s32 p = kindOf(false) == kDisk ? -1 : sidePartitionIndex(false);
    // The target pages are used here without a null test, so the caller makes sure that they
    // exist. Testing drivePages_[1] is enough, because createSelectionPages makes all of them
    // together.
    switch (kindOf(true)) {
        case kDisk: drivePages_[1]->setForbidden(d); break;
        case kPartition: partitionPages_[1]->setForbidden(d, p); break;
        default:
            // When hosted, an image target gets -1 for both values, so the source is not passed on
            // to it.
            if (hosted_) imagePages_[1]->setForbidden(-1, -1);
            else imagePages_[1]->setForbidden(d, p);
            break;
    }
}

void WizardPages::showHeader(TextId text, const Ref<Image>& icon) {
    title_->setText(uiText(text));
    pageIcon_->setImage(icon);
}

void WizardPages::showPage(s32 n) {
    const s32 source = kindOf(false), target = kindOf(true);
    // Asking for the page already shown does nothing, so its content is neither rebuilt nor reset.
    if (n == page_ || n < 0 || n > kCopyPage) return;
    pageHolder_->removeAll();
    page_ = n;
    const ResourceSet& r = Resources::get();
    const auto kindIcon = [&r](s32 kind) {
        return kind == kDisk ? r.disk.heading32 : kind == kPartition ? r.partition.heading32 : r.image.heading32;
    };
    Ref<Comp> content;
    backButton_->setVisible(n != 0);
    nextButton_->setVisible(n != kCopyPage);
    // Enabled by default; pages 1 and 2 may disable it again below, depending on their selection.
    nextButton_->setEnabled(true);
    actionButton_->setVisible(n == kCopyPage);
    switch (n) {
        case 0:
            content = copyTypePage_->component();
            showHeader(TXT_TITLE_COPY_TYPE, r.disk.heading32);
            break;
        case 1:
            // Must precede the next calls, which read the pages it creates.
            createSelectionPages();
            content = selectionComponent(false);
            showHeader(source == kDisk        ? TXT_TITLE_SOURCE_DISK
                       : source == kPartition ? TXT_TITLE_SOURCE_PARTITION
                                              : TXT_TITLE_SOURCE_IMAGE,
                       kindIcon(source));
            nextButton_->setEnabled(selectionReady(false));
            break;
        case 2:
            // The first entry into page 1 made the pages; a page 2 before it has none.
            if (drivePages_[1]) forbidSourceOnTarget();
            content = selectionComponent(true);
            showHeader(target == kDisk        ? TXT_TITLE_TARGET_DISK
                       : target == kPartition ? TXT_TITLE_TARGET_PARTITION
                                              : TXT_TITLE_TARGET_IMAGE,
                       kindIcon(target));
            // Asked after forbidSourceOnTarget, so that the answer can take the forbidden source
            // into account.
            nextButton_->setEnabled(selectionReady(true));
            break;
        case 3:
            // The target kind is tested as well, because an image page from an earlier choice may
            // still exist and answer for a target that is now a disk.
            optionsPage_->onKindsChanged(static_cast<u32>(source), static_cast<u32>(target),
                                         target == kImage && targetRawImage());
            content = optionsPage_->rootComponent();
            showHeader(TXT_TITLE_OPTIONS, r.optionsHeading);
            break;
        default:
            copyScreen_->resetDisplay();
            // Entering the copy page makes the action button able to start a copy again after an
            // earlier pause request.
            pauseAsked_ = false;
            content = copyScreen_->component();
            showHeader(TXT_TITLE_COPY, r.copyTypeHeading);
            actionButton_->setText(uiText(TXT_BUTTON_START));
            break;
    }
    // The content is null when page 2 is shown before page 1 has made the selection pages; the
    // holder then stays empty.
    if (content) pageHolder_->add(content);
    // Comes after the swap, since removing the old page may have taken the focus owner out of the
    // tree.
    keepKeys();
    root_->invalidate();
    root_->repaint();
}

void WizardPages::keepKeys() {
    // Keys go to the window's focus owner and bubble up from there; a focus owner that
    // left with the old page would leave help, About and Escape unheard.
    Frame* frame = root_->frame();
    if (!frame) return;
    // Walks up from the focus owner. Meeting root_ on the way means that keys still arrive here;
    // with no owner the loop does not run and root_ asks for the focus.
    for (Comp* c = frame->focusOwner().get(); c; c = c->parent())
        if (c == root_.get()) return;
    root_->requestFocus();
}

void WizardPages::pageChanged() {
    // Next depends on a selection on these two pages alone, so a change reported while another
    // page is shown is ignored.
    if (page_ == 1 || page_ == 2) {
        const bool target = page_ == 2;
        if (selectionComponent(target)) nextButton_->setEnabled(selectionReady(target));
    }
}

// ---- the selection ----

s32 WizardPages::sideIndex(bool target) const {
    // Before the pages exist the answer is drive 0, where sideIndexOrNone would give -1.
    if (!drivePages_[target]) return 0;
    return sideIndexOrNone(target);
}

s32 WizardPages::sideIndexOrNone(bool target) const {
    switch (kindOf(target)) {
        case kDisk: return drivePages_[target] ? drivePages_[target]->selectedDrive() : -1;
        case kPartition: return partitionPages_[target] ? partitionPages_[target]->selectedDrive() : -1;
        default: return imagePages_[target] ? imagePages_[target]->selectedDrive() : -1;
    }
}

void WizardPages::setSideIndex(bool target, s32 i) {
    // Stands in for the partition page too: createSelectionPages makes both and reset drops both,
    // so partitionPages_ is used below without its own test.
    if (!drivePages_[target]) return;
    switch (kindOf(target)) {
        case kDisk: drivePages_[target]->selectDrive(i); break;
        // Choosing a drive by index also selects its partition 0.
        case kPartition: partitionPages_[target]->selectPartition(i, 0); break;
        default:
            if (imagePages_[target]) imagePages_[target]->selectPartition(i, 0);
            break;
    }
}

s32 WizardPages::sidePartitionIndex(bool target) const {
    switch (kindOf(target)) {
        case kPartition: return partitionPages_[target] ? partitionPages_[target]->selectedPartition() : -1;
        case kImage: return imagePages_[target] ? imagePages_[target]->selectedPartition() : -1;
        default: return -1;
    }
}

void WizardPages::setSidePartitionIndex(bool target, s32 p) {
    switch (kindOf(target)) {
        case kPartition:
            if (partitionPages_[target]) partitionPages_[target]->selectPartition(0, p);
            break;
        case kImage:
            if (imagePages_[target]) imagePages_[target]->selectPartition(0, p);
            break;
        default: break;
    }
}

std::vector<u32> WizardPages::targetDrives() {
    if (!drivePages_[1]) return {};
    switch (kindOf(true)) {
        case kDisk: return drivePages_[1]->selectedDriveList(true);
        case kPartition: return partitionPages_[1]->selectedDriveList(true);
        default: {
            if (!imagePages_[1]) return {};
            u32 count = 0;
            // The array comes back as the caller's property: it is copied into the vector and
            // released with delete[].
            const u32* drives = imagePages_[1]->selectedDrives(&count);
            std::vector<u32> out(drives, drives + count);
            delete[] drives;
            return out;
        }
    }
}

std::vector<s32> WizardPages::targetPartitions() {
    // A disk target covers whole drives, so there are no partition indexes to report.
    if (!partitionPages_[1] || kindOf(true) == kDisk) return {};
    std::vector<u32> partitions;
    if (kindOf(true) == kPartition) {
        partitions = partitionPages_[1]->selectedPartitionList(true);
    } else if (imagePages_[1]) {
        u32 count = 0;
        const u32* p = imagePages_[1]->selectedPartitions(&count);
        partitions.assign(p, p + count);
        delete[] p;
    }
    return std::vector<s32>(partitions.begin(), partitions.end());
}

Ref<String> WizardPages::sourceImageName() {
    // A source that is not an image gives an empty string here rather than null.
    if (kindOf(false) != kImage || !imagePages_[0]) return str("");
    return imagePages_[0]->imageName();
}

// Unlike sourceImageName, this and sourceImage do not look at the source kind: a page kept from an
// earlier choice still answers, so the caller has to know that the source is an image.
bool WizardPages::sourceImageReady() { return imagePages_[0] && imagePages_[0]->isReady(); }

Ref<ImageDescriptor> WizardPages::sourceImage() { return imagePages_[0] ? imagePages_[0]->selectedImage() : nullptr; }

Ref<String> WizardPages::targetImageName() {
    if (kindOf(true) != kImage || !imagePages_[1]) return str("");
    return imagePages_[1]->imageName();
}

bool WizardPages::targetRawImage() { return imagePages_[1] && imagePages_[1]->rawImage(); }

bool WizardPages::targetImageOption() { return imagePages_[1] && imagePages_[1]->imageOption(); }

bool WizardPages::targetImageReady() { return imagePages_[1] && imagePages_[1]->isReady(); }

bool WizardPages::imageTargetCheck(const Ref<BlockDev>& medium, s32* reason) {
    // Without a page the check fails and reason is left untouched, so a caller should set it
    // beforehand.
    if (!imagePages_[1]) return false;
    u32 code = 0;
    const bool ok = imagePages_[1]->checkTarget(medium, &code);
    if (reason) *reason = static_cast<s32>(code);
    return ok;
}

Ref<Frame> WizardPages::parentFrame() const { return Ref<Frame>(root_->frame()); }

void WizardPages::startImageEstimate(const Ref<BlockDev>& medium) {
    // A dialog left from an earlier estimate is closed first, as waitDialog_ can track just one.
    if (waitDialog_) waitDialog_->close();
    waitDialog_ = StdDialog::create(parentFrame(), uiText(TXT_ESTIMATE_WAIT_TITLE), kWaitFlags);
    waitDialog_->setStyle(StdDialog::Information);
    waitDialog_->addText(uiText(TXT_ESTIMATE_WAIT_LINE_1));
    waitDialog_->addText(uiText(TXT_ESTIMATE_WAIT_LINE_2));
    waitDialog_->show();
    estimateMedium_ = medium;
    // A partition is a window onto its drive; anything else is a whole device.
    const u64 start = refCast<Partition>(medium) ? 0 : Medium::kWholeDevice;
    // Stored before it is started, because estimateDone hands estimateJob_ to the image page.
    estimateJob_ = DriveInfoJob::create(Medium::create(medium, start), Ref<DriveInfoListener>(this), estimator_);
    // If the job cannot start, the ending is run directly; otherwise the wait dialog would stay
    // open.
    if (!estimateJob_->start()) estimateDone();
}

void WizardPages::estimateDone() {
    if (imagePages_[1]) imagePages_[1]->setEstimates(estimateJob_);
    if (waitDialog_) waitDialog_->close();
    waitDialog_ = nullptr;
    // Follows setEstimates, so the page already has the new figures when its selection is set.
    if (imagePages_[1]) imagePages_[1]->setSelection();
    // Has an effect only if another page is shown by now.
    showPage(2);
}

// ---- options ----

void WizardPages::setOptionEnabled(s32 id, bool enabled) {
    // The sign is tested before the cast, which would turn -1 into 4294967295.
    if (id >= 0) optionsPage_->setOptionEnabled(static_cast<u32>(id), enabled);
}

bool WizardPages::isOptionEnabled(s32 id) { return id >= 0 && optionsPage_->isOptionEnabled(static_cast<u32>(id)); }

// ---- the copy screen ----

void WizardPages::showCopyRunning() {
    if (page_ != kCopyPage) return;
    copyScreen_->start();
    // Keeps the user on the copy page while the copy runs; Next is already hidden there.
    backButton_->setEnabled(false);
    actionButton_->setText(uiText(TXT_BUTTON_PAUSE));
}

void WizardPages::holdProgress() {
    // Stops the copy screen alone. Back stays disabled and the button keeps its Pause text, unlike
    // in showCopyStopped, so resumeProgress has just the screen to restart.
    if (page_ == kCopyPage) copyScreen_->stop();
}

void WizardPages::resumeProgress() {
    if (page_ == kCopyPage) copyScreen_->start();
}

void WizardPages::showCopyStopped() {
    if (page_ != kCopyPage) return;
    copyScreen_->stop();
    backButton_->setEnabled(true);
    actionButton_->setText(uiText(TXT_BUTTON_START));
}

// ---- reset and the hosted boxes ----

void WizardPages::reset() {
    // Dropping the pages also drops their selections. The next entry into page 1 creates new ones;
    // until then the queries above give their values for a missing page.
    drivePages_ = {};
    partitionPages_ = {};
    imagePages_ = {};
}

// Volumes belong to drive lists, so for a side of another kind the answer is false and the
// matching setter does nothing. The partition switches below follow the same pattern.
bool WizardPages::sourceShowVolumes() { return kindOf(false) == kDisk && drivePages_[0] && drivePages_[0]->showVolumes(); }

void WizardPages::setSourceShowVolumes(bool on) {
    if (kindOf(false) == kDisk && drivePages_[0]) drivePages_[0]->setShowVolumes(on);
}

bool WizardPages::targetShowVolumes() { return kindOf(true) == kDisk && drivePages_[1] && drivePages_[1]->showVolumes(); }

void WizardPages::setTargetShowVolumes(bool on) {
    if (kindOf(true) == kDisk && drivePages_[1]) drivePages_[1]->setShowVolumes(on);
}

bool WizardPages::sourceShowPartitions() {
    return kindOf(false) == kPartition && partitionPages_[0] && partitionPages_[0]->showPartitions();
}

void WizardPages::setSourceShowPartitions(bool on) {
    if (kindOf(false) == kPartition && partitionPages_[0]) partitionPages_[0]->setShowPartitions(on);
}

bool WizardPages::targetShowPartitions() {
    return kindOf(true) == kPartition && partitionPages_[1] && partitionPages_[1]->showPartitions();
}

void WizardPages::setTargetShowPartitions(bool on) {
    if (kindOf(true) == kPartition && partitionPages_[1]) partitionPages_[1]->setShowPartitions(on);
}

// ---- events ----

Ref<String> WizardPages::helpTopic() { return helpPageOf(page_, kindOf(false), kindOf(true)); }

void WizardPages::helpFile() { showHelpTopic(helpTopic()); }

void WizardPages::onEvent(const Ref<Event>& e) {
    if (const Ref<ButtonEv> b = ButtonEv::cast(e)) {
        // Button events of other types end here and go no further.
        if (b->type() != kClicked) return;
        if (from(e, backButton_)) {
            listener_->backRequested();
        } else if (from(e, nextButton_)) {
            listener_->nextRequested();
        } else if (from(e, actionButton_)) {
            // One button serves for starting and pausing; the copy screen's state decides, not the
            // text on the button.
            if (copyScreen_->isRunning()) {
                listener_->pauseRequested();
                // Set after the listener has returned. From then on a click while the screen is
                // stopped starts nothing, until showPage enters the copy page anew.
                pauseAsked_ = true;
            } else if (!pauseAsked_) {
                listener_->startRequested();
            }
        } else if (from(e, helpButton_)) {
            helpFile();
        } else if (from(e, closeButton_)) {
            listener_->closeRequested();
        }
        return;
    }
    if (const Ref<KeyEv> k = KeyEv::cast(e); k && k->type() == 0) {
        switch (k->code()) {
            case KeyCode::F1: helpFile(); break;
            case KeyCode::F4: openAboutFromLogo(); break;
            case KeyCode::Escape: listener_->closeRequested(); break;
            // Returns before consume, so keys that are not handled here remain available to
            // others.
            default: return;
        }
        k->consume();
    }
}
