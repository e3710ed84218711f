#pragma once
// Timers that fire on the toolkit's event thread, measured by the runtime clock (the
// virtual clock in tests). A running timer sends a TimerEv to its listeners once per
// period; under the virtual clock every period that passed fires, in order.
#include "runtime/gui/Event.h"

class QRT_API WinTimer : public virtual Object {
public:
    // A stopped timer with the period in milliseconds (at least 1).
    static Ref<WinTimer> create(u32 periodMs);
    static Ref<WinTimer> create(u32 periodMs, const Ref<EventListener>& listener);

    const Ref<ListenerList>& listeners() const noexcept { return listeners_; }
    u32 period() const noexcept { return period_; }
    void setPeriod(u32 ms) { period_ = ms ? ms : 1; }
    // The first tick comes one period after start; starting a running timer restarts it.
    void start();
    void stop();
    bool isRunning() const noexcept { return running_; }

private:
    friend class App;
    WinTimer() = default;
    u32 period_ = 1;
    bool running_ = false;
    u64 due_ = 0;
    Ref<ListenerList> listeners_ = ListenerList::create();
};
