/*
 * Polls the host on a watcher thread and runs the close action on the event thread, with the
 * atomic pending_ as the one field that both threads change.
 */
#include "app/wizard/PowerOffThread.h"

#include "app/wizard/Startup.h"
#include "runtime/core/Sys.h"
#include "runtime/gui/App.h"

Ref<PowerOffThread> PowerOffThread::create(std::function<void()> closeRequest) {
    if (!closeRequest) {
        closeRequest = [] {
            if (const Ref<WizardApp> app = theApp()) app->closeRequest();
        };
    }
    return Ref<PowerOffThread>(new PowerOffThread(std::move(closeRequest)));
}

void PowerOffThread::run() {
    while (!Thd::cancelled()) {
        Thd::sleep(kPollMs);
        // Cancellation may arrive during the sleep; testing again spares a cancelled watcher one
        // more host query.
        if (Thd::cancelled()) break;
        if (Sys::command(kCloseQueryCommand) != 0) postCloseRequest();
    }
}

void PowerOffThread::postCloseRequest() {
    // Tests and sets in one step, so a request already queued makes this call a no-op.
    if (pending_.exchange(true)) return;
    // The captured reference keeps the object alive until the queued call has run, even if the
    // thread has ended.
    const Ref<PowerOffThread> self(this);
    App::getApp()->invokeLater([self] {
        // Cleared before the action runs, so a request arriving meanwhile can be queued again.
        self->pending_.store(false);
        self->closeRequest_();
    });
}

Ref<Thd> startPowerOffThread(std::function<void()> closeRequest) {
    return Thd::spawn("PowerOffThread", 8, Thd::kDefaultStack, PowerOffThread::create(std::move(closeRequest)));
}
