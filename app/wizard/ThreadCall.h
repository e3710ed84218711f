#pragma once
// Runs a member operation of an object on a thread of its own, then a completion
// operation of the same object under the toolkit's application lock (so the completion
// may touch widgets and the work must not). The caller keeps the object alive until
// the completion has run.
#include <functional>

#include "runtime/core/Thread.h"

class ThreadCall : public Exec {
public:
    static Ref<ThreadCall> create(std::function<void()> work, std::function<void()> completion);
    // The work without any lock, then the completion under the application lock.
    void run() override;

private:
    ThreadCall(std::function<void()> work, std::function<void()> completion)
        : work_(std::move(work)), completion_(std::move(completion)) {}
    std::function<void()> work_, completion_;
};

// Starts a thread (the platform's default parameters) for target->work, then
// target->completion. The thread, for a caller that waits for its end; null when it
// could not be started.
template <class T>
Ref<Thd> runInThread(T* target, void (T::*work)(), void (T::*completion)()) {
    const Ref<Thd> thread = Thd::create("ThreadCall", 8, Thd::kDefaultStack,
                                        ThreadCall::create([=] { (target->*work)(); },
                                                           [=] { (target->*completion)(); }));
    return thread && thread->start() ? thread : nullptr;
}
