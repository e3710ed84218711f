#pragma once
// The start-wait dialog: shown when the user leaves the copy-type step while the
// hardware scan still runs. It has no buttons; a one-second timer asks the drive
// registry whether it is ready and, once it is, stops, runs the callback (the step
// again, without a new scan) and closes the dialog. A second call while a wait runs
// keeps the one dialog and the one timer and only takes the new callback.
#include "runtime/gui/StdDialog.h"
#include "runtime/gui/WinTimer.h"
#include "ui/dialogs/ControllerInterfaces.h"

class StartWaitListener : public EventListener {
public:
    // The timer's tick; every other event (keys and close notices of the dialog) is
    // ignored, so the user cannot end the wait.
    void onEvent(const Ref<Event>& e) override;
};

void showStartWait(const Ref<Frame>& parent, Ref<ReadyCallback> callback, Ref<DriveReadiness> registry);

// The wait's dialog and timer (null before the first wait), for tests.
Ref<StdDialog> startWaitDialog();
Ref<WinTimer> startWaitTimer();
// Releases the wait's slots (end of the program, tests).
void clearStartWait();
