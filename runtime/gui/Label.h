#pragma once
// A line of text in a font and colour: the simplest text widget, also the text lines
// of standard dialogs.
#include "runtime/gui/Comp.h"

class QRT_API Label : public Comp {
public:
    // A null font uses the toolkit's default text font.
    static Ref<Label> create(Ref<String> text, Ref<WinFont> font = nullptr, u32 colour = 0);
    void setText(Ref<String> t);
    Ref<String> text() const override { return text_; }
    void setFont(Ref<WinFont> f);
    const Ref<WinFont>& font() const noexcept { return font_; }
    void setColour(u32 rgb) { colour_ = rgb; repaint(); }
    u32 colour() const noexcept { return colour_; }
    // Placement of the text inside the label's width: 1 left (default), 2 right,
    // 3 centred.
    void setTextAlign(u32 a) { textAlign_ = a; repaint(); }
    u32 textAlign() const noexcept { return textAlign_; }
    // The label option of panels and value cells: 1 right-aligns the text, any other
    // value aligns it left.
    void setOption(u32 value) { setTextAlign(value == 1 ? 2 : 1); }

protected:
    Label() = default;
    void paintComponent(Graphics& g) override;
    Dim computePreferredSize() const override;

private:
    Ref<String> text_;
    Ref<WinFont> font_;
    u32 colour_ = 0;
    u32 textAlign_ = 1;
};
