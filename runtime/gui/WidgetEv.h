#pragma once
// Events of the toolkit's widgets beyond the core set: check buttons, radio buttons,
// text lists and input fields. Each is sent to the widget's listeners with the widget
// as its source.
#include "runtime/gui/Event.h"

// A check button changed its state: kind 0 it became checked, 1 it became unchecked.
class QRT_API CheckButtonEv : public Event {
public:
    enum Kind : u32 { Checked = 0, Unchecked = 1 };
    static Ref<CheckButtonEv> create(bool checked);
    static Ref<CheckButtonEv> cast(const Ref<Event>& e) { return refCast<CheckButtonEv>(e); }
    bool checked() const noexcept { return type_ == Checked; }

private:
    explicit CheckButtonEv(u32 kind) : Event(kind) {}
};

// A radio button changed its state: kind 0 it became selected, 1 it lost the selection
// to another button of its group.
class QRT_API RadioButtonEv : public Event {
public:
    enum Kind : u32 { Selected = 0, Deselected = 1 };
    static Ref<RadioButtonEv> create(bool selected);
    static Ref<RadioButtonEv> cast(const Ref<Event>& e) { return refCast<RadioButtonEv>(e); }
    bool selected() const noexcept { return type_ == Selected; }

private:
    explicit RadioButtonEv(u32 kind) : Event(kind) {}
};

// The user changed a text list's selection (kind 0) or moved its cursor without a
// change of selection (kind 1); row() is the row concerned (-1 for none).
class QRT_API ListFldEv : public Event {
public:
    enum Kind : u32 { SelectionChanged = 0, CursorMoved = 1 };
    static Ref<ListFldEv> create(u32 kind, s32 row);
    static Ref<ListFldEv> cast(const Ref<Event>& e) { return refCast<ListFldEv>(e); }
    s32 row() const noexcept { return row_; }

private:
    explicit ListFldEv(u32 kind) : Event(kind) {}
    s32 row_ = -1;
};

// The text of an input field changed (by typing or by setText).
class QRT_API InputFldEv : public Event {
public:
    static Ref<InputFldEv> create();
    static Ref<InputFldEv> cast(const Ref<Event>& e) { return refCast<InputFldEv>(e); }

private:
    InputFldEv() : Event(0) {}
};
