#pragma once
// A push button around any content (a label, an image, a row of both), and
// ImageButton, a button drawn as pictures of its states.
//
// Pressing the first mouse button over a button, or Select or Enter while it has the
// focus, sends ButtonEv 0 (pressed); releasing sends 1 (released) and, for a release
// over the button, 2 (clicked). A disabled button ignores its input.
#include <vector>

#include "runtime/gui/Comp.h"

class QRT_API Button : public Comp {
public:
    static constexpr u32 kFace = 0xE8E8E8, kFacePressed = 0xB8B8B8, kEdge = 0x404040, kFocusEdge = 0x2A5A9A;
    // The content lies in the button, centred, with a few pixels around it.
    static Ref<Button> create(const Ref<Comp>& content);
    bool isPressed() const noexcept { return pressed_; }
    bool isHover() const noexcept { return hover_; }
    Ref<String> text() const override;

protected:
    Button() = default;
    void paintComponent(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;
    // The look changed (pressed, hover, focus, enabled).
    virtual void stateChanged() { repaint(); }

private:
    void send(u32 kind);
    bool pressed_ = false, hover_ = false;
};

// A button shown as one of up to eight pictures, chosen by its state bits: 1 pressed,
// 2 under the mouse, 4 focused. The mask keeps only the bits that the pictures tell
// apart (7 all three); a missing picture falls back to the normal one (index 0). A
// disabled button shows the normal picture.
class QRT_API ImageButton : public Button {
public:
    enum State : u32 { Pressed = 1, Hover = 2, Focused = 4 };
    static Ref<ImageButton> create(std::vector<Ref<Image>> images, u32 mask);
    // The index of the picture shown now.
    u32 stateIndex() const;

protected:
    void paintComponent(Graphics& g) override;
    Dim computePreferredSize() const override;

private:
    ImageButton() = default;
    const Ref<Image>& pictureFor(u32 index) const;
    std::vector<Ref<Image>> images_;
    u32 mask_ = 0;
};
