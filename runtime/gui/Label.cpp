/*
 * Measures and draws one line of text. Text and font changes call invalidate as well as repaint,
 * because the preferred size is computed from both.
 */
#include "runtime/gui/Label.h"


Ref<Label> Label::create(Ref<String> text, Ref<WinFont> font, u32 colour) {
    Ref<Label> l(new Label);
    // A null text becomes an empty string, here and in setText, so painting can call view() on it.
    l->text_ = text ? std::move(text) : String::create();
    l->font_ = font ? std::move(font) : WinFont::normal();
    l->colour_ = colour;
    l->setFocusable(false);
    return l;
}

void Label::setText(Ref<String> t) {
    text_ = t ? std::move(t) : String::create();
    invalidate();
    repaint();
}

void Label::setFont(Ref<WinFont> f) {
    font_ = std::move(f);
    invalidate();
    repaint();
}

Dim Label::computePreferredSize() const {
    const s32 h = font_ ? static_cast<s32>(font_->height()) : 0;
    const s32 w = font_ ? static_cast<s32>(font_->textWidth(text_)) : 0;
    return {w + insets().horizontal(), h + insets().vertical()};
}

void Label::paintComponent(Graphics& g) {
    if (!font_) return;
    const s32 room = bounds().w - insets().horizontal();
    const s32 tw = static_cast<s32>(font_->textWidth(text_));
    s32 x = insets().left;
    // With 100 pixels of room and text 60 wide, right alignment adds 40 and centring 20. Text
    // wider than the room makes the offset negative.
    if (textAlign_ == 2) x += room - tw;
    else if (textAlign_ == 3) x += (room - tw) / 2;
    g.drawText(*font_, text_->view(), x, insets().top, colour_);
}
