/*
 * Lets the user share out a larger target's spare room among the source's volumes and passes the
 * chosen sizes to the application. buildAreas turns the sector counts of the area list into MB
 * areas for the bar, and the user's changes stay in the bar until a button ends the dialog. The
 * first button then runs storeResult, which finds each volume again by its areaIndex and writes
 * sectors back. Meanwhile the info listener refreshes the detail panel when the bar reports a
 * change. One static slot owns the current dialog, because its widgets reach it through a weak
 * listener.
 */
#include "ui/resize/ResizeDialog.h"

#include "app/Resources.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Layout.h"
#include "runtime/io/StdIO.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/widgets/UiFonts.h"
#include "ui/widgets/WeakListener.h"

namespace {

constexpr u32 kDialogFlags = 5;  // close box, centred over the parent
constexpr u32 kBlack = 0x000000, kWhite = 0xFFFFFF, kDisabledText = 0xC0C0C0;
constexpr u32 kPanelMinWidth = 128, kPanelSpacing = 5;
constexpr s32 kLegendBox = 8;

CharPrinter& out() { return *StdIO::stdOutPrinter(); }

Ref<ResizeDialog>& slot() {
    static Ref<ResizeDialog> dialog;
    return dialog;
}

// Rounds down to whole MB at 2048 sectors each: 5000 sectors become 2 MB and the last 904 are
// dropped. storeResult has to allow for that loss when it converts back.
u64 toMb(u64 sectors) { return sectors >> ResizeDialog::kSectorsPerMbShift; }

Ref<Container> row(s32 gap) {
    Ref<Container> c = Container::create(0, 0);
    c->setLayout(HLayout::create(gap));
    return c;
}

Ref<Container> legend() {
    Ref<Container> box = Container::create(1, kWhite);
    box->setBorder(1, BorderSide::All, kBlack);
    box->setLayout(VLayout::create(kPanelSpacing));
    box->setInsets(kPanelSpacing);
    box->add(Label::create(uiText(TXT_RESIZE_LEGEND), UiFonts::bold()));
    const std::pair<u32, TextId> entries[] = {{0x008000, TXT_RESIZE_LEGEND_CURRENT},
                                              {0x00FF00, TXT_RESIZE_LEGEND_ADDED},
                                              {0x000000, TXT_RESIZE_LEGEND_LARGEST},
                                              {0xFFFFFF, TXT_RESIZE_LEGEND_FREE}};
    for (const auto& [colour, text] : entries) {
        Ref<Container> entry = row(4);
        Ref<Container> swatch = Container::create(1, colour);
        // The black border is what makes the white swatch visible on the white legend box.
        swatch->setBorder(1, BorderSide::All, kBlack);
        swatch->setPreferredSize({kLegendBox, kLegendBox});
        swatch->setAlignment(3);
        entry->add(swatch);
        entry->add(Label::create(uiText(text), UiFonts::normal()));
        entry->add(Filler::create(10, kLegendBox));
        box->add(entry);
    }
    return box;
}

}  // namespace

// The bar holds this listener, so the listener holds the bar weakly; two strong references would
// keep both alive for ever.
void ResizeInfoListener::onChange() {
    Ref<ResizeBar> bar = bar_.lock();
    if (!bar || bar->isDisabled()) return;
    const s32 sel = bar->selectedIndex();
    // A negative selection is mapped to the largest size_t, an index no list reaches, and the null
    // test below ends the call.
    const Ref<ResizeArea> m = bar->mbAreas()->get(sel < 0 ? ~size_t(0) : static_cast<size_t>(sel));
    if (!m) return;
    const bool free = m->kind == ResizeArea::kFreeSpace;
    // The number is the position on the bar, not areaIndex. Gaps get no place there, so a list of
    // boot area, volume, gap, volume shows its volumes as 1 and 2.
    panel_->setTitle(free ? uiText(TXT_RESIZE_PANEL_FREE)
                          : str(std::string(sv(uiText(TXT_RESIZE_PANEL_VOLUME))) + " " + std::string(sv(areaNumberText(sel)))));
    panel_->setValue(0, uiText(free ? TXT_RESIZE_KIND_FREE : TXT_RESIZE_KIND_VOLUME));
    // A volume smaller than 1 MB was rounded down to 0 and is shown as 1 MB.
    panel_->setValue(1, str(std::to_string(m->new_size == 0 ? 1 : m->new_size) + " MB"));
    panel_->setValue(2, m->typeName);
    panel_->setValue(3, m->label ? m->label : String::create());
}

Ref<ResizeDialog> ResizeDialog::create(const Ref<Frame>& parent, Ref<AreaInfoList> areas, u64 targetSectors,
                                       u32 targetCount) {
    Ref<ResizeDialog> d(new ResizeDialog());
    // buildAreas and storeResult dereference the list without a test, so null becomes an empty
    // list. Otherwise it is the caller's own list, and storeResult changes that one.
    d->areas_ = areas ? std::move(areas) : AreaInfoList::create();
    d->targetCount_ = targetCount;
    d->build(parent, targetSectors);
    return d;
}

// Works out the free space in sectors and converts only the result, so the rounding of the single
// volumes does not add up. Example: a boot area of 2048 sectors, a volume of 204800 and a last gap
// of 2048 on a target of 409600 give sum = 206848. The remaining 202752 sectors make a free area
// of 99 MB; the last gap is part of it.
Ref<ResizeAreaList> ResizeDialog::buildAreas(u64 targetSectors) const {
    Ref<ResizeAreaList> list = ResizeAreaList::create();
    out().print("Dump ResizeInfo, size = ").print(static_cast<u64>(areas_->size())).eol();
    // The boot area and the gaps up to the last volume are laid out on the target as
    // well, so they are not free space; the sectors after the last volume are.
    size_t lastVolume = 0;
    // Ends at the highest volume index. Without a volume it stays 0, so no area is counted below.
    for (size_t i = 0; i < areas_->size(); ++i)
        if ((*areas_)[i].kind == AreaInfo::kVolume) lastVolume = i;
    u64 sum = 0;
    for (size_t i = 0; i < areas_->size(); ++i) {
        const AreaInfo& a = (*areas_)[i];
        out().print("Area Nr = ").print(static_cast<u64>(i)).eol();
        out().print("current ").print(a.currentSize).eol();
        out().print("minimum ").print(a.minimumSize).eol();
        out().print("maximum ").print(a.maximumSize).eol();
        out().print("type    ").print(a.kind).eol();
        out().print("label   ").print(a.name).eol();
        out().print(".\\vek.dialog.resize").print(" : ").print(1154u).eol();
        if (a.kind != AreaInfo::kVolume) {
            if (i < lastVolume) sum += a.currentSize;
            continue;
        }
        const u64 cur = toMb(a.currentSize);
        const Ref<String> type = a.fileSystemName && !a.fileSystemName->empty() ? a.fileSystemName : str("RAW");
        // The lower limit is the current size; minimumSize is only printed. A volume can thus give
        // back what it gained but not go below its size at the start.
        list->append(ResizeArea::create(cur, cur, toMb(a.maximumSize), cur, type, ResizeArea::kVolume,
                                        static_cast<s32>(i), a.name));
        sum += a.currentSize;
    }
    out().print("Dump ResizeInfo done").eol();
    // The test keeps the unsigned subtraction from wrapping. When the source fills the target, the
    // bar gets no free space area.
    if (sum < targetSectors) {
        const u64 free = toMb(targetSectors - sum);
        // The index -1 marks an area without an entry in the area list, which storeResult passes
        // over.
        list->append(ResizeArea::create(free, free, free, free, str("RAW"), ResizeArea::kFreeSpace, -1, nullptr));
    }
    return list;
}

void ResizeDialog::build(const Ref<Frame>& parent, u64 targetSectors) {
    dialog_ = StdDialog::create(parent, uiText(TXT_RESIZE_TITLE), kDialogFlags, false);
    dialog_->addFontText(uiText(TXT_RESIZE_LINE_1), UiFonts::bold());
    dialog_->addText(uiText(TXT_RESIZE_LINE_2));
    dialog_->addText(uiText(TXT_RESIZE_LINE_3));
    dialog_->addText(String::create());

    bar_ = ResizeBar::create(kBarWidth, kBarHeight);
    bar_->setAreas(buildAreas(targetSectors));

    group_ = RadioGroup::create();
    Ref<Container> modeRow = row(10);
    const TextId modeTexts[] = {TXT_RESIZE_MODE_KEEP, TXT_RESIZE_MODE_AUTO, TXT_RESIZE_MODE_HAND};
    // The position in modes_ is the mode number that onEvent hands to onMode, so the texts must
    // stay in this order.
    for (size_t i = 0; i < 3; ++i) {
        modes_[i] = TextRadioButton::create(uiText(modeTexts[i]), group_, UiFonts::normal());
        modeRow->add(modes_[i]);
    }
    dialog_->add(modeRow);
    dialog_->add(Filler::create(1, static_cast<s32>(UiFonts::normal()->height())));
    hint_ = Label::create(String::create(), UiFonts::normal());
    dialog_->add(hint_);
    bar_->comp()->setAlignment(1);
    dialog_->add(bar_->comp());
    dialog_->add(Filler::create(1, static_cast<s32>(UiFonts::normal()->height())));

    panel_ = GroupPanel::create(String::create(), 4, kPanelMinWidth, kBlack, kWhite, kBlack, kBlack, kPanelSpacing,
                                kPanelSpacing);
    const TextId rowTexts[] = {TXT_RESIZE_ROW_KIND, TXT_RESIZE_ROW_SIZE, TXT_RESIZE_ROW_FS, TXT_RESIZE_ROW_LABEL};
    for (u32 i = 0; i < 4; ++i) panel_->setLabel(i, str(std::string(sv(uiText(rowTexts[i]))) + ":"));
    Ref<Container> details = row(0);
    panel_->component()->setAlignment(1);
    details->add(panel_->component());
    details->add(Filler::create(10, 1));
    Ref<Container> key = legend();
    key->setAlignment(1);
    details->add(key);
    dialog_->add(details);

    // The buttons are recognised by their order, 1 to 3, in onEvent.
    dialog_->addButton(uiText(TXT_RESIZE_APPLY));
    dialog_->addButton(uiText(TXT_RESIZE_WITHOUT));
    dialog_->addButton(uiText(TXT_RESIZE_CANCEL));
    // A bar that cannot be edited leaves only the first two modes to choose from.
    if (bar_->isDisabled()) {
        modes_[2]->setEnabled(false);
        modes_[2]->label()->setColour(kDisabledText);
    }

    // This object owns dialog_, whose listener list would own this object in turn; the weak
    // listener avoids that cycle.
    const Ref<EventListener> self = WeakListener<ResizeDialog>::create(this);
    dialog_->listeners()->add(self);
    info_ = makeRef<ResizeInfoListener>(panel_, bar_);
    // Must come before autoResize, whose change report then fills the panel for the first time.
    bar_->setListener(info_);
    bar_->autoResize();
    // Selected before the listeners are added, so this step does not run onMode; the sizes were
    // already spread by the call above.
    modes_[1]->setSelected(true);
    for (const Ref<TextRadioButton>& m : modes_) m->addListener(self);
    dialog_->show();
    bar_->comp()->requestFocus();
}

// Mode 2 leaves the sizes alone, so editing by hand starts from whatever the mode before it
// produced.
void ResizeDialog::onMode(size_t mode) {
    // Locks dragging at each change of mode; the lock stays until a release on the bar clears it.
    bar_->setDragLocked(true);
    // The keys that move the selection and resize go to the bar.
    bar_->comp()->requestFocus();
    if (mode == 0) {
        bar_->resetSizes();
        hint_->setText(String::create());
    } else if (mode == 1) {
        bar_->autoResize();
        hint_->setText(String::create());
    } else {
        hint_->setText(uiText(TXT_RESIZE_HAND_HINT));
    }
}

void ResizeDialog::onEvent(const Ref<Event>& e) {
    if (Ref<RadioButtonEv> r = RadioButtonEv::cast(e)) {
        if (r->type() != 0) return;
        for (size_t i = 0; i < 3; ++i)
            if (r->source().get() == static_cast<Object*>(modes_[i].get())) onMode(i);
        return;
    }
    Ref<DialogEv> d = DialogEv::cast(e);
    if (!d || d->button() < 1 || d->button() > 3) return;
    // Keep this dialog alive while the application's answer may replace the slot.
    Ref<ResizeDialog> self(this);
    dialog_->close();
    Ref<WizardActions> app = DialogSlots::application();
    if (d->button() == 1) {
        // Must run before setResize, which receives the same list with the new sizes in it.
        storeResult();
        if (app) app->setResize(true, areas_);
    } else if (d->button() == 2) {
        if (app) app->setResize(false, nullptr);
    }
}

// Changes a copy of each record and sets it back into the list. The sizes are appended, one equal
// entry per target: with three targets a volume gets three.
void ResizeDialog::storeResult() {
    for (const Ref<ResizeArea>& m : *bar_->mbAreas()) {
        if (m->areaIndex < 0 || static_cast<size_t>(m->areaIndex) >= areas_->size()) continue;
        AreaInfo a = (*areas_)[static_cast<size_t>(m->areaIndex)];
        // An unchanged volume keeps its exact sector count. One of 5000 sectors is 2 MB on the
        // bar, and converting that back would give 4096 and cut off its end. Grown to 3 MB, it
        // gets 6144.
        const u64 sectors = m->new_size != m->cur ? m->new_size << kSectorsPerMbShift : a.currentSize;
        for (u32 t = 0; t < targetCount_; ++t) a.targetSizes.push_back(sectors);
        areas_->set(static_cast<size_t>(m->areaIndex), a);
    }
}

void showResizeDialog(const Ref<Frame>& parent, Ref<AreaInfoList> areas, u64 targetSectors, u32 targetCount) {
    // The slot is the only owner of a dialog: one it lets go of could not answer any more.
    if (slot() && slot()->dialog()->isShown()) slot()->dialog()->close();
    slot() = ResizeDialog::create(parent, std::move(areas), targetSectors, targetCount);
}

Ref<ResizeDialog> resizeDialog() { return slot(); }

// A dialog still on screen is closed first, since without its owner its buttons would reach
// nobody.
void clearResizeDialog() {
    if (slot() && slot()->dialog()->isShown()) slot()->dialog()->close();
    slot() = nullptr;
}
