/*
 * Builds the options step of the wizard and translates option numbers into the states of its
 * widgets. Each access by number goes first to the advanced dialog if inDialog claims the id, then
 * to the page's own check boxes through box, and last to the used-blocks pair and the error-limit
 * field. The sector windows have their own setters and getters, which work on windowFields_, with
 * the source at 0 and 1 and the target at 2 and 3. Check-button events run through onEvent into
 * followBoxes, which brings the dependent fields and the used-blocks picture into line with their
 * boxes.
 */
#include "ui/options/OptionsPage.h"

#include <algorithm>

#include "app/Resources.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/InputFilters.h"
#include "ui/widgets/UiFonts.h"
#include "ui/widgets/WeakListener.h"

namespace {

// Ids 26 and 29 are handled by name because box returns null for them.
constexpr u32 kUsedBlocks = 26, kLimit = 29, kLastId = 29;
constexpr s32 kSourceFieldWidth = 100, kTargetFieldWidth = 80, kLimitFieldWidth = 80;
constexpr s32 kGeneralWidth = 160;
constexpr s32 kColumnGap = 12;

Ref<TextLines> textsOf(std::initializer_list<TextId> ids) {
    Ref<TextLines> v = TextLines::create();
    for (TextId id : ids) v->add(uiText(id));
    return v;
}

Ref<Label> heading(TextId id) {
    const Ref<Label> l = Label::create(uiText(id), UiFonts::bold(), OptionsPage::kText);
    l->setAlignment(1);
    return l;
}

// Ids the advanced dialog answers.
bool inDialog(u32 id) { return id <= 1 || (id >= 4 && id <= 15) || (id >= 17 && id <= 23); }

}  // namespace

Ref<OptionsPage> OptionsPage::create(bool hosted) {
    Ref<OptionsPage> p(new OptionsPage());
    p->buildUi(hosted);
    return p;
}

void OptionsPage::buildUi(bool hosted) {
    // Comes first because most option numbers are passed on to this dialog, so it has to exist
    // before an option is set or read.
    advanced_ = AdvancedOptionsDialog::create(hosted);
    events_ = WeakListener<OptionsPage>::create(this);
    root_ = Comp::create();
    root_->setLayout(VLayout::create(6));
    root_->add(Filler::create(1, 2));
    const Ref<Comp> row = Comp::create();
    const Ref<HLayout> columns = HLayout::create();
    columns->setting(1, kColumnGap);
    row->setLayout(columns);
    row->add(buildGeneralColumn());
    row->add(buildSourceColumn());
    row->add(buildTargetColumn());
    root_->add(row);
    advancedButton_ = TextButton::create(uiText(TXT_ADVANCED_OPTIONS), UiFonts::normal());
    advancedButton_->setAlignment(1);
    advancedButton_->addListener(events_);
    root_->add(advancedButton_);
    root_->add(Filler::create(1, 2));
    // The listeners are added only after all three columns exist. followBoxes touches the limit
    // and window fields without null checks, and buildGeneralColumn toggles the used-blocks button
    // before those fields are created.
    usedBlocksButton_->checkListeners()->add(events_);
    usedBlocksBox_->checkListeners()->add(events_);
    limitBox_->checkListeners()->add(events_);
    // The windows' boxes are never enabled by the wizard itself; once enabled from
    // outside, their fields follow them as the limit field follows its box.
    sourceWindowBox_->checkListeners()->add(events_);
    targetWindowBox_->checkListeners()->add(events_);
}

Ref<WrapCheckButton> OptionsPage::pageBox(u32 text, bool checked, bool enabled, u32 wrapWidth) {
    const Ref<WrapCheckButton> b =
        WrapCheckButton::create(uiText(static_cast<TextId>(text)), UiFonts::normal(), wrapWidth, kText, checked);
    b->setAlignment(1);
    // Goes through enableBox so that a box created disabled also starts in the disabled text
    // colour.
    enableBox(b, enabled);
    return b;
}

Ref<InputFld> OptionsPage::numberField(s32 width, u32 maxChars) {
    const Ref<InputFld> f = InputFld::create(width, maxChars, UiFonts::normal());
    f->setFilter(NumberInputFilter::create(10));
    f->setColours(kFieldText, kFieldBox);
    f->setDisabledColours(kFieldDisabledText, kFieldDisabledBox);
    f->setAlignment(3);
    // Number fields start disabled, matching their boxes, which all start unchecked; followBoxes
    // enables them later.
    enableField(f, false);
    return f;
}

Ref<Comp> OptionsPage::windowRow(u32 caption, const Ref<InputFld>& field) {
    const Ref<Comp> r = Comp::create();
    r->setLayout(HLayout::create());
    r->setAlignment(1);
    const Ref<Label> l = Label::create(uiText(static_cast<TextId>(caption)), UiFonts::normal(), kText);
    l->setAlignment(3);
    // Both captions take the width of the wider, so the fields line up.
    if (const Ref<WinFont> font = UiFonts::normal()) {
        // Measured from both captions whichever one this row shows: if they are 60 and 75 pixels
        // wide, both labels become 75. Without a font each label keeps its own width.
        const u32 wide =
            std::max(font->textWidth(uiText(TXT_LABEL_FIRST_SECTOR)), font->textWidth(uiText(TXT_LABEL_LAST_SECTOR)));
        l->setPreferredSize({static_cast<s32>(wide), l->preferredSize().h});
    }
    r->add(l);
    r->add(Filler::create(5, 5));
    r->add(field);
    return r;
}

// Builds the boxes for options 2, 3 and 27 and the used-blocks control, which has two check
// states: that of the picture button and that of the check box around it. setOption and onEvent
// keep the two equal.
Ref<Comp> OptionsPage::buildGeneralColumn() {
    const Ref<Comp> c = Comp::create();
    c->setLayout(VLayout::create(3));
    c->setAlignment(1);
    c->add(heading(TXT_OPTIONS_GENERAL));
    verifyBox_ = pageBox(TXT_OPTION_VERIFY, true, true);
    wholeDiskBox_ = pageBox(TXT_OPTION_WHOLE_DISK, true, true);
    removeMediaBox_ = pageBox(TXT_OPTION_REMOVE_MEDIA, false, true);
    c->add(verifyBox_);
    c->add(wholeDiskBox_);
    c->add(removeMediaBox_);
    c->add(Filler::create(5, 5));
    const ResourceSet& r = Resources::get();
    usedBlocksButton_ = ImageCheckButton::create(
        false, r.usedBlocksOff, textsOf({TXT_USED_BLOCKS_OFF_1, TXT_USED_BLOCKS_OFF_2, TXT_USED_BLOCKS_OFF_3}),
        r.usedBlocksOn, textsOf({TXT_USED_BLOCKS_ON_1, TXT_USED_BLOCKS_ON_2, TXT_USED_BLOCKS_ON_3}),
        r.usedBlocksDisabled, textsOf({TXT_USED_BLOCKS_OFF_1, TXT_USED_BLOCKS_OFF_2, TXT_USED_BLOCKS_OFF_3}), true);
    usedBlocksBox_ = CheckButton::create(usedBlocksButton_);
    // The button's black lines need a light ground on the blue page.
    const Ref<Container> ground = Container::create(1, kOptionBackground);
    ground->setInsets(4);
    ground->setLayout(VLayout::create());
    ground->setAlignment(1);
    ground->add(usedBlocksBox_);
    c->add(ground);
    // The column keeps the width of the wider face of the used-blocks button, so the
    // other columns stay where they are when it is toggled.
    usedBlocksButton_->setChecked(true);
    // Measured while the checked face is showing; the second measurement below is taken after the
    // button is back to unchecked, which is also the state the page starts in. With faces of 176
    // and 168 pixels the filler is 176 wide, and it is never narrower than kGeneralWidth.
    const s32 checkedWidth = ground->preferredSize().w;
    usedBlocksButton_->setChecked(false);
    c->add(Filler::create(std::max({kGeneralWidth, checkedWidth, ground->preferredSize().w}), 1));
    return c;
}

Ref<Comp> OptionsPage::buildSourceColumn() {
    const Ref<Comp> c = Comp::create();
    c->setLayout(VLayout::create(3));
    c->setAlignment(1);
    c->add(heading(TXT_SOURCE));
    // Created unchecked and disabled; setOptionEnabled with id 16 makes it usable.
    sourceWindowBox_ = pageBox(TXT_OPTION_SECTOR_WINDOW, false, false, kSideWrapWidth);
    c->add(sourceWindowBox_);
    windowFields_[0] = numberField(kSourceFieldWidth, kWindowDigits);
    windowFields_[1] = numberField(kSourceFieldWidth, kWindowDigits);
    c->add(windowRow(TXT_LABEL_FIRST_SECTOR, windowFields_[0]));
    c->add(windowRow(TXT_LABEL_LAST_SECTOR, windowFields_[1]));
    return c;
}

// Builds the target's sector window like the source's, then the error limit. The window box, id
// 24, starts disabled, while the limit box, id 28, can be used from the start.
Ref<Comp> OptionsPage::buildTargetColumn() {
    const Ref<Comp> c = Comp::create();
    c->setLayout(VLayout::create(3));
    c->setAlignment(1);
    c->add(heading(TXT_TARGET));
    targetWindowBox_ = pageBox(TXT_OPTION_SECTOR_WINDOW, false, false, kSideWrapWidth);
    c->add(targetWindowBox_);
    windowFields_[2] = numberField(kTargetFieldWidth, kWindowDigits);
    windowFields_[3] = numberField(kTargetFieldWidth, kWindowDigits);
    c->add(windowRow(TXT_LABEL_FIRST_SECTOR, windowFields_[2]));
    c->add(windowRow(TXT_LABEL_LAST_SECTOR, windowFields_[3]));
    limitBox_ = pageBox(TXT_OPTION_ERROR_LIMIT, false, true, kSideWrapWidth);
    c->add(limitBox_);
    limitField_ = numberField(kLimitFieldWidth, 0);
    const Ref<Comp> limitRow = Comp::create();
    limitRow->setLayout(HLayout::create());
    limitRow->setAlignment(1);
    // Indents the limit field so that it reads as belonging to the box above it.
    limitRow->add(Filler::create(15, 5));
    limitRow->add(limitField_);
    limitRow->add(Filler::create(5, 5));
    const Ref<Label> unit = Label::create(uiText(TXT_OPTION_ERROR_LIMIT_UNIT), UiFonts::normal(), kText);
    unit->setAlignment(3);
    limitRow->add(unit);
    c->add(limitRow);
    return c;
}

// Maps only the ids whose whole state is one check box on this page. Null sends the callers on to
// their cases for 26 and 29, so a new id added here takes precedence over those.
Ref<WrapCheckButton> OptionsPage::box(u32 id) const {
    switch (id) {
        case 2: return verifyBox_;
        case 3: return wholeDiskBox_;
        case 16: return sourceWindowBox_;
        case 24: return targetWindowBox_;
        case 27: return removeMediaBox_;
        case 28: return limitBox_;
        default: return nullptr;
    }
}

void OptionsPage::enableField(const Ref<InputFld>& field, bool enabled) { field->setEnabled(enabled); }

void OptionsPage::enableBox(const Ref<WrapCheckButton>& b, bool enabled) {
    // Every change of a page box's enabled state should come through here, since the text colour
    // is set separately from the state.
    b->setEnabled(enabled);
    b->setColour(enabled ? kText : kDisabledText);
}

void OptionsPage::onKindsChanged(u32 sourceKind, u32 targetKind, bool) {
    constexpr u32 kImage = 3;
    const bool usedBlocks = sourceKind != kImage && targetKind != kImage;
    // Recomputed on each call, so the used-blocks controls come back once neither side is an
    // image. The sector windows below are only ever switched off here: going from image back to
    // disk leaves them disabled until setOptionEnabled enables the box.
    usedBlocksButton_->setEnabled(usedBlocks);
    usedBlocksBox_->setEnabled(usedBlocks);
    if (sourceKind == kImage) {
        enableBox(sourceWindowBox_, false);
        enableField(windowFields_[0], false);
        enableField(windowFields_[1], false);
    }
    if (targetKind == kImage) {
        enableBox(targetWindowBox_, false);
        enableField(windowFields_[2], false);
        enableField(windowFields_[3], false);
    }
}

// Ids that nothing claims, such as 25 or 30, are ignored. Setting the limit, id 29, only writes
// its text and does not check box 28.
void OptionsPage::setOption(u32 id, u32 value) {
    if (inDialog(id)) {
        advanced_->setOption(id, value);
    } else if (const Ref<WrapCheckButton> b = box(id)) {
        b->setChecked(value != 0);
    } else if (id == kUsedBlocks) {
        // Both halves are set because getOption reads the picture while followBoxes copies the box
        // onto the picture; if only the picture were set, the next check event would undo it.
        usedBlocksButton_->setChecked(value != 0);
        usedBlocksBox_->setChecked(value != 0);
    } else if (id == kLimit) {
        writeNumber(limitField_, value);
    }
}

u32 OptionsPage::getOption(u32 id) const {
    // Asked first, so box only sees ids the dialog does not hold.
    if (inDialog(id)) return advanced_->getOption(id);
    if (const Ref<WrapCheckButton> b = box(id)) return b->isChecked() ? 1 : 0;
    if (id == kUsedBlocks) return usedBlocksButton_->isChecked() ? 1 : 0;
    if (id == kLimit) {
        u64 v = 0;
        // A limit past 32 bits does not parse either.
        return readNumber(limitField_, &v) && v <= 0xFFFFFFFFull ? static_cast<u32>(v) : 0;
    }
    return 0;
}

bool OptionsPage::isOptionEnabled(u32 id) const {
    if (inDialog(id)) return advanced_->isOptionEnabled(id);
    if (const Ref<WrapCheckButton> b = box(id)) return b->isEnabled();
    if (id == kUsedBlocks) return usedBlocksButton_->isEnabled();
    // Reached for 25, for the limit field 29 and for ids past the end, which have no enabled state
    // of their own here.
    return false;
}

// Ids 16, 24 and 28 change only the box; their number fields are left to followBoxes. Id 29 passes
// the range check but matches no branch, since its field follows box 28.
void OptionsPage::setOptionEnabled(u32 id, bool enabled) {
    if (id > kLastId) return;
    if (inDialog(id)) {
        advanced_->setOptionEnabled(id, enabled);
    } else if (const Ref<WrapCheckButton> b = box(id)) {
        enableBox(b, enabled);
    } else if (id == kUsedBlocks) {
        usedBlocksButton_->setEnabled(enabled);
        usedBlocksBox_->setEnabled(enabled);
    }
}

void OptionsPage::writeNumber(const Ref<InputFld>& field, u64 value) { field->setText(String::fromU64(value)); }

bool OptionsPage::readNumber(const Ref<InputFld>& field, u64* value) {
    u64 v = 0;
    // Parses into a local first, so that *value changes only on success.
    if (!parseU64(sv(field->text()), v, false)) return false;
    *value = v;
    return true;
}

void OptionsPage::setSourceWindow(u64 first, u64 last) {
    // The numbers are written as given: neither their order nor box 16 is checked.
    writeNumber(windowFields_[0], first);
    writeNumber(windowFields_[1], last);
}

// The two fields are read independently, so first can be updated while last keeps its old value.
// Callers should set both to usable defaults beforehand.
void OptionsPage::getSourceWindow(u64* first, u64* last) const {
    (void)readNumber(windowFields_[0], first);
    (void)readNumber(windowFields_[1], last);
}

void OptionsPage::setTargetWindow(u64 first, u64 last) {
    writeNumber(windowFields_[2], first);
    writeNumber(windowFields_[3], last);
}

// Works like getSourceWindow, on the target's pair of fields, and does not look at box 24.
void OptionsPage::getTargetWindow(u64* first, u64* last) const {
    (void)readNumber(windowFields_[2], first);
    (void)readNumber(windowFields_[3], last);
}

// Recomputes every dependent widget from the check marks, so it need not know which box changed
// and can be run any number of times.
void OptionsPage::followBoxes() {
    enableField(limitField_, limitBox_->isChecked());
    enableField(windowFields_[0], sourceWindowBox_->isChecked());
    enableField(windowFields_[1], sourceWindowBox_->isChecked());
    enableField(windowFields_[2], targetWindowBox_->isChecked());
    enableField(windowFields_[3], targetWindowBox_->isChecked());
    // The box leads and the picture follows. After a click on the picture, onEvent has already
    // copied the new state to the box, so this writes back the same value.
    usedBlocksButton_->setChecked(usedBlocksBox_->isChecked());
}

void OptionsPage::onEvent(const Ref<Event>& e) {
    // The source is compared as an Object pointer, so both sides refer to the same base of the
    // widget. Other button events fall through to the check-button test below.
    if (const Ref<ButtonEv> b = ButtonEv::cast(e); b && b->type() == 2 && e->source().get() == static_cast<Object*>(advancedButton_.get())) {
        // The owning frame is looked up at the time of the click, when the page is already placed
        // in a window.
        advanced_->show(Ref<Frame>(root_->frame()));
        return;
    }
    if (!CheckButtonEv::cast(e)) return;
    // The picture takes clicks and Select itself; its own change goes to its box first,
    // which the picture then follows like any other change of the box.
    if (e->source().get() == static_cast<Object*>(usedBlocksButton_.get()))
        usedBlocksBox_->setChecked(usedBlocksButton_->isChecked());
    // Must come after the copy above. If the picture has just gone from off to on while the box is
    // still off, running this first would switch the picture off again.
    followBoxes();
}
