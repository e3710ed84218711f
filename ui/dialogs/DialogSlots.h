#pragma once
// The message dialogs' shared machinery: one slot per dialog function holding its
// newest dialog, the listener a dialog was opened with, and the one ModalRunner that
// every message dialog reports its answer to. Everything here runs on the toolkit's
// event thread (or under the application lock at start-up), so the slots take no lock.
#include "runtime/gui/StdDialog.h"
#include "ui/dialogs/ControllerInterfaces.h"

// The dialogs in the order in which the router tests them. Those from
// NoSourceDriveSelected on have no action of their own: their buttons only close.
enum class DialogId : u32 {
    ConfirmCopyStart,
    AskAbortCopy,
    CopyReport,
    AskQuitProgram,
    AskRemoveMedia,
    AskAbortPostCopy,
    SourceVolumeLockFailed,
    TargetVolumeLockFailed,
    CopySetupNotice,
    AskMbrUpdate,
    About,
    CopyErrorRecoverable,
    CopyErrorFatal,
    AskImageRestoreMode,
    AskWipeIncompleteTarget,
    MbrHelperResult,
    ConfirmFormat,
    WindowServerNotice,
    NoSourceDriveSelected,
    NoTargetDriveSelected,
    NoSourceItemSelected,
    NoTargetItemSelected,
    SameDiskMessage,
    ImageTargetError,
    NothingToFormat,
    DiskTooLarge,
    VolumeNotUsable,
    StartupNotice,
    CopyDetails,
    ImageEstimateTable,
    InvalidSectorRange,
    Count
};

// Routes a dialog's answer: finds the dialog among the slots, runs the action of the
// pressed button, then closes the dialog that sent it (the report stays open under its
// details on button 3). An answer from a dialog that no slot holds any more (an older
// instance) only closes it; events that are no dialog answers are ignored.
class ModalRunner : public EventListener {
public:
    void onEvent(const Ref<Event>& e) override { onDialogEvent(e); }
    void onDialogEvent(const Ref<Event>& e);
};

class DialogSlots {
public:
    // The application object whose operations answer the dialogs that were opened
    // without a listener of their own (set once at start-up).
    static void setApplication(Ref<WizardActions> app);
    // The logo animation that the About dialog's answer stops.
    static void setLogo(Ref<LogoRunControl> logo);

    // The shared router, created on first use.
    static Ref<ModalRunner> runner();
    // The dialog of a slot (the newest one opened; null before the first).
    static Ref<StdDialog> dialog(DialogId id);
    // Fills a slot, releasing the dialog it held, and records the listener that answers
    // it (null: the application).
    static void store(DialogId id, Ref<StdDialog> dialog, Ref<CopyFlowListener> listener);
    // The slot of a dialog, or Count when no slot holds it.
    static DialogId find(const Ref<StdDialog>& dialog);
    // Who answers a slot's dialog: its own listener, or the application.
    static Ref<CopyFlowListener> listener(DialogId id);
    static Ref<WizardActions> application();
    static Ref<LogoRunControl> logo();

    // Closes the slot's dialog when it is open (the slot keeps it).
    static void closeIfOpen(DialogId id);
    // Releases every dialog, listener and the router (end of the program, tests).
    static void clear();
};

// Closes the image-estimate table when it is open and empties its slot.
void closeImageEstimateTable();
