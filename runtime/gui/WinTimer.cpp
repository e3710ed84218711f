/*
 * Creates timers and passes start and stop on to the application under its lock; App is a friend
 * and can reach the private running_ and due_.
 */
#include "runtime/gui/WinTimer.h"

#include "runtime/gui/App.h"

Ref<WinTimer> WinTimer::create(u32 periodMs) {
    Ref<WinTimer> t(new WinTimer);
    t->setPeriod(periodMs);
    return t;
}

Ref<WinTimer> WinTimer::create(u32 periodMs, const Ref<EventListener>& listener) {
    Ref<WinTimer> t = create(periodMs);
    t->listeners_->add(listener);
    return t;
}

void WinTimer::start() {
    AppLock lock;
    App::getApp()->startTimer(this);
}

void WinTimer::stop() {
    AppLock lock;
    App::getApp()->stopTimer(this);
}
