/*
 * Draws a square or round mark in front of content and changes its state on a press or the Select
 * key. The shared base does layout, painting and input, and asks its subclasses through marked,
 * round and activated. A check button flips its own flag, while a radio button goes through its
 * group, which switches the other buttons off first. Both store the new state before firing the
 * event, so a listener reads the new value.
 */
#include "runtime/gui/CheckButton.h"

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"
#include "runtime/gui/WidgetInput.h"

MarkButton::MarkButton() {
    setLayout(HLayout::create());
    // The mark is painted inside the left inset, 11 + 5 = 16 pixels wide, which keeps it clear of
    // the content.
    setInsets({kMark + kGap, 0, 0, 0});
}

void MarkButton::setContent(const Ref<Comp>& content) {
    if (!content) return;
    content->setAlignment(3);
    add(content);
}

Dim MarkButton::computePreferredSize() const {
    Dim d = layout()->preferredSize(*this);
    // At least 13 high, which leaves one pixel above and below the mark: (13 - 11) / 2 = 1 in
    // paintComponent.
    return {d.w, std::max(d.h, kMark + 2)};
}

void MarkButton::paintComponent(Graphics& g) {
    const s32 y = (bounds().h - kMark) / 2;
    const u32 edge = !isEnabled() ? kDisabledEdge : hasFocus() ? kFocusEdge : kMarkEdge;
    const s32 r = round() ? kMark / 2 : 2;
    g.fillRoundRect(0, y, kMark, kMark, r, kMarkFace);
    g.drawRoundRect(0, y, kMark, kMark, r, edge);
    if (!marked()) return;
    const u32 ink = isEnabled() ? kTick : kDisabledEdge;
    if (round()) {
        // The dot is 11 - 6 = 5 pixels across, with 3 pixels of the mark left on each side.
        g.fillRoundRect(3, y + 3, kMark - 6, kMark - 6, 2, ink);
        return;
    }
    // A tick: a short stroke down to the right and a long one up to the right, two
    // pixels thick.
    for (s32 t = 0; t < 2; ++t) {
        g.drawLine(2, y + 5 + t, 4, y + 7 + t, ink);
        g.drawLine(4, y + 7 + t, 8, y + 3 + t, ink);
    }
}

void MarkButton::handleEvent(const Ref<Event>& e) {
    // lookEvent comes first in the test, so it also sees the events of a disabled button.
    if (WidgetInput::lookEvent(*this, e) || !isEnabled()) return;
    if (WidgetInput::firstPress(*this, e)) {
        activated();
    } else if (Ref<KeyEv> k = WidgetInput::keyPress(e); k && k->code() == KeyCode::Select) {
        k->consume();
        activated();
    }
}

void CheckButton::init(const Ref<Comp>& content, bool checked) {
    content_ = content;
    // Set directly and not through setChecked, so a button created checked sends no event.
    checked_ = checked;
    setContent(content);
}

Ref<CheckButton> CheckButton::create(const Ref<Comp>& content, bool checked) {
    Ref<CheckButton> b(new CheckButton);
    b->init(content, checked);
    return b;
}

void CheckButton::setChecked(bool value) {
    // Two controls that mirror each other through listeners stop here instead of calling each
    // other forever.
    if (value == checked_) return;
    checked_ = value;
    repaint();
    Ref<CheckButtonEv> e = CheckButtonEv::create(value);
    e->setSource(Ref<Object>(static_cast<Comp*>(this)));
    listeners()->fire(e);
}

Ref<TextCheckButton> TextCheckButton::create(Ref<String> text, Ref<WinFont> font, bool checked) {
    Ref<TextCheckButton> b(new TextCheckButton);
    b->label_ = Label::create(std::move(text), std::move(font));
    b->init(b->label_, checked);
    return b;
}

Ref<RadioGroup> RadioGroup::create() { return Ref<RadioGroup>(new RadioGroup); }

void RadioGroup::add(const Ref<TextRadioButton>& b) {
    if (!b) return;
    // Weak because the button holds its group strongly; two strong references would keep both
    // alive for good.
    buttons_.push_back(WeakRef<TextRadioButton>(b));
    b->group_ = Ref<RadioGroup>(this);
    // A button that is already selected when it joins wins over the group's current selection.
    if (b->isSelected()) selectedNow(b.get());
}

Ref<TextRadioButton> RadioGroup::button(size_t i) const {
    // A button that is gone keeps its slot and answers null, so the indices of the others do not
    // shift and size() still counts it.
    return i < buttons_.size() ? buttons_[i].lock() : nullptr;
}

Ref<TextRadioButton> RadioGroup::selected() const {
    const s32 i = selectedIndex();
    return i < 0 ? nullptr : button(static_cast<size_t>(i));
}

s32 RadioGroup::selectedIndex() const {
    for (size_t i = 0; i < buttons_.size(); ++i)
        if (Ref<TextRadioButton> b = buttons_[i].lock(); b && b->isSelected()) return static_cast<s32>(i);
    return -1;
}

void RadioGroup::selectedNow(TextRadioButton* chosen) {
    for (const auto& w : buttons_)
        if (Ref<TextRadioButton> b = w.lock(); b && b.get() != chosen) b->changeTo(false);
}

Ref<TextRadioButton> TextRadioButton::create(Ref<String> text, const Ref<RadioGroup>& group, Ref<WinFont> font) {
    Ref<TextRadioButton> b(new TextRadioButton);
    b->label_ = Label::create(std::move(text), std::move(font));
    b->setContent(b->label_);
    if (group) group->add(b);
    return b;
}

void TextRadioButton::setSelected(bool value) {
    if (value == selected_) return;
    // The others go first, so that a listener of the newly selected button already
    // finds it the only one selected.
    if (value && group_) group_->selectedNow(this);
    changeTo(value);
}

void TextRadioButton::changeTo(bool value) {
    // Keeps selectedNow quiet for buttons that were already off: only the one that really changes
    // fires.
    if (value == selected_) return;
    selected_ = value;
    repaint();
    Ref<RadioButtonEv> e = RadioButtonEv::create(value);
    e->setSource(Ref<Object>(this));
    listeners()->fire(e);
}
