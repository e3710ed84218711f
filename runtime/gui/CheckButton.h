#pragma once
// Check buttons and radio buttons.
//
// CheckButtonInt is the check-button interface: anything that shows an on/off state
// and tells its listeners of every change with a CheckButtonEv (kind 0 now checked,
// 1 now unchecked; the control is the source). Setting the state it already has sends
// nothing; a change made by a program sends the event just as a click does. A custom
// control implements it to stand wherever a check box is expected.
//
// CheckButton: a box with a tick, followed by any content. A press of the first mouse
// button on it (content included), or Select while it has the focus, toggles it; a
// disabled one ignores its input. TextCheckButton: a check button whose content is a
// label.
//
// TextRadioButton: a round mark followed by a label, one of a RadioGroup. Selecting
// one (by a click, Select or select()) deselects the group's others; each button
// that changes sends a RadioButtonEv (0 selected, 1 deselected). A click on the
// selected button changes nothing.
#include <vector>

#include "runtime/gui/Label.h"
#include "runtime/gui/WidgetEv.h"

class QRT_API CheckButtonInt : public virtual Object {
public:
    // Where listeners register for the control's CheckButtonEv.
    virtual const Ref<ListenerList>& checkListeners() const = 0;
    virtual void setChecked(bool value) = 0;
    virtual bool isChecked() const = 0;
};

// The look and input of a toggling mark (box or circle) in front of content.
class QRT_API MarkButton : public Comp {
public:
    static constexpr s32 kMark = 11, kGap = 5;
    static constexpr u32 kMarkFace = 0xFFFFFF, kMarkEdge = 0x06274E, kTick = 0x06274E, kFocusEdge = 0x3070D0;
    static constexpr u32 kDisabledEdge = 0x9098A8;

protected:
    MarkButton();
    void setContent(const Ref<Comp>& content);
    void paintComponent(Graphics& g) override;
    void handleEvent(const Ref<Event>& e) override;
    Dim computePreferredSize() const override;
    // The user pressed the button (mouse or Select).
    virtual void activated() = 0;
    virtual bool marked() const = 0;
    virtual bool round() const = 0;
};

class QRT_API CheckButton : public MarkButton, public CheckButtonInt {
public:
    static Ref<CheckButton> create(const Ref<Comp>& content, bool checked = false);
    const Ref<ListenerList>& checkListeners() const override { return listeners(); }
    void setChecked(bool value) override;
    bool isChecked() const override { return checked_; }
    void toggle() { setChecked(!checked_); }
    const Ref<Comp>& content() const noexcept { return content_; }
    Ref<String> text() const override { return content_ ? content_->text() : nullptr; }

protected:
    CheckButton() = default;
    void activated() override { toggle(); }
    bool marked() const override { return checked_; }
    bool round() const override { return false; }
    void init(const Ref<Comp>& content, bool checked);

private:
    Ref<Comp> content_;
    bool checked_ = false;
};

class QRT_API TextCheckButton : public CheckButton {
public:
    static Ref<TextCheckButton> create(Ref<String> text, Ref<WinFont> font = nullptr, bool checked = false);
    const Ref<Label>& label() const noexcept { return label_; }
    void setColour(u32 rgb) { label_->setColour(rgb); }

private:
    TextCheckButton() = default;
    Ref<Label> label_;
};

class TextRadioButton;

class QRT_API RadioGroup : public virtual Object {
public:
    static Ref<RadioGroup> create();
    void add(const Ref<TextRadioButton>& b);
    // The selected button (null for none) and its index in the group (-1 for none).
    Ref<TextRadioButton> selected() const;
    s32 selectedIndex() const;
    size_t size() const noexcept { return buttons_.size(); }
    Ref<TextRadioButton> button(size_t i) const;

private:
    friend class TextRadioButton;
    RadioGroup() = default;
    void selectedNow(TextRadioButton* b);
    std::vector<WeakRef<TextRadioButton>> buttons_;
};

class QRT_API TextRadioButton : public MarkButton {
public:
    static Ref<TextRadioButton> create(Ref<String> text, const Ref<RadioGroup>& group, Ref<WinFont> font = nullptr);
    // Selects this button (deselecting the others of its group) or only deselects it.
    void setSelected(bool value);
    bool isSelected() const noexcept { return selected_; }
    Ref<String> text() const override { return label_->text(); }
    const Ref<Label>& label() const noexcept { return label_; }

protected:
    void activated() override { setSelected(true); }
    bool marked() const override { return selected_; }
    bool round() const override { return true; }

private:
    friend class RadioGroup;
    TextRadioButton() = default;
    void changeTo(bool value);
    Ref<Label> label_;
    Ref<RadioGroup> group_;  // the group only holds its buttons weakly
    bool selected_ = false;
};
