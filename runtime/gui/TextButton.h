#pragma once
// A push button with a caption. Pressing the first mouse button over it, or the
// Select or Enter key while it has the focus, sends ButtonEv 0 (pressed); releasing
// sends 1 (released) and, for a release over the button, 2 (clicked). A disabled
// button ignores its input.
#include "runtime/gui/Button.h"
#include "runtime/gui/Label.h"

class QRT_API TextButton : public Button {
public:
    static Ref<TextButton> create(Ref<String> caption, Ref<WinFont> font = nullptr);
    Ref<String> text() const override { return caption_; }
    void setText(Ref<String> t);

protected:
    TextButton() = default;
    void paintComponent(Graphics& g) override;
    Dim computePreferredSize() const override;

private:
    Ref<String> caption_;
    Ref<WinFont> font_;
};
