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

// Kinds of source and target.
namespace CopyKind {
constexpr u32 Disk = 1;
constexpr u32 Partition = 2;
constexpr u32 Image = 3;
}  // namespace CopyKind

// The wizard's page set: the lower part of the main frame, owner of every page.
// Drive indices are those of the drive registry, partition indices those of a disk's
// partition list; -1 is none (or the whole drive).
class WizardPagesInt : public virtual Object {
public:
    virtual Ref<Comp> component() = 0;
    virtual s32 currentPage() = 0;
    // Shows page n: 0 copy type, 1 source, 2 target, 3 options, 4 copy screen.
    virtual void showPage(s32 n) = 0;
    // Sets the chosen kinds and prepares the copy screen for them.
    virtual void setKinds(s32 source, s32 target, bool several) = 0;
    virtual void chosenKinds(s32* source, s32* target) = 0;

    virtual s32 sourceIndex() = 0;
    virtual void setSourceIndex(s32 i) = 0;
    virtual s32 sourcePartitionIndex() = 0;
    virtual void setSourcePartitionIndex(s32 p) = 0;
    virtual s32 targetIndex() = 0;
    virtual void setTargetIndex(s32 i) = 0;
    virtual s32 targetPartitionIndex() = 0;
    virtual void setTargetPartitionIndex(s32 p) = 0;
    // The chosen target drives (ascending) and, for partition and image targets, their
    // partitions; empty when there is no such page.
    virtual std::vector<u32> targetDrives() = 0;
    virtual std::vector<s32> targetPartitions() = 0;

    // Images: the source image page's choice, the target image page's name and choices.
    virtual Ref<String> sourceImageName() = 0;
    virtual bool sourceImageReady() = 0;
    virtual Ref<ImageDescriptor> sourceImage() = 0;
    virtual Ref<String> targetImageName() = 0;
    virtual bool targetRawImage() = 0;
    virtual bool targetImageOption() = 0;
    // The image name is acceptable (the page has said why when it is not).
    virtual bool targetImageReady() = 0;
    // Whether an image of medium can be written to the chosen target; reason gets the
    // check's code (0x1000 to 0x1004) when it cannot.
    virtual bool imageTargetCheck(const Ref<BlockDev>& medium, s32* reason) = 0;
    // Estimates the image size of medium (the source drive or partition), then shows
    // the image-target page by itself.
    virtual void startImageEstimate(const Ref<BlockDev>& medium) = 0;

    // Options 0 to 29 (0 = off) and their check boxes; the sector windows.
    virtual u32 isOptionSet(u32 id) = 0;
    virtual void setOption(u32 id, u32 value) = 0;
    virtual void setOptionEnabled(s32 id, bool enabled) = 0;
    virtual bool isOptionEnabled(s32 id) = 0;
    virtual void setSourceWindow(u64 first, u64 last) = 0;
    virtual void sourceWindow(u64* first, u64* last) = 0;
    virtual void setTargetWindow(u64 first, u64 last) = 0;
    virtual void targetWindow(u64* first, u64* last) = 0;

    // The copy screen.
    virtual void setProgressText(s32 cell, Ref<String> text) = 0;
    virtual void setProgressNumber(s32 cell, u64 value) = 0;
    virtual void clearProgressCell(s32 cell) = 0;
    virtual void setProgressPercent(u32 percent) = 0;
    virtual void clearProgressPercent() = 0;
    virtual bool isCopyShownRunning() = 0;
    virtual void showCopyRunning() = 0;
    virtual void holdProgress() = 0;
    virtual void resumeProgress() = 0;
    virtual void showCopyStopped() = 0;
    virtual void setCopyStatus(Ref<String> text) = 0;
    virtual bool isRunAnimation() = 0;
    virtual void setRunAnimation(bool on) = 0;

    // Drops every selection page (restart, new scan).
    virtual void reset() = 0;
    // Hosted, equal kinds: the volume and partition boxes of the selection pages.
    virtual bool sourceShowVolumes() = 0;
    virtual void setSourceShowVolumes(bool on) = 0;
    virtual bool targetShowVolumes() = 0;
    virtual void setTargetShowVolumes(bool on) = 0;
    virtual bool sourceShowPartitions() = 0;
    virtual void setSourceShowPartitions(bool on) = 0;
    virtual bool targetShowPartitions() = 0;
    virtual void setTargetShowPartitions(bool on) = 0;
};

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
