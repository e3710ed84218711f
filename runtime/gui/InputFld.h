#pragma once
// A one-line text input field of a fixed width.
//
// Typed characters go through the field's filter (none: every character from the
// space up except 0x7F), which answers the character to insert or 0 to refuse it; the
// field then inserts it at the caret unless the text already holds the maximum
// number of characters (0: no limit). Left, Right, Home and End move the caret,
// Backspace and Delete remove the character before or after it. A press of the mouse
// takes the focus and puts the caret at the character under the pointer. Every
// change of the text (typing or setText) sends an InputFldEv to the listeners, so an
// observer can follow it. A disabled field takes no input and shows its disabled
// colours.
#include "runtime/gui/Comp.h"
#include "runtime/gui/WidgetEv.h"

// The field's filter: the character to insert for a typed character, 0 to refuse it.
class QRT_API InputFldFilter : public virtual Object {
public:
    virtual u8 accept(u8 ch) = 0;
};

class QRT_API InputFld : public Comp {
public:
    static constexpr u32 kText = 0x000000, kBox = 0xFFFFFF;
    static constexpr u32 kDisabledText = 0x707880, kDisabledBox = 0xD8DCE4;
    static constexpr u32 kFrame = 0x06274E, kFocusFrame = 0x3070D0;

    static Ref<InputFld> create(s32 width, u32 maxChars = 0, Ref<WinFont> font = nullptr);

    void setText(Ref<String> text);
    Ref<String> text() const override { return text_; }
    void setFilter(Ref<InputFldFilter> f) { filter_ = std::move(f); }
    const Ref<InputFldFilter>& filter() const noexcept { return filter_; }
    void setMaxChars(u32 n) { maxChars_ = n; }
    u32 maxChars() const noexcept { return maxChars_; }
    size_t caret() const noexcept { return caret_; }
    void setCaret(size_t pos);
    // Colours of text and box while enabled and while disabled.
    void setColours(u32 text, u32 box) { text_rgb_ = text; box_rgb_ = box; repaint(); }
    void setDisabledColours(u32 text, u32 box) { disText_ = text; disBox_ = box; repaint(); }
    // Offers one typed character, as a key would (false when refused).
    bool typeChar(u8 ch);

protected:
    InputFld() = default;
    void paintComponent(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;
    Dim computePreferredSize() const override;

private:
    bool editKey(u32 code);
    void replaceText(std::string t, size_t caret);
    s32 textX(size_t pos) const;
    void keepCaretInSight();

    Ref<String> text_ = String::create();
    Ref<InputFldFilter> filter_;
    Ref<WinFont> font_;
    s32 width_ = 100, scroll_ = 0;
    u32 maxChars_ = 0;
    size_t caret_ = 0;
    u32 text_rgb_ = kText, box_rgb_ = kBox, disText_ = kDisabledText, disBox_ = kDisabledBox;
};
