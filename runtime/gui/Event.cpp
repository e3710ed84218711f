/*
 * Creates the toolkit's events and keeps the listener lists that receive them. The base
 * constructor stamps each event with the clock, and the factories then fill in what their class
 * adds. Dialog and timer events store their sender as the event source, and their typed getters
 * cast it back. A ListenerList holds its listeners by reference and calls them in the order they
 * were added.
 */
#include "runtime/gui/Event.h"

#include "runtime/core/Clock.h"
#include "runtime/gui/StdDialog.h"
#include "runtime/gui/WinTimer.h"

Event::Event(u32 type) : type_(type), time_(Clock::nowMs()) {}

Ref<MouseEv> MouseEv::create(u32 kind, s32 x, s32 y, s32 dx, s32 dy, u32 button, u64 time, u32 modifiers) {
    Ref<MouseEv> e(new MouseEv(kind));
    e->x_ = x;
    e->y_ = y;
    e->dx_ = dx;
    e->dy_ = dy;
    e->button_ = button;
    e->modifiers_ = modifiers;
    // A time of 0 keeps the stamp the base constructor took.
    if (time) e->time_ = time;
    return e;
}

Ref<MouseEv> MouseEv::translated(s32 ox, s32 oy) const {
    // Position (5, 7) moved by (10, 20) becomes (15, 27), while dx and dy stay as they are. The
    // copy starts unconsumed, so consuming it leaves this event's flag unchanged.
    Ref<MouseEv> e = create(type_, x_ + ox, y_ + oy, dx_, dy_, button_, time_, modifiers_);
    e->source_ = source_;
    return e;
}

Ref<KeyEv> KeyEv::create(u32 kind, u32 code, u8 ch, u32 modifiers) {
    Ref<KeyEv> e(new KeyEv(kind));
    e->code_ = code;
    e->ch_ = ch;
    e->modifiers_ = modifiers;
    return e;
}

Ref<FocusEv> FocusEv::create(u32 kind) { return Ref<FocusEv>(new FocusEv(kind)); }

Ref<ActionEv> ActionEv::create(Ref<String> cmd, u32 kind) {
    Ref<ActionEv> e(new ActionEv(kind));
    e->cmd_ = std::move(cmd);
    return e;
}

Ref<ButtonEv> ButtonEv::create(u32 kind) { return Ref<ButtonEv>(new ButtonEv(kind)); }

Ref<DialogEv> DialogEv::create(Ref<StdDialog> dialog, u32 button) {
    Ref<DialogEv> e(new DialogEv);
    e->source_ = std::move(dialog);
    e->button_ = button;
    return e;
}

// Reads the shared source, so a later setSource() changes the answer.
Ref<StdDialog> DialogEv::dialog() const { return refCast<StdDialog>(source_); }

Ref<TimerEv> TimerEv::create(Ref<WinTimer> timer) {
    Ref<TimerEv> e(new TimerEv);
    e->source_ = std::move(timer);
    return e;
}

Ref<WinTimer> TimerEv::timer() const { return refCast<WinTimer>(source_); }

Ref<EnableEv> EnableEv::create(bool enabled) { return Ref<EnableEv>(new EnableEv(enabled ? 1 : 0)); }
Ref<ActiveEv> ActiveEv::create(bool active) { return Ref<ActiveEv>(new ActiveEv(active ? 1 : 0)); }
Ref<CloseEv> CloseEv::create() { return Ref<CloseEv>(new CloseEv); }

Ref<EventListener> FnListener::create(std::function<void(const Ref<Event>&)> fn) {
    return Ref<EventListener>(new FnListener(std::move(fn)));
}

Ref<ListenerList> ListenerList::create() { return Ref<ListenerList>(new ListenerList); }

void ListenerList::add(const Ref<EventListener>& l) {
    if (l && !contains(l)) items_.push_back(l);
}

void ListenerList::remove(const Ref<EventListener>& l) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
        if (*it == l) {
            // Erasing invalidates the iterator, and add() admits no duplicates, so the search ends
            // here.
            items_.erase(it);
            return;
        }
    }
}

bool ListenerList::contains(const Ref<EventListener>& l) const {
    for (const auto& i : items_)
        if (i == l) return true;
    return false;
}

void ListenerList::fire(const Ref<Event>& e) const {
    // The copy also holds references: a listener removed during this call still gets the event,
    // and one added waits for the next.
    const std::vector<Ref<EventListener>> copy = items_;
    for (const auto& l : copy) l->onEvent(e);
}
