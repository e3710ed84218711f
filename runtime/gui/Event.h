#pragma once
// Events of the window toolkit and the listener lists that receive them.
//
// Every event has a kind number (its type) within its class, a source object and a
// consumed flag. Mouse and key events bubble from the component that receives them up
// through its parents until a handler consumes them. Each event class has cast(), which
// answers null for an event of another class.
#include <functional>

#include "runtime/core/Containers.h"
#include "runtime/core/String.h"
#include "runtime/gui/Geometry.h"

class Comp;
class StdDialog;
class WinTimer;

class QRT_API Event : public virtual Object {
public:
    u32 type() const noexcept { return type_; }
    // The object that sent the event (component, window, timer, dialog); may be null.
    const Ref<Object>& source() const noexcept { return source_; }
    void setSource(Ref<Object> s) { source_ = std::move(s); }
    // A consumed event stops bubbling.
    void consume() noexcept { consumed_ = true; }
    bool isConsumed() const noexcept { return consumed_; }
    // Event time in milliseconds of the runtime clock.
    u64 time() const noexcept { return time_; }

protected:
    explicit Event(u32 type);
    u32 type_;
    u64 time_;
    Ref<Object> source_;
    bool consumed_ = false;
};

// Mouse buttons and motion. Coordinates are in the frame of the receiving component.
// Press, release, move and drag bubble; enter and exit (the pointer came onto or left
// the component, sent to that component alone) do not.
class QRT_API MouseEv : public Event {
public:
    enum Kind : u32 { Press = 0, Release = 1, Move = 2, Drag = 3, Enter = 4, Exit = 5 };
    // button: 0 the first (left) button, 1 the second (right), 2 the middle one.
    static Ref<MouseEv> create(u32 kind, s32 x, s32 y, s32 dx = 0, s32 dy = 0, u32 button = 0, u64 time = 0,
                               u32 modifiers = 0);
    static Ref<MouseEv> cast(const Ref<Event>& e) { return refCast<MouseEv>(e); }
    s32 x() const noexcept { return x_; }
    s32 y() const noexcept { return y_; }
    Point pos() const noexcept { return {x_, y_}; }
    s32 dx() const noexcept { return dx_; }
    s32 dy() const noexcept { return dy_; }
    u32 button() const noexcept { return button_; }
    u32 modifiers() const noexcept { return modifiers_; }
    // A copy of the event moved by (ox, oy), for delivery to a parent or child.
    Ref<MouseEv> translated(s32 ox, s32 oy) const;
    void moveTo(s32 x, s32 y) noexcept { x_ = x; y_ = y; }

private:
    MouseEv(u32 kind) : Event(kind) {}
    s32 x_ = 0, y_ = 0, dx_ = 0, dy_ = 0;
    u32 button_ = 0, modifiers_ = 0;
};

// A key. code() is the special-key code (KeyCode, Keyboard.h; 0 for a key that only
// types), ch() the typed Latin-1 character (0 for none). Both may be set at once
// (the space bar: code Select and character ' ').
class QRT_API KeyEv : public Event {
public:
    enum Kind : u32 { Pressed = 0, Released = 1 };
    static Ref<KeyEv> create(u32 kind, u32 code, u8 ch, u32 modifiers);
    static Ref<KeyEv> cast(const Ref<Event>& e) { return refCast<KeyEv>(e); }
    u32 code() const noexcept { return code_; }
    u8 ch() const noexcept { return ch_; }
    u32 modifiers() const noexcept { return modifiers_; }

private:
    KeyEv(u32 kind) : Event(kind) {}
    u32 code_ = 0;
    u8 ch_ = 0;
    u32 modifiers_ = 0;
};

class QRT_API FocusEv : public Event {
public:
    enum Kind : u32 { Gained = 0, Lost = 1 };
    static Ref<FocusEv> create(u32 kind);
    static Ref<FocusEv> cast(const Ref<Event>& e) { return refCast<FocusEv>(e); }
    bool gained() const noexcept { return type_ == Gained; }

private:
    FocusEv(u32 kind) : Event(kind) {}
};

// A command of a widget (a link, a menu entry): cmd() names it.
class QRT_API ActionEv : public Event {
public:
    static Ref<ActionEv> create(Ref<String> cmd, u32 kind = 0);
    static Ref<ActionEv> cast(const Ref<Event>& e) { return refCast<ActionEv>(e); }
    const Ref<String>& cmd() const noexcept { return cmd_; }

private:
    ActionEv(u32 kind) : Event(kind) {}
    Ref<String> cmd_;
};

// A button of a widget: kind 0 pressed, 1 released, 2 a completed click.
class QRT_API ButtonEv : public Event {
public:
    enum Kind : u32 { Pressed = 0, Released = 1, Clicked = 2 };
    static Ref<ButtonEv> create(u32 kind);
    static Ref<ButtonEv> cast(const Ref<Event>& e) { return refCast<ButtonEv>(e); }

private:
    ButtonEv(u32 kind) : Event(kind) {}
};

// The answer of a standard dialog: the pressed button, numbered from 1.
class QRT_API DialogEv : public Event {
public:
    static Ref<DialogEv> create(Ref<StdDialog> dialog, u32 button);
    static Ref<DialogEv> cast(const Ref<Event>& e) { return refCast<DialogEv>(e); }
    u32 button() const noexcept { return button_; }
    Ref<StdDialog> dialog() const;

private:
    DialogEv() : Event(0) {}
    u32 button_ = 0;
};

class QRT_API TimerEv : public Event {
public:
    static Ref<TimerEv> create(Ref<WinTimer> timer);
    static Ref<TimerEv> cast(const Ref<Event>& e) { return refCast<TimerEv>(e); }
    Ref<WinTimer> timer() const;

private:
    TimerEv() : Event(0) {}
};

// A component's enabled state changed (kind 1 enabled, 0 disabled).
class QRT_API EnableEv : public Event {
public:
    static Ref<EnableEv> create(bool enabled);
    static Ref<EnableEv> cast(const Ref<Event>& e) { return refCast<EnableEv>(e); }
    bool enabled() const noexcept { return type_ == 1; }

private:
    EnableEv(u32 kind) : Event(kind) {}
};

// A window became the active (topmost) window (kind 1) or stopped being it (0).
class QRT_API ActiveEv : public Event {
public:
    static Ref<ActiveEv> create(bool active);
    static Ref<ActiveEv> cast(const Ref<Event>& e) { return refCast<ActiveEv>(e); }
    bool active() const noexcept { return type_ == 1; }

private:
    ActiveEv(u32 kind) : Event(kind) {}
};

// A window was closed (by close() or by its close box).
class QRT_API CloseEv : public Event {
public:
    static Ref<CloseEv> create();
    static Ref<CloseEv> cast(const Ref<Event>& e) { return refCast<CloseEv>(e); }

private:
    CloseEv() : Event(0) {}
};

class QRT_API EventListener : public virtual Object {
public:
    virtual void onEvent(const Ref<Event>& e) = 0;
};

// A listener made from a function (handy for tests and small handlers).
class QRT_API FnListener : public EventListener {
public:
    static Ref<EventListener> create(std::function<void(const Ref<Event>&)> fn);
    void onEvent(const Ref<Event>& e) override { fn_(e); }

private:
    explicit FnListener(std::function<void(const Ref<Event>&)> fn) : fn_(std::move(fn)) {}
    std::function<void(const Ref<Event>&)> fn_;
};

// Listeners in the order they were added; adding one twice has no effect. The list
// keeps its listeners alive; windows clear theirs when the toolkit shuts down.
class QRT_API ListenerList : public virtual Object {
public:
    static Ref<ListenerList> create();
    void add(const Ref<EventListener>& l);
    void remove(const Ref<EventListener>& l);
    bool contains(const Ref<EventListener>& l) const;
    size_t size() const noexcept { return items_.size(); }
    void clear() { items_.clear(); }
    // Calls every listener in order (on a copy, so a listener may change the list).
    void fire(const Ref<Event>& e) const;

private:
    ListenerList() = default;
    std::vector<Ref<EventListener>> items_;
};
