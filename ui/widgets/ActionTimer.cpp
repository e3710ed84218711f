#include "ui/widgets/ActionTimer.h"

namespace {
// Registered with the timer: holds the action timer weakly, so that the timer's
// listener list and the action timer do not keep each other alive.
class TimerForward : public EventListener {
public:
    explicit TimerForward(ActionTimer* owner) : owner_(owner) {}
    void onEvent(const Ref<Event>& e) override {
        if (Ref<ActionTimer> t = owner_.lock()) t->onEvent(e);
    }

private:
    WeakRef<ActionTimer> owner_;
};
}  // namespace

Ref<ActionTimer> ActionTimer::create(u32 periodMs, Ref<TimerAction> action) {
    Ref<ActionTimer> t(new ActionTimer());
    t->action_ = std::move(action);
    t->timer_ = WinTimer::create(periodMs);
    t->forward_ = makeRef<TimerForward>(t.get());
    t->timer_->listeners()->add(t->forward_);
    return t;
}

ActionTimer::~ActionTimer() { timer_->stop(); }

void ActionTimer::start() { timer_->start(); }

void ActionTimer::stop() { timer_->stop(); }

void ActionTimer::onEvent(const Ref<Event>&) {
    if (action_) action_->tick();
}
