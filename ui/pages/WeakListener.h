#pragma once
// A listener that forwards events to an owner it holds weakly, for owners whose own
// components or timers would otherwise keep them alive through their listener lists.
#include "runtime/gui/Event.h"

template <class Owner>
class WeakListener : public EventListener {
public:
    static Ref<WeakListener> create(Owner* owner) { return Ref<WeakListener>(new WeakListener(owner)); }
    void onEvent(const Ref<Event>& e) override {
        if (Ref<Owner> o = owner_.lock()) o->onEvent(e);
    }

private:
    explicit WeakListener(Owner* owner) : owner_(owner) {}
    WeakRef<Owner> owner_;
};
