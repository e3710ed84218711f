/*
 * Draws a label with an underline and turns mouse and key input into an ActionEv for its
 * listeners. A press arms the link and a later release disarms it; that path and the key path both
 * end in fire.
 */
#include "runtime/gui/Link.h"

#include "runtime/gui/Keyboard.h"

Ref<Link> Link::create(Ref<String> text, Ref<String> cmd, Ref<WinFont> font) {
    Ref<Link> l(new Link);
    l->setText(std::move(text));
    // The default is chosen here because setFont stores a null font as it is.
    l->setFont(font ? std::move(font) : WinFont::normal());
    l->setColour(kColour);
    l->cmd_ = cmd ? std::move(cmd) : String::create();
    l->setFocusable(true);
    return l;
}

void Link::paintComponent(Graphics& g) {
    Label::paintComponent(g);
    if (!font()) return;
    const s32 w = static_cast<s32>(font()->textWidth(text()));
    const s32 y = insets().top + static_cast<s32>(font()->ascent()) + 1;
    // Uses the current colour, so the underline follows the hover change made in handleEvent.
    g.fillRect(insets().left, y, w, 1, colour());
    if (hasFocus()) g.drawRect(0, 0, bounds().w, bounds().h, kHoverColour);
}

void Link::fire() {
    Ref<ActionEv> e = ActionEv::create(cmd_);
    e->setSource(Ref<Object>(this));
    listeners()->fire(e);
}

void Link::handleEvent(const Ref<Event>& e) {
    if (!isEnabled()) return;
    if (Ref<MouseEv> m = MouseEv::cast(e)) {
        if (m->source().get() != static_cast<Object*>(this)) return;
        if (m->type() == MouseEv::Enter || m->type() == MouseEv::Exit) {
            hover_ = m->type() == MouseEv::Enter;
            setColour(hover_ ? kHoverColour : kColour);
        } else if (m->type() == MouseEv::Press && m->button() == 0) {
            armed_ = true;
            requestFocus();
            m->consume();
        } else if (m->type() == MouseEv::Release && armed_) {
            // Disarmed before the position test, so a release outside the link cancels the click
            // and a second release does nothing.
            armed_ = false;
            m->consume();
            if (Rect{0, 0, bounds().w, bounds().h}.contains(m->pos())) fire();
        }
    } else if (Ref<KeyEv> k = KeyEv::cast(e)) {
        if (k->type() == KeyEv::Pressed && (k->code() == KeyCode::Enter || k->code() == KeyCode::Select)) {
            k->consume();
            fire();
        }
    } else if (FocusEv::cast(e)) {
        // The focus frame is drawn in paintComponent, so a focus change needs a repaint to show or
        // remove it.
        repaint();
    }
}
