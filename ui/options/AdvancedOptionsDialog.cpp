/*
 * Keeps one check box per advanced copy option and shows them in a window that is built on the
 * first show. create makes the boxes and the three columns at once, so options can be set and read
 * before the window exists; show then puts the finished content into the window, and close only
 * hides it. The option methods look their box up by id through box, whose null result makes ids
 * without a check box harmless. Events of the window and of the content arrive through events_ and
 * end in close.
 */
#include "ui/options/AdvancedOptionsDialog.h"

#include "app/Resources.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Filler.h"
#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "ui/widgets/UiFonts.h"
#include "ui/widgets/WeakListener.h"

namespace {

// The text of each option the dialog holds; 0 for the ids it does not hold.
constexpr std::array<u32, 24> kTexts = {
    TXT_OPTION_FAST_MODE, TXT_OPTION_RESCUE_MODE, 0, 0, TXT_OPTION_BLOCK_SIZE, TXT_OPTION_SEPARATE_DRIVES,
    TXT_OPTION_ANIMATION, TXT_OPTION_SHADOW_COPY, TXT_OPTION_SHADOW_FIRST,
    // Source drive 9 to 15.
    TXT_DEVICE_INTERRUPTS, TXT_DEVICE_DMA, TXT_DEVICE_LOOKAHEAD, TXT_DEVICE_WRITE_CACHE, TXT_DEVICE_MULTIPLE,
    TXT_DEVICE_SINGLE_PIO, TXT_DEVICE_PAUSE, 0,
    // Target drives 17 to 23.
    TXT_DEVICE_INTERRUPTS, TXT_DEVICE_DMA, TXT_DEVICE_LOOKAHEAD, TXT_DEVICE_WRITE_CACHE, TXT_DEVICE_MULTIPLE,
    TXT_DEVICE_SINGLE_PIO, TXT_DEVICE_PAUSE};

// Ids whose check box is created unchecked.
bool createdUnchecked(u32 id) { return id == 0 || id == 1 || id == 8 || id == 15 || id == 23; }

}  // namespace

Ref<AdvancedOptionsDialog> AdvancedOptionsDialog::create(bool hosted) {
    Ref<AdvancedOptionsDialog> d(new AdvancedOptionsDialog());
    d->buildUi(hosted);
    return d;
}

AdvancedOptionsDialog::~AdvancedOptionsDialog() {
    // The window exists only if show was called at least once.
    if (window_) window_->dispose();
}

void AdvancedOptionsDialog::buildUi(bool hosted) {
    events_ = WeakListener<AdvancedOptionsDialog>::create(this);
    for (u32 id = 0; id < kIds; ++id) {
        // Ids 2, 3 and 16 have no text, so their entries in boxes_ stay null.
        if (kTexts[id] == 0) continue;
        // Created checked; ids 0 and 1 are cleared at once, the others kept until the
        // application presets them.
        const Ref<WrapCheckButton> b = WrapCheckButton::create(uiText(static_cast<TextId>(kTexts[id])),
                                                               UiFonts::normal(), kWrapWidth, kText, !createdUnchecked(id));
        b->setAlignment(1);
        boxes_[id] = b;
    }
    content_ = Comp::create();
    content_->setLayout(VLayout::create());
    content_->add(Filler::create(1, 4));
    const Ref<Comp> row = Comp::create();
    const Ref<HLayout> columns = HLayout::create();
    columns->setting(1, kColumnGap);
    row->setLayout(columns);
    // Options 7 and 8 have their boxes either way, so setOption and getOption work on them even
    // when no column shows them.
    if (hosted) row->add(column(TXT_OPTIONS_GENERAL, {0, 1, 4, 5, 6, 7, 8}));
    else row->add(column(TXT_OPTIONS_GENERAL, {0, 1, 4, 5, 6}));
    row->add(column(TXT_SOURCE, {9, 10, 11, 12, 13, 14, 15}));
    // A target id is the source id of the same setting plus 8: DMA is 10 for the source and 18 for
    // the target.
    row->add(column(TXT_TARGET, {17, 18, 19, 20, 21, 22, 23}));
    content_->add(row);
}

Ref<Comp> AdvancedOptionsDialog::column(u32 heading, std::initializer_list<u32> ids) {
    const Ref<Comp> c = Comp::create();
    c->setLayout(VLayout::create(2));
    c->setAlignment(1);
    const Ref<Label> title = Label::create(uiText(static_cast<TextId>(heading)), UiFonts::bold(), kText);
    title->setAlignment(1);
    c->add(title);
    // The boxes must exist by now, so the loop over kTexts in buildUi runs first, and the id lists
    // name only ids that have a text there.
    for (u32 id : ids) c->add(boxes_[id]);
    return c;
}

Ref<WrapCheckButton> AdvancedOptionsDialog::box(u32 id) const { return id < kIds ? boxes_[id] : nullptr; }

void AdvancedOptionsDialog::show(const Ref<Frame>& parent) {
    if (!window_) {
        // parent counts only on the first call; later calls reuse the window made then.
        window_ = Dialog::create(parent, uiText(TXT_ADVANCED_OPTIONS), kWindowStyle);
        const Ref<Container> holder = Container::create(0, kBackground);
        holder->setBackground(kBackground);
        holder->setInsets(kInsets);
        holder->setLayout(VLayout::create());
        holder->add(content_);
        window_->setContent(holder);
        // Dialog events, keys that reach the window and its close notification all
        // come to the window's listeners.
        window_->addListener(events_);
        content_->addListener(events_);
        window_->sizeToPreferred();
    }
    window_->show();
    window_->toFront();
}

void AdvancedOptionsDialog::close() {
    if (window_ && window_->isShown()) window_->hide();
}

void AdvancedOptionsDialog::setOption(u32 id, u32 value) {
    if (const Ref<WrapCheckButton> b = box(id)) b->setChecked(value != 0);
}

u32 AdvancedOptionsDialog::getOption(u32 id) const {
    const Ref<WrapCheckButton> b = box(id);
    // Reads the check mark alone, so a disabled box still reports its state. Any value but 0 comes
    // back as 1: after setOption(9, 5), getOption(9) gives 1.
    return b && b->isChecked() ? 1 : 0;
}

bool AdvancedOptionsDialog::isOptionEnabled(u32 id) const {
    const Ref<WrapCheckButton> b = box(id);
    return b && b->isEnabled();
}

void AdvancedOptionsDialog::setOptionEnabled(u32 id, bool enabled) {
    if (const Ref<WrapCheckButton> b = box(id)) {
        b->setEnabled(enabled);
        // The text colour is set along with the state, so both have to change together here.
        b->setColour(enabled ? kText : kDisabledText);
    }
}

void AdvancedOptionsDialog::onEvent(const Ref<Event>& e) {
    if (DialogEv::cast(e) || CloseEv::cast(e)) {
        close();
        return;
    }
    // Only Escape is consumed; other keys pass on untouched.
    if (const Ref<KeyEv> k = KeyEv::cast(e); k && k->type() == 0 && k->code() == KeyCode::Escape) {
        k->consume();
        close();
    }
}
