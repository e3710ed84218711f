#pragma once
// An event listener that hands events to an object it holds weakly. A dialog, page or
// timer owner that listens to its own widgets registers one of these, so the widgets'
// listener lists do not keep the owner (and through it the widgets) alive in a cycle.
#include "runtime/gui/Event.h"

template <class T>
class WeakListener : public EventListener {
public:
    explicit WeakListener(T* target) : target_(target) {}
    static Ref<EventListener> create(T* target) { return makeRef<WeakListener<T>>(target); }
    void onEvent(const Ref<Event>& e) override {
        if (Ref<T> t = target_.lock()) t->onEvent(e);
    }

private:
    WeakRef<T> target_;
};
