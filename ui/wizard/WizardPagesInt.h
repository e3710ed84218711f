#pragma once
// What the wizard controller asks of the page set: the pages shown, the kinds, the
// choices of the selection pages, the options, and the copy screen's display. The page
// set implements it; the controller's tests put recording stand-ins in its place.
#include <vector>

#include "engine/imaging/ImageDescriptor.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/gui/Comp.h"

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
