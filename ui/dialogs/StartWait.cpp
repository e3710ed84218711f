/*
 * Polls the drive registry behind an information dialog and passes control to a callback once it
 * is ready. showStartWait fills one static set of slots, and the listener reads them again on each
 * tick. The same listener sits on the dialog and the timer, so it tells their events apart by
 * type.
 */
#include "ui/dialogs/StartWait.h"

#include "app/Resources.h"
#include "ui/dialogs/MessageBuilder.h"

namespace {

constexpr u32 kPollMs = 1000;

struct WaitSlots {
    Ref<StartWaitListener> listener;
    Ref<ReadyCallback> callback;
    Ref<DriveReadiness> registry;
    Ref<StdDialog> dialog;
    Ref<WinTimer> timer;
};

// Touched only on the event thread.
WaitSlots& slots() {
    static WaitSlots s;
    return s;
}

}  // namespace

void StartWaitListener::onEvent(const Ref<Event>& e) {
    if (!TimerEv::cast(e)) return;
    WaitSlots& s = slots();
    if (!s.registry || !s.registry->isReady()) return;
    // Stopped before the callback runs, so that a showStartWait call made from inside it does not
    // take this finished wait for a running one.
    if (s.timer) s.timer->stop();
    // The callback may open the next step's dialogs; keep what it needs alive.
    Ref<ReadyCallback> callback = s.callback;
    // Held locally because the callback may start another wait and replace s.dialog; the close
    // below must hit the old dialog.
    Ref<StdDialog> dialog = s.dialog;
    if (callback) callback->next();
    if (dialog) dialog->close();
}

void showStartWait(const Ref<Frame>& parent, Ref<ReadyCallback> callback, Ref<DriveReadiness> registry) {
    WaitSlots& s = slots();
    if (!s.listener) s.listener = makeRef<StartWaitListener>();
    s.callback = std::move(callback);
    s.registry = std::move(registry);
    if (s.timer && s.timer->isRunning()) return;  // one wait at a time: it now runs the new callback

    s.dialog = StdDialog::create(parent, uiText(TXT_START_WAIT_TITLE), kPlainDialogFlags);
    s.dialog->setStyle(StdDialog::Information);
    s.dialog->addText(uiText(TXT_START_WAIT_LINE_1));
    s.dialog->addText(uiText(TXT_START_WAIT_LINE_2));
    s.dialog->listeners()->add(s.listener);
    s.dialog->show();

    s.timer = WinTimer::create(kPollMs);
    s.timer->listeners()->add(s.listener);
    s.timer->start();
}

Ref<StdDialog> startWaitDialog() { return slots().dialog; }

Ref<WinTimer> startWaitTimer() { return slots().timer; }

void clearStartWait() {
    WaitSlots& s = slots();
    if (s.timer) s.timer->stop();
    s = WaitSlots();
}
