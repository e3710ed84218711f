/*
 * Turns mouse and key input into ButtonEv notifications and paints a button from its pressed,
 * hover, focus and enabled state. Comp::deliverHere calls handleEvent before the button's
 * listeners; handleEvent updates the flags, calls stateChanged for the new look and fires the
 * notifications through send. The picture variant inherits all of that and folds the same state
 * into an index into its image list at each paint.
 */
#include "runtime/gui/Button.h"

#include "runtime/gui/Keyboard.h"
#include "runtime/gui/Layout.h"

Ref<Button> Button::create(const Ref<Comp>& content) {
    Ref<Button> b(new Button);
    Ref<HLayout> l = HLayout::create();
    l->setMainAlign(3);
    b->setLayout(l);
    b->setInsets({6, 3, 6, 3});
    if (content) {
        content->setAlignment(3);
        b->add(content);
    }
    return b;
}

Ref<String> Button::text() const {
    // A child without text is skipped, so the first non-null answer in child order wins.
    for (size_t i = 0; i < childCount(); ++i)
        if (Ref<String> t = child(i)->text()) return t;
    return nullptr;
}

void Button::paintComponent(Graphics& g) {
    const s32 w = bounds().w, h = bounds().h;
    g.fillRoundRect(0, 0, w, h, 3, pressed_ ? kFacePressed : kFace);
    g.drawRoundRect(0, 0, w, h, 3, hasFocus() ? kFocusEdge : kEdge);
}

void Button::send(u32 kind) {
    Ref<ButtonEv> e = ButtonEv::create(kind);
    e->setSource(Ref<Object>(this));
    listeners()->fire(e);
}

void Button::handleEvent(const Ref<Event>& e) {
    if (FocusEv::cast(e) || EnableEv::cast(e)) {
        stateChanged();
        return;
    }
    // Tested only after the focus and enable events above, so a button that has just been disabled
    // still updates its look.
    if (!isEnabled()) return;
    if (Ref<MouseEv> m = MouseEv::cast(e)) {
        if (m->type() == MouseEv::Enter || m->type() == MouseEv::Exit) {
            // An enter or exit whose source is another component, such as the content, leaves
            // hover_ alone.
            if (m->source().get() != static_cast<Object*>(this)) return;
            hover_ = m->type() == MouseEv::Enter;
            stateChanged();
        } else if (m->button() != 0) {
            return;
        } else if (m->type() == MouseEv::Press) {
            requestFocus();
            pressed_ = true;
            stateChanged();
            send(ButtonEv::Pressed);
            m->consume();
        } else if (m->type() == MouseEv::Release && pressed_) {
            pressed_ = false;
            stateChanged();
            send(ButtonEv::Released);
            // The position is relative to the button, so a release at x = -5 sends Released but no
            // Clicked. The pressed_ test above drops a release that had no press here.
            if (Rect{0, 0, bounds().w, bounds().h}.contains(m->pos())) send(ButtonEv::Clicked);
            m->consume();
        }
    } else if (Ref<KeyEv> k = KeyEv::cast(e)) {
        if (k->type() != KeyEv::Pressed || (k->code() != KeyCode::Select && k->code() != KeyCode::Enter)) return;
        k->consume();
        send(ButtonEv::Pressed);
        send(ButtonEv::Released);
        send(ButtonEv::Clicked);
    }
}

Ref<ImageButton> ImageButton::create(std::vector<Ref<Image>> images, u32 mask) {
    Ref<ImageButton> b(new ImageButton);
    b->images_ = std::move(images);
    b->mask_ = mask & 7;
    return b;
}

u32 ImageButton::stateIndex() const {
    if (!isEnabled()) return 0;
    u32 s = 0;
    if (isPressed()) s |= Pressed;
    if (isHover()) s |= Hover;
    if (hasFocus()) s |= Focused;
    // With mask 3, a pressed and focused button gives 5 & 3 = 1, the plain pressed picture.
    return s & mask_;
}

const Ref<Image>& ImageButton::pictureFor(u32 index) const {
    // Static because the method returns a reference, which must outlive the call.
    static const Ref<Image> none;
    if (index < images_.size() && images_[index]) return images_[index];
    return images_.empty() ? none : images_[0];
}

Dim ImageButton::computePreferredSize() const {
    // Measures picture 0 whatever the state, so the preferred size does not change as the button
    // is pressed or hovered.
    const Ref<Image>& img = pictureFor(0);
    return img ? img->size() : Dim{16, 16};
}

void ImageButton::paintComponent(Graphics& g) {
    if (const Ref<Image>& img = pictureFor(stateIndex()))
        g.drawImage(*img, (bounds().w - img->width()) / 2, (bounds().h - img->height()) / 2);
}
