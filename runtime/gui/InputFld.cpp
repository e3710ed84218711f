/*
 * Edits and paints one line of text. Keys and mouse presses arrive in handleEvent(); typing,
 * deleting and setText() all go through replaceText(), which updates text, caret and scroll offset
 * before it tells the listeners. Caret moves without a change of text go through setCaret() and
 * send no event.
 */
#include "runtime/gui/InputFld.h"

#include <string>

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/WidgetInput.h"

namespace {
constexpr s32 kPadX = 3, kPadY = 2;
}

Ref<InputFld> InputFld::create(s32 width, u32 maxChars, Ref<WinFont> font) {
    Ref<InputFld> f(new InputFld);
    f->width_ = width;
    f->maxChars_ = maxChars;
    f->font_ = font ? std::move(font) : WinFont::normal();
    return f;
}

Dim InputFld::computePreferredSize() const {
    // The last 2 are the frame's top and bottom lines: a font 16 high gives 16 + 4 + 2 = 22.
    return {width_, (font_ ? static_cast<s32>(font_->height()) : 0) + 2 * kPadY + 2};
}

void InputFld::replaceText(std::string t, size_t caret) {
    // Compared before text_ is replaced; setting the same text still moves the caret but sends no
    // event.
    const bool differs = t != text_->view();
    text_ = str(t);
    caret_ = std::min(caret, t.size());
    keepCaretInSight();
    repaint();
    if (!differs) return;
    Ref<InputFldEv> e = InputFldEv::create();
    e->setSource(Ref<Object>(this));
    listeners()->fire(e);
}

void InputFld::setText(Ref<String> text) {
    std::string t(text ? text->view() : std::string_view());
    // Text set by the program is cut to the maximum but does not pass the filter.
    if (maxChars_ && t.size() > maxChars_) t.resize(maxChars_);
    const size_t end = t.size();
    replaceText(std::move(t), end);
}

void InputFld::setCaret(size_t pos) {
    caret_ = std::min(pos, text_->length());
    keepCaretInSight();
    repaint();
}

bool InputFld::typeChar(u8 ch) {
    // A filter replaces the default range check entirely, and may insert another character than
    // the one typed.
    const u8 put = filter_ ? filter_->accept(ch) : (ch >= 0x20 && ch != 0x7F ? ch : 0);
    if (put == 0 || (maxChars_ && text_->length() >= maxChars_)) return false;
    std::string t(text_->view());
    t.insert(caret_, 1, static_cast<char>(put));
    replaceText(std::move(t), caret_ + 1);
    return true;
}

// True means the key belongs to the field, even when nothing changes, as with Backspace at the
// start.
bool InputFld::editKey(u32 code) {
    std::string t(text_->view());
    switch (code) {
        // caret_ is unsigned: 0 - 1 would wrap and setCaret() would clamp it to the end of the
        // text.
        case KeyCode::Left: setCaret(caret_ > 0 ? caret_ - 1 : 0); return true;
        case KeyCode::Right: setCaret(caret_ + 1); return true;
        case KeyCode::Home: setCaret(0); return true;
        case KeyCode::End: setCaret(t.size()); return true;
        case KeyCode::Backspace:
            if (caret_ > 0) {
                t.erase(caret_ - 1, 1);
                replaceText(std::move(t), caret_ - 1);
            }
            return true;
        case KeyCode::Delete:
            if (caret_ < t.size()) {
                t.erase(caret_, 1);
                replaceText(std::move(t), caret_);
            }
            return true;
        default: return false;
    }
}

s32 InputFld::textX(size_t pos) const {
    return font_ ? static_cast<s32>(font_->textWidth(text_->view().substr(0, pos))) : 0;
}

void InputFld::keepCaretInSight() {
    // Width left for text inside padding and frame: a field of 100 leaves 100 - 6 - 2 = 92. A
    // caret at 120 then scrolls by 28.
    const s32 room = std::max(1, width_ - 2 * kPadX - 2);
    const s32 x = textX(caret_);
    if (x - scroll_ > room) scroll_ = x - room;
    if (x < scroll_) scroll_ = x;
}

void InputFld::paintComponent(Graphics& g) {
    const s32 w = bounds().w, h = bounds().h;
    const bool on = isEnabled();
    g.fillRect(0, 0, w, h, on ? box_rgb_ : disBox_);
    g.drawRect(0, 0, w, h, on && hasFocus() ? kFocusFrame : kFrame);
    if (!font_) return;
    // Narrows the clip to the inside of the frame, so scrolled text cannot paint over it.
    g.push(0, 0, {1, 1, w - 2, h - 2});
    const s32 x0 = 1 + kPadX - scroll_, y0 = (h - static_cast<s32>(font_->height())) / 2;
    g.drawText(*font_, text_->view(), x0, y0, on ? text_rgb_ : disText_);
    if (on && hasFocus()) g.fillRect(x0 + textX(caret_), y0, 1, static_cast<s32>(font_->height()), text_rgb_);
    g.pop();
}

void InputFld::handleEvent(const Ref<Event>& e) {
    if (WidgetInput::lookEvent(*this, e) || !isEnabled()) return;
    if (Ref<MouseEv> m = WidgetInput::firstPress(*this, e)) {
        // Undoes the offset used in painting to get a position within the text.
        const s32 x = m->x() - 1 - kPadX + scroll_;
        // Passes each character whose middle lies left of the pointer. With characters 8 wide and
        // x = 13, the middles 4 and 12 are passed and 20 is not, so the caret lands at 2.
        size_t pos = 0;
        while (pos < text_->length() && (textX(pos) + textX(pos + 1)) / 2 < x) ++pos;
        setCaret(pos);
        return;
    }
    Ref<KeyEv> k = WidgetInput::keyPress(e);
    if (!k) return;
    // Editing keys are tried first, so they never reach typeChar() as characters.
    if (editKey(k->code())) {
        k->consume();
        return;
    }
    // Keys with a meaning of their own elsewhere (Enter, Escape, Tab) pass on.
    if (k->ch() >= 0x20 && k->code() != KeyCode::Enter && k->code() != KeyCode::Tab && k->code() != KeyCode::Escape) {
        typeChar(k->ch());
        k->consume();
    }
}
