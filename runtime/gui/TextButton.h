#pragma once
// A push button with a caption. Pressing the first mouse button over it, or the
// Select or Enter key while it has the focus, sends ButtonEv 0 (pressed); releasing
// sends 1 (released) and, for a release over the button, 2 (clicked). A disabled
// button ignores its input.
#include "runtime/gui/Label.h"

class QRT_API TextButton : public Comp {
public:
    static Ref<TextButton> create(Ref<String> caption, Ref<WinFont> font = nullptr);
    Ref<String> text() const override { return caption_; }
    void setText(Ref<String> t);
    bool isPressed() const noexcept { return pressed_; }

protected:
    TextButton() = default;
    void paintComponent(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;
    Dim computePreferredSize() const override;

private:
    void send(u32 kind);
    Ref<String> caption_;
    Ref<WinFont> font_;
    bool pressed_ = false;
};
