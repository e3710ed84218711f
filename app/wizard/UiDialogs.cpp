#include "app/wizard/CopyRun.h"
#include "app/wizard/Startup.h"
#include "app/wizard/UiScreens.h"
#include "runtime/io/StdIO.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/dialogs/MessageDialogs.h"
#include "ui/dialogs/StartWait.h"

namespace {

void notBuilt(std::string_view dialog) {
    StdIO::stdOutPrinter()->print("dialog not available = ").print(dialog).eol();
}

class UiDialogs : public WizardDialogs {
public:
    void setApplication(Ref<WizardActions> app) override { DialogSlots::setApplication(std::move(app)); }
    void showStartupNotice(const Ref<Frame>& parent) override { ::showStartupNotice(parent); }
    void showWindowServerNotice(const Ref<Frame>& parent) override { ::showWindowServerNotice(parent); }
    void showStartWait(const Ref<Frame>& parent, Ref<ReadyCallback> callback, Ref<DriveReadiness> drives) override {
        ::showStartWait(parent, std::move(callback), std::move(drives));
    }
    void confirmCopyStart(const Ref<Frame>&, Ref<CopyFlowListener>, const CopyConfirmation&) override {
        notBuilt("confirmCopyStart");
    }
    void askAbortCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, bool several) override {
        ::askAbortCopy(parent, std::move(listener), several);
    }
    void askAbortPostCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) override {
        ::askAbortPostCopy(parent, std::move(listener));
    }
    void askQuitProgram(const Ref<Frame>& parent) override { ::askQuitProgram(parent); }
    void askImageRestoreMode(const Ref<Frame>&, u32, u32) override { notBuilt("askImageRestoreMode"); }
    void showResizeDialog(const Ref<Frame>&, Ref<AreaInfoList>, u64, u32) override { notBuilt("showResizeDialog"); }
    void showInvalidSectorRange(const Ref<Frame>& parent) override { ::showInvalidSectorRange(parent); }
    void showNoSourceDriveSelected(const Ref<Frame>& parent) override { ::showNoSourceDriveSelected(parent); }
    void showNoTargetDriveSelected(const Ref<Frame>& parent) override { ::showNoTargetDriveSelected(parent); }
    void showNoSourceItemSelected(const Ref<Frame>& parent) override { ::showNoSourceItemSelected(parent); }
    void showNoTargetItemSelected(const Ref<Frame>& parent) override { ::showNoTargetItemSelected(parent); }
    void showDiskTooLarge(const Ref<Frame>& parent) override { ::showDiskTooLarge(parent); }
    void showSameDiskMessage(const Ref<Frame>& parent) override { ::showSameDiskMessage(parent); }
    void showImageTargetError(const Ref<Frame>&, s32) override { notBuilt("showImageTargetError"); }
};

}  // namespace

Ref<WizardDialogs> uiDialogs() { return makeRef<UiDialogs>(); }

Ref<WizardApp> WizardApp::createForMachine() {
    const Ref<WizardApp> app = create(programScreens(), uiDialogs(), WizardPlatform::machine(), WizardDrives::registry());
    app->setCopyStages(CopyRun::create(*app, CopyEngine::real(), CopyRunDialogs::ui()));
    return app;
}
