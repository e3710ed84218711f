#pragma once
// The standard dialog: an icon for its style, lines of text, further components and a
// centred row of buttons numbered 1, 2, 3 in the order added. show() returns at once;
// pressing a button sends a DialogEv with the button's number to the dialog's
// listeners, which decide whether to close it. Keys that nothing in the dialog
// consumed (Escape) and the window's CloseEv reach the same listeners.
#include "runtime/gui/Container.h"
#include "runtime/gui/Frame.h"
#include "runtime/gui/Label.h"
#include "runtime/gui/TextButton.h"

class QRT_API StdDialog : public virtual Object {
public:
    enum Style : u32 { Question = 0, Information = 1, Warning = 2, NoIcon = 0xFFFFFFFF };
    static constexpr u32 kMaxButtons = 3;

    // A dialog over parent; flags as for Dialog::create. The second form's bool asks
    // for the style icon (false: none).
    static Ref<StdDialog> create(const Ref<Frame>& parent, Ref<String> title, u32 flags);
    static Ref<StdDialog> create(const Ref<Frame>& parent, Ref<String> title, u32 flags, bool withIcon);

    void setStyle(u32 style);
    u32 style() const noexcept { return style_; }
    // Text lines: the default font (an empty text gives an empty line), a given font,
    // a given font and colour. A null font means the default one.
    void addText(const Ref<String>& text);
    void addFontText(const Ref<String>& text, const Ref<WinFont>& font);
    void addColoredText(const Ref<String>& text, const Ref<WinFont>& font, u32 colour);
    // A component below the text lines.
    void add(const Ref<Comp>& comp);
    // The next button; false (and nothing added) past the third.
    bool addButton(const Ref<String>& text);
    Ref<TextButton> button(u32 number) const;

    void show();
    void close();
    bool isShown() const { return dialog_->isShown(); }
    Ref<Frame> frame() const { return dialog_; }
    const Ref<ListenerList>& listeners() const noexcept { return listeners_; }

private:
    StdDialog() = default;
    void answer(u32 button);

    Ref<Dialog> dialog_;
    Ref<Comp> body_, icon_, lines_, extras_, buttonRow_;
    std::vector<Ref<TextButton>> buttons_;
    Ref<ListenerList> listeners_ = ListenerList::create();
    u32 style_ = NoIcon;
    bool withIcon_ = true;
};
