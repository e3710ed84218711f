/*
 * Keeps one dialog and one listener per DialogId and turns button presses into controller calls.
 * An answer arrives at ModalRunner::onDialogEvent, which finds the slot by the dialog's pointer,
 * lets runAction call the slot's listener or the application, and then closes the dialog. All of
 * it works on the single SlotState behind state(). Closing does not empty a slot: the dialog stays
 * referenced until store() replaces it or clear() resets everything.
 */
#include "ui/dialogs/DialogSlots.h"

#include <array>

namespace {

// Count has to stay the last enumerator, as it sizes both arrays and also serves as the "no slot"
// result.
constexpr size_t kSlots = static_cast<size_t>(DialogId::Count);

// Entry i of dialogs and entry i of listeners belong together; store() writes both at once.
struct SlotState {
    Ref<ModalRunner> runner;
    std::array<Ref<StdDialog>, kSlots> dialogs;
    std::array<Ref<CopyFlowListener>, kSlots> listeners;
    Ref<WizardActions> app;
    Ref<LogoRunControl> logo;
};

// Touched only on the event thread or under the application lock.
SlotState& state() {
    static SlotState s;
    return s;
}

size_t index(DialogId id) { return static_cast<size_t>(id); }

// Runs the action of one button of one dialog; buttons without one do nothing.
void runAction(DialogId id, u32 button, const Ref<StdDialog>& sender) {
    // Local references keep both receivers alive during the call, even if the action refills this
    // slot.
    Ref<CopyFlowListener> to = DialogSlots::listener(id);
    Ref<WizardActions> app = DialogSlots::application();
    switch (id) {
    case DialogId::ConfirmCopyStart:
        if (button == 2 && to) to->startConfirmed(true, true);
        break;
    case DialogId::AskAbortCopy:
        if (button == 1 && to) to->resume();
        if (button == 2 && to) to->abort();
        break;
    case DialogId::CopyReport:
        if (button == 1 && to) to->restart();
        if (button == 2 && to) to->end();
        // The details open over the report's own frame, which is why onDialogEvent leaves the
        // report open for this button.
        if (button == 3 && app) app->showDetails(sender->frame());
        break;
    case DialogId::AskQuitProgram:
    case DialogId::WindowServerNotice:
        if (button == 1 && to) to->end();
        break;
    case DialogId::AskRemoveMedia:
        if (button == 1 && to) to->removeMediaThenAfterCopy();
        if (button == 2 && to) to->afterCopy();
        break;
    case DialogId::AskAbortPostCopy:
        if (button == 1 && to) to->resumePostCopy();
        if (button == 2 && to) to->abortPostCopy();
        break;
    case DialogId::SourceVolumeLockFailed:
        // Retry leaves out the target lock, unlike the retry of TargetVolumeLockFailed below,
        // which asks for both.
        if (button == 1 && to) to->startConfirmed(true, false);
        if (button == 2 && to) to->startConfirmed(false, false);
        break;
    case DialogId::TargetVolumeLockFailed:
        if (button == 1 && to) to->startConfirmed(true, true);
        break;
    case DialogId::CopySetupNotice:
        if (button == 1 && app) app->setupCopy();
        break;
    case DialogId::AskMbrUpdate:
        // Button 1 gives (false, false), which skips the step; 2 gives (true, false), recommended;
        // 3 gives (false, true), manual.
        if (button >= 1 && button <= 3 && to) to->mbrStep(button == 2, button == 3);
        break;
    case DialogId::About:
        if (button == 1 && DialogSlots::logo()) DialogSlots::logo()->setRunning(false);
        break;
    case DialogId::CopyErrorRecoverable:
        if ((button == 1 || button == 2) && app) app->answerPause(button == 1);
        break;
    case DialogId::CopyErrorFatal:
        if (button == 1 && app) app->finishCopy();
        break;
    case DialogId::AskImageRestoreMode:
        if ((button == 1 || button == 2) && app) app->setResize(button == 1, nullptr);
        break;
    case DialogId::AskWipeIncompleteTarget:
        if ((button == 1 || button == 2) && app) app->wipeTargets(button == 1);
        break;
    case DialogId::MbrHelperResult:
        if (button == 1 && to) to->showReport();
        break;
    case DialogId::ConfirmFormat:
        if (button == 1 && app) app->startFormat();
        break;
    default:
        break;
    }
}

}  // namespace

void ModalRunner::onDialogEvent(const Ref<Event>& e) {
    Ref<DialogEv> d = DialogEv::cast(e);
    if (!d) return;
    Ref<StdDialog> sender = d->dialog();
    if (!sender) return;
    // Looked up before the action runs: the action may open a new dialog with the same id, and the
    // sender would then no longer be found.
    const DialogId id = DialogSlots::find(sender);
    const u32 button = d->button();
    if (id != DialogId::Count) runAction(id, button, sender);
    if (id == DialogId::CopyReport && button == 3) return;
    // Closes the sender and not whatever the slot holds now, so a dialog that the action has just
    // opened stays open.
    sender->close();
}

void DialogSlots::setApplication(Ref<WizardActions> app) { state().app = std::move(app); }

void DialogSlots::setLogo(Ref<LogoRunControl> logo) { state().logo = std::move(logo); }

Ref<ModalRunner> DialogSlots::runner() {
    SlotState& s = state();
    if (!s.runner) s.runner = makeRef<ModalRunner>();
    return s.runner;
}

Ref<StdDialog> DialogSlots::dialog(DialogId id) { return id < DialogId::Count ? state().dialogs[index(id)] : nullptr; }

// The listener is replaced even when it is null, so a new dialog never answers to the listener of
// the one before it.
void DialogSlots::store(DialogId id, Ref<StdDialog> dialog, Ref<CopyFlowListener> listener) {
    if (id >= DialogId::Count) return;
    state().dialogs[index(id)] = std::move(dialog);
    state().listeners[index(id)] = std::move(listener);
}

DialogId DialogSlots::find(const Ref<StdDialog>& dialog) {
    const SlotState& s = state();
    // Empty slots are skipped, so a null dialog yields Count and does not match the first free
    // slot.
    for (size_t i = 0; i < kSlots; ++i)
        if (s.dialogs[i] && s.dialogs[i].get() == dialog.get()) return static_cast<DialogId>(i);
    return DialogId::Count;
}

Ref<CopyFlowListener> DialogSlots::listener(DialogId id) {
    if (id >= DialogId::Count) return nullptr;
    const Ref<CopyFlowListener>& own = state().listeners[index(id)];
    // Without a listener of its own the dialog answers to the application, which is a
    // CopyFlowListener too; the result is null when neither is set.
    return own ? own : Ref<CopyFlowListener>(state().app);
}

Ref<WizardActions> DialogSlots::application() { return state().app; }

Ref<LogoRunControl> DialogSlots::logo() { return state().logo; }

void DialogSlots::closeIfOpen(DialogId id) {
    Ref<StdDialog> d = dialog(id);
    if (d && d->isShown()) d->close();
}

// Also drops the application and the logo, which must be set again before dialogs can reach them;
// runner() makes a new router when next called.
void DialogSlots::clear() { state() = SlotState(); }

void closeImageEstimateTable() {
    // Closing comes first, because closeIfOpen() finds the dialog through the slot that the next
    // line empties.
    DialogSlots::closeIfOpen(DialogId::ImageEstimateTable);
    DialogSlots::store(DialogId::ImageEstimateTable, nullptr, nullptr);
}
