/*
 * Draws a check control from one of three faces and turns mouse and key input into state changes.
 * Events and setChecked write to look_, and updateLook then rebuilds the picture and the text
 * labels from it. checked_ is the state reported to callers and look_.checked its copy for
 * drawing, so the two have to change together.
 */
#include "ui/widgets/ImageCheckButton.h"

#include "runtime/gui/Label.h"
#include "runtime/gui/Layout.h"
#include "runtime/gui/WidgetEv.h"
#include "runtime/gui/WidgetInput.h"
#include "ui/widgets/UiFonts.h"

namespace {
constexpr s32 kColumnGap = 6;  // between the picture and the text column
}

Ref<ImageCheckButton> ImageCheckButton::create(bool checked, Ref<Image> uncheckedImage, Ref<TextLines> uncheckedLines,
                                               Ref<Image> checkedImage, Ref<TextLines> checkedLines,
                                               Ref<Image> disabledImage, Ref<TextLines> disabledLines,
                                               bool interactive) {
    Ref<ImageCheckButton> b(new ImageCheckButton());
    b->checked_ = checked;
    b->look_.checked = checked;
    b->interactive_ = interactive;
    b->unchecked_ = {std::move(uncheckedImage), std::move(uncheckedLines)};
    b->checked_face_ = {std::move(checkedImage), std::move(checkedLines)};
    b->disabled_ = {std::move(disabledImage), std::move(disabledLines)};
    b->setFocusable(interactive);
    b->setLayout(HLayout::create(kColumnGap));
    b->picture_ = ImageField::create();
    b->picture_->setAlignment(3);
    b->column_ = Comp::create();
    b->column_->setLayout(VLayout::create());
    b->column_->setAlignment(3);
    // Neither child can take the focus, so it stays on the control, which handles the Select key.
    b->column_->setFocusable(false);
    b->picture_->setFocusable(false);
    b->add(b->picture_);
    b->add(b->column_);
    b->updateLook();
    return b;
}

void ImageCheckButton::setChecked(bool value) {
    if (value == checked_) return;
    checked_ = value;
    look_.checked = value;
    updateLook();
    // Sent after the state and the look have changed, so a listener that asks isChecked gets the
    // new value.
    Ref<Event> e = CheckButtonEv::create(value);
    e->setSource(Ref<Object>(this));
    listeners()->fire(e);
}

Ref<String> ImageCheckButton::text() const {
    Ref<Comp> first = column_->child(0);
    return first ? first->text() : nullptr;
}

void ImageCheckButton::updateLook() {
    // Disabled wins over checked here, and over focused in the colour below.
    const Face& face = !look_.enabled ? disabled_ : look_.checked ? checked_face_ : unchecked_;
    const u32 colour = !look_.enabled ? kDisabledText : look_.focused ? kFocusText : kText;
    picture_->setImage(face.image);
    // Faces may differ in their number of lines, so the labels are made anew. Labels fetched from
    // the column earlier are no longer shown.
    column_->removeAll();
    const size_t n = face.lines ? face.lines->size() : 0;
    for (size_t i = 0; i < n; ++i) {
        Ref<Label> l = Label::create((*face.lines)[i], i == 0 ? UiFonts::bold() : UiFonts::normal(), colour);
        l->setFocusable(false);
        column_->add(l);
    }
    invalidate();
    repaint();
}

void ImageCheckButton::handleEvent(const Ref<Event>& e) {
    // A passive control skips enable and focus events too, so its look follows setChecked alone.
    if (!interactive_) return;
    if (EnableEv::cast(e)) {
        look_.enabled = isEnabled();
        updateLook();
    } else if (Ref<ActiveEv> a = ActiveEv::cast(e)) {
        look_.active = a->active();
        updateLook();
    } else if (Ref<FocusEv> f = FocusEv::cast(e)) {
        look_.focused = f->gained();
        updateLook();
    } else if (MouseEv::cast(e)) {
        if (look_.enabled && WidgetInput::firstPress(*this, e)) setChecked(!checked_);
    } else if (Ref<KeyEv> k = WidgetInput::keyPress(e)) {
        if (look_.enabled && k->code() == kToggleKey) {
            k->consume();
            setChecked(!checked_);
        }
    }
}
