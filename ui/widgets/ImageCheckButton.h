#pragma once
// A check control drawn as a picture with a column of text lines beside it, one
// picture and one set of lines each for the unchecked, the checked and the disabled
// state. It is a check button (CheckButtonInt) and a component: pages use it wherever
// a check box is expected. The first line is bold, the others normal; the lines are
// black, white while the control has the focus, and 0x5080B0 while it is disabled.
//
// An interactive control toggles on a press of the first mouse button (taking the
// focus) and on the Select key; a disabled one ignores both.
#include "runtime/core/Containers.h"
#include "runtime/gui/CheckButton.h"
#include "runtime/gui/ImageField.h"

using TextLines = TVector<Ref<String>>;

class ImageCheckButton : public Comp, public CheckButtonInt {
public:
    static constexpr u32 kText = 0x000000, kFocusText = 0xFFFFFF, kDisabledText = 0x5080B0;
    static constexpr u32 kToggleKey = 0x47;  // Select

    // Null line lists count as empty ones.
    static Ref<ImageCheckButton> create(bool checked, Ref<Image> uncheckedImage, Ref<TextLines> uncheckedLines,
                                        Ref<Image> checkedImage, Ref<TextLines> checkedLines,
                                        Ref<Image> disabledImage, Ref<TextLines> disabledLines, bool interactive);

    const Ref<ListenerList>& checkListeners() const override { return listeners(); }
    // A change updates the look and sends CheckButtonEv (0 checked, 1 unchecked), the
    // control as its source; setting the state it has sends nothing.
    void setChecked(bool value) override;
    bool isChecked() const override { return checked_; }

    // The picture and the lines now shown (for tests and the gallery).
    const Ref<ImageField>& picture() const noexcept { return picture_; }
    const Ref<Comp>& textColumn() const noexcept { return column_; }
    // The first line now shown.
    Ref<String> text() const override;

protected:
    void handleEvent(const Ref<Event>& e) override;

private:
    struct Look {
        bool focused = false, active = false, enabled = true, checked = false;
    };
    struct Face {
        Ref<Image> image;
        Ref<TextLines> lines;
    };
    ImageCheckButton() = default;
    void updateLook();

    bool checked_ = false;
    bool interactive_ = false;
    Look look_;
    Face unchecked_, checked_face_, disabled_;
    Ref<ImageField> picture_;
    Ref<Comp> column_;
};
