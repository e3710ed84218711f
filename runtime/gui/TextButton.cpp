/*
 * Adds a centred caption to Button's own drawing and sizes the button to fit it. create() and
 * setText() replace a null caption with an empty string, so painting can use caption_ unchecked;
 * the font may be null and is tested.
 */
#include "runtime/gui/TextButton.h"

namespace {
constexpr s32 kPadX = 8, kPadY = 3;
constexpr u32 kText = 0x000000, kTextDisabled = 0x909090;
}  // namespace

Ref<TextButton> TextButton::create(Ref<String> caption, Ref<WinFont> font) {
    Ref<TextButton> b(new TextButton);
    b->caption_ = caption ? std::move(caption) : String::create();
    b->font_ = font ? std::move(font) : WinFont::normal();
    return b;
}

void TextButton::setText(Ref<String> t) {
    caption_ = t ? std::move(t) : String::create();
    // The preferred width depends on the caption, so a repaint alone would not do.
    invalidate();
    repaint();
}

Dim TextButton::computePreferredSize() const {
    const s32 w = font_ ? static_cast<s32>(font_->textWidth(caption_)) : 0;
    const s32 h = font_ ? static_cast<s32>(font_->height()) : 0;
    // A caption of 40 by 12 gives 56 by 18.
    return {w + 2 * kPadX, h + 2 * kPadY};
}

void TextButton::paintComponent(Graphics& g) {
    // Drawn first, so that the caption lies on top.
    Button::paintComponent(g);
    if (!font_) return;
    const s32 w = bounds().w, h = bounds().h;
    const s32 tw = static_cast<s32>(font_->textWidth(caption_));
    g.drawText(*font_, caption_->view(), (w - tw) / 2, (h - static_cast<s32>(font_->height())) / 2,
               isEnabled() ? kText : kTextDisabled);
}
