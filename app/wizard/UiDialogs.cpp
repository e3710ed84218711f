/*
 * Connects the wizard to its concrete dialogs and assembles the application object for the
 * machine. Most overrides hand their arguments to a free function of the same name, while
 * confirmCopyStart first translates the wizard's CopyConfirmation into the CopySelection its
 * dialog takes. The action receiver goes to DialogSlots, so UiDialogs itself holds no state.
 * createForMachine joins screens, dialogs, platform and drives into one application and then
 * attaches the copy stages.
 */
#include <algorithm>

#include "app/wizard/CopyRun.h"
#include "app/wizard/Startup.h"
#include "app/wizard/UiScreens.h"
#include "runtime/io/StdIO.h"
#include "ui/copyflow/CopyConfirmation.h"
#include "ui/copyflow/CopyQuestions.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/dialogs/MessageDialogs.h"
#include "ui/dialogs/StartWait.h"
#include "ui/resize/ResizeDialog.h"

namespace {

class UiDialogs : public WizardDialogs {
public:
    void setApplication(Ref<WizardActions> app) override { DialogSlots::setApplication(std::move(app)); }
    // As in the other forwarding methods, the :: is needed: the member hides the free function of
    // the same name, and an unqualified call would recurse.
    void showStartupNotice(const Ref<Frame>& parent) override { ::showStartupNotice(parent); }
    void showWindowServerNotice(const Ref<Frame>& parent) override { ::showWindowServerNotice(parent); }
    void showStartWait(const Ref<Frame>& parent, Ref<ReadyCallback> callback, Ref<DriveReadiness> drives) override {
        ::showStartWait(parent, std::move(callback), std::move(drives));
    }
    void confirmCopyStart(const Ref<Frame>& parent, Ref<CopyFlowListener> listener,
                          const CopyConfirmation& c) override {
        CopySelection s;
        s.sourceKind = c.sourceKind;
        // Clamped before the cast: a drive of -1 becomes 0 here instead of 4294967295. The target
        // drive below is treated the same way.
        s.sourceDrive = static_cast<u32>(std::max(0, c.sourceDrive));
        s.sourcePartition = c.sourcePartition;
        s.sourceWindow = c.sourceWindowOn;
        s.sourceFirst = c.sourceWindowFirst, s.sourceLast = c.sourceWindowLast;
        s.targetKind = c.targetKind;
        s.targetDrive = static_cast<u32>(std::max(0, c.targetDrive));
        s.targetPartition = c.targetPartition;
        s.targetWindow = c.targetWindowOn;
        s.targetFirst = c.targetWindowFirst, s.targetLast = c.targetWindowLast;
        s.targetDrives = c.targetDrives;
        s.targetPartitions = c.targetPartitions;
        // Brings the partition list to the length of the drive list so that both can be read with
        // one index. Three drives with partitions {2} give {2, -1, -1}; entries beyond the number
        // of drives are cut off.
        s.targetPartitions.resize(s.targetDrives.size(), -1);
        s.sourceImageName = c.sourceImageName, s.targetImageName = c.targetImageName;
        s.sourceImage = c.sourceImage;
        s.resizeApplied = c.areasEdited;
        ::confirmCopyStart(parent, std::move(listener), s);
    }
    void askAbortCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, bool several) override {
        ::askAbortCopy(parent, std::move(listener), several);
    }
    void askAbortPostCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) override {
        ::askAbortPostCopy(parent, std::move(listener));
    }
    void askQuitProgram(const Ref<Frame>& parent) override { ::askQuitProgram(parent); }
    // The two numbers of the interface are left unnamed because this dialog takes the parent frame
    // alone.
    void askImageRestoreMode(const Ref<Frame>& parent, u32, u32) override { ::askImageRestoreMode(parent); }
    void showResizeDialog(const Ref<Frame>& parent, Ref<AreaInfoList> areas, u64 smallestTarget,
                          u32 targetCount) override {
        ::showResizeDialog(parent, std::move(areas), smallestTarget, targetCount);
    }
    void showInvalidSectorRange(const Ref<Frame>& parent) override { ::showInvalidSectorRange(parent); }
    void showNoSourceDriveSelected(const Ref<Frame>& parent) override { ::showNoSourceDriveSelected(parent); }
    void showNoTargetDriveSelected(const Ref<Frame>& parent) override { ::showNoTargetDriveSelected(parent); }
    void showNoSourceItemSelected(const Ref<Frame>& parent) override { ::showNoSourceItemSelected(parent); }
    void showNoTargetItemSelected(const Ref<Frame>& parent) override { ::showNoTargetItemSelected(parent); }
    void showDiskTooLarge(const Ref<Frame>& parent) override { ::showDiskTooLarge(parent); }
    void showSameDiskMessage(const Ref<Frame>& parent) override { ::showSameDiskMessage(parent); }
    void showImageTargetError(const Ref<Frame>& parent, s32 reason) override {
        ::showImageTargetError(parent, static_cast<u32>(reason));
    }
};

}  // namespace

Ref<WizardDialogs> uiDialogs() { return makeRef<UiDialogs>(); }

Ref<WizardApp> WizardApp::createForMachine() {
    const Ref<WizardApp> app = create(programScreens(), uiDialogs(), WizardPlatform::machine(), WizardDrives::registry());
    // The stages are built from a reference to the application, so they can only be made after
    // create() has returned. They are attached before the object is handed out, which puts them in
    // place before vantoraMain calls start().
    app->setCopyStages(CopyRun::create(*app, CopyEngine::real(), CopyRunDialogs::ui()));
    return app;
}
