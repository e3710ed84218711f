#pragma once
// What the wizard's dialogs call of the application controller. The controller
// (WizardApp) implements these interfaces; the dialogs know nothing else of it.
#include "engine/copy/AreaInfo.h"
#include "engine/mbr/MbrHelperOptions.h"
#include "runtime/core/Containers.h"
#include "runtime/gui/Frame.h"

using AreaInfoList = TList<AreaInfo>;

// The controller's answers to the copy flow's questions, in the order of the interface.
class CopyFlowListener : public virtual Object {
public:
    // Start confirmed; hosted, lock the source and target volumes as asked.
    virtual void startConfirmed(bool lockSource, bool lockTarget) = 0;
    // Stop or resume the paused copy.
    virtual void abort() = 0;
    virtual void resume() = 0;
    // The same while verifying or finishing.
    virtual void abortPostCopy() = 0;
    virtual void resumePostCopy() = 0;
    // Open the end-of-copy report.
    virtual void showReport() = 0;
    // Start the wizard again with the default options.
    virtual void restart() = 0;
    // End the program.
    virtual void end() = 0;
    // The step after the copy (the MBR question, or the report for an image source).
    virtual void afterCopy() = 0;
    // Remove the media-direct structures of the targets, then the step after the copy.
    virtual void removeMediaThenAfterCopy() = 0;
    // Run the MBR fix-up with the recommended settings, through its dialog (manual),
    // or neither (skipped).
    virtual void mbrStep(bool recommended, bool manual) = 0;
};

// The application's own operations that message dialogs call.
class WizardActions : public CopyFlowListener {
public:
    // Build and start the copy task (again, after the copy setup notice).
    virtual void setupCopy() = 0;
    // Answer of the recoverable copy error: resume or abort the paused copy.
    virtual void answerPause(bool resume) = 0;
    // Continue with the end-of-copy flow after a fatal copy error.
    virtual void finishCopy() = 0;
    // The resize choice (an image restore's enlarge-or-keep answer passes no list).
    virtual void setResize(bool resize, Ref<AreaInfoList> areas) = 0;
    // Wipe the incomplete targets or keep them.
    virtual void wipeTargets(bool wipe) = 0;
    // Start the format job on the targets the image page chose.
    virtual void startFormat() = 0;
    // Open the details table over parent (the report's window).
    virtual void showDetails(const Ref<Frame>& parent) = 0;
};

// What the start-wait dialog runs once the drives are found: the copy-type step again,
// without a further scan.
class ReadyCallback : public virtual Object {
public:
    virtual void next() = 0;
};

// Whether the hardware scan has completed (the drive registry's ready flag).
class DriveReadiness : public virtual Object {
public:
    virtual bool isReady() = 0;
};

// The logo animation that the About dialog runs while it is shown.
class LogoRunControl : public virtual Object {
public:
    virtual void setRunning(bool running) = 0;
};

// The page set's user requests, in the order of the interface.
class PageSetListener : public virtual Object {
public:
    // Next: check the shown step (with a new drive scan on the copy-type step) and move on.
    virtual void nextRequested() = 0;
    virtual void backRequested() = 0;
    // The options page's start: the analysis, then the start confirmation.
    virtual void startRequested() = 0;
    // The stop button while the copy screen runs.
    virtual void pauseRequested() = 0;
    // Kept free (no operation).
    virtual void reservedRequest() = 0;
    // The close button (or Escape): pause a running copy, else the quit question.
    virtual void closeRequested() = 0;
};

// The MBR options dialog's two answers.
class MbrOptionsResultListener : public virtual Object {
public:
    // The dialog was cancelled: the MBR step counts as skipped and the report follows.
    virtual void cancelled() = 0;
    // Run the MBR fix-up with the edited settings; notify: show its result notice.
    virtual void execute(const MbrHelperOptions& options, bool notify) = 0;
};
