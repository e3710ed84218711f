#pragma once
// Runs one action of its owner on every tick of a toolkit timer (on the event thread),
// whatever the event. Created stopped.
#include "runtime/gui/WinTimer.h"

// The owner's operation that the timer runs.
class TimerAction : public virtual Object {
public:
    virtual void tick() = 0;
};

class ActionTimer : public virtual Object {
public:
    static Ref<ActionTimer> create(u32 periodMs, Ref<TimerAction> action);
    ~ActionTimer() override;
    void start();
    void stop();
    bool isRunning() const noexcept { return timer_->isRunning(); }
    // Runs the action (the timer's events arrive here).
    void onEvent(const Ref<Event>& e);

private:
    ActionTimer() = default;
    Ref<WinTimer> timer_;
    Ref<TimerAction> action_;
    Ref<EventListener> forward_;
};
