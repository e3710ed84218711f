#pragma once
// What the wizard controller needs of the wizard's screens: the page set, the
// information panel, the pieces of the main frame, and the dialogs it opens. The
// screens implement these interfaces; the controller knows nothing else of them, so
// it runs as well against the real pages as against the recording stand-ins of its
// tests.
#include <vector>

#include "engine/imaging/ImageDescriptor.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/gui/Comp.h"
#include "ui/dialogs/ControllerInterfaces.h"
#include "ui/widgets/ActionTimer.h"
#include "ui/wizard/WizardPagesInt.h"

// The information panel: one row per step and four header lines.
class InfoPanelInt : public virtual Object {
public:
    virtual Ref<Comp> component() = 0;
    virtual void stepEntered(s32 step) = 0;
    virtual void setKinds(s32 source, s32 target) = 0;
    virtual void clearKinds() = 0;
    virtual void setSourceImage(Ref<String> diskText, Ref<String> partitionText, Ref<String> imageName) = 0;
    virtual void setSourcePartition(Ref<String> diskText, Ref<String> partitionText) = 0;
    virtual void setSourceDisk(Ref<String> text) = 0;
    virtual void clearSource() = 0;
    virtual void setSourceImageOnly(Ref<String> text) = 0;
    virtual void setTargetImage(Ref<String> diskText, Ref<String> partitionText, Ref<String> imageName) = 0;
    virtual void setTargetPartition(Ref<String> diskText, Ref<String> partitionText) = 0;
    virtual void setTargetDisk(Ref<String> text) = 0;
    virtual void clearTarget() = 0;
    virtual void setTargetImageOnly(Ref<String> text) = 0;
    virtual void clearOptions() = 0;
    virtual void setOptions(Ref<String> text) = 0;
    // Row step (0 copy type, 1 source, 2 target, 3 options) highlighted; 4: none.
    virtual void highlightStep(s32 step) = 0;
    virtual void setHeaderLine(s32 i, Ref<String> text) = 0;
};

// Makes the pieces of the main frame.
class WizardScreens : public virtual Object {
public:
    // The logo of the main frame (its About dialog opens over frame).
    virtual Ref<Comp> createLogo(const Ref<Frame>& frame) = 0;
    virtual Ref<InfoPanelInt> createInfoPanel() = 0;
    virtual Ref<WizardPagesInt> createPages(Ref<PageSetListener> listener) = 0;
    // The end screen (it handles its own keys).
    virtual Ref<Comp> createFinalScreen() = 0;
    virtual Ref<ActionTimer> createTimer(u32 periodMs, Ref<TimerAction> action) {
        return ActionTimer::create(periodMs, std::move(action));
    }
};

// What the start confirmation shows of the chosen copy.
struct CopyConfirmation {
    u32 sourceKind = CopyKind::Disk;
    s32 sourceDrive = -1, sourcePartition = -1;
    bool sourceWindowOn = false;
    u64 sourceWindowFirst = 0, sourceWindowLast = 0;
    u32 targetKind = CopyKind::Disk;
    s32 targetDrive = -1, targetPartition = -1;
    bool targetWindowOn = false;
    u64 targetWindowFirst = 0, targetWindowLast = 0;
    std::vector<u32> targetDrives;
    std::vector<s32> targetPartitions;
    Ref<String> sourceImageName, targetImageName;
    Ref<ImageDescriptor> sourceImage;
    bool areasEdited = false;
};

// The dialogs the controller opens, all over the main frame. Each returns at once; the
// answer comes back through the listener (or the application's own operations).
class WizardDialogs : public virtual Object {
public:
    // The application whose operations answer the dialogs opened without a listener.
    virtual void setApplication(Ref<WizardActions> app) = 0;
    virtual void showStartupNotice(const Ref<Frame>& parent) = 0;
    virtual void showWindowServerNotice(const Ref<Frame>& parent) = 0;
    virtual void showStartWait(const Ref<Frame>& parent, Ref<ReadyCallback> callback, Ref<DriveReadiness> drives) = 0;
    virtual void confirmCopyStart(const Ref<Frame>& parent, Ref<CopyFlowListener> listener,
                                  const CopyConfirmation& copy) = 0;
    virtual void askAbortCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, bool several) = 0;
    virtual void askAbortPostCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) = 0;
    virtual void askQuitProgram(const Ref<Frame>& parent) = 0;
    // Whether to enlarge the restored image to the target (text 470).
    virtual void askImageRestoreMode(const Ref<Frame>& parent, u32 textId, u32 flag) = 0;
    virtual void showResizeDialog(const Ref<Frame>& parent, Ref<AreaInfoList> areas, u64 smallestTarget,
                                  u32 targetCount) = 0;
    virtual void showInvalidSectorRange(const Ref<Frame>& parent) = 0;
    virtual void showNoSourceDriveSelected(const Ref<Frame>& parent) = 0;
    virtual void showNoTargetDriveSelected(const Ref<Frame>& parent) = 0;
    virtual void showNoSourceItemSelected(const Ref<Frame>& parent) = 0;
    virtual void showNoTargetItemSelected(const Ref<Frame>& parent) = 0;
    virtual void showDiskTooLarge(const Ref<Frame>& parent) = 0;
    virtual void showSameDiskMessage(const Ref<Frame>& parent) = 0;
    virtual void showImageTargetError(const Ref<Frame>& parent, s32 reason) = 0;
};
