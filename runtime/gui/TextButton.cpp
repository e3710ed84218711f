#include "runtime/gui/TextButton.h"

#include "runtime/gui/Keyboard.h"

namespace {
constexpr s32 kPadX = 8, kPadY = 3;
constexpr u32 kFace = 0xE8E8E8, kFacePressed = 0xB8B8B8, kEdge = 0x404040, kFocusEdge = 0x2A5A9A;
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
    invalidate();
    repaint();
}

Dim TextButton::computePreferredSize() const {
    const s32 w = font_ ? static_cast<s32>(font_->textWidth(caption_)) : 0;
    const s32 h = font_ ? static_cast<s32>(font_->height()) : 0;
    return {w + 2 * kPadX, h + 2 * kPadY};
}

void TextButton::paintComponent(Graphics& g) {
    const s32 w = bounds().w, h = bounds().h;
    g.fillRoundRect(0, 0, w, h, 3, pressed_ ? kFacePressed : kFace);
    g.drawRoundRect(0, 0, w, h, 3, hasFocus() ? kFocusEdge : kEdge);
    if (!font_) return;
    const s32 tw = static_cast<s32>(font_->textWidth(caption_));
    g.drawText(*font_, caption_->view(), (w - tw) / 2, (h - static_cast<s32>(font_->height())) / 2,
               isEnabled() ? kText : kTextDisabled);
}

void TextButton::send(u32 kind) {
    Ref<ButtonEv> e = ButtonEv::create(kind);
    e->setSource(Ref<Object>(this));
    listeners()->fire(e);
}

void TextButton::handleEvent(const Ref<Event>& e) {
    if (!isEnabled()) return;
    if (Ref<MouseEv> m = MouseEv::cast(e)) {
        if (m->button() != 0 || m->source().get() != static_cast<Object*>(this)) return;
        if (m->type() == MouseEv::Press) {
            requestFocus();
            pressed_ = true;
            repaint();
            send(ButtonEv::Pressed);
            m->consume();
        } else if (m->type() == MouseEv::Release && pressed_) {
            pressed_ = false;
            repaint();
            send(ButtonEv::Released);
            if (Rect{0, 0, bounds().w, bounds().h}.contains(m->pos())) send(ButtonEv::Clicked);
            m->consume();
        }
    } else if (Ref<KeyEv> k = KeyEv::cast(e)) {
        if (k->type() != KeyEv::Pressed || (k->code() != KeyCode::Select && k->code() != KeyCode::Enter)) return;
        send(ButtonEv::Pressed);
        send(ButtonEv::Released);
        send(ButtonEv::Clicked);
        k->consume();
    }
}
