/*
 * Lets the controller run without real pages: what it stores through a setter comes back from the
 * matching getter out of plain fields, while choices of drives, partitions and images are dropped
 * and answered with constants. Nothing here starts a thread, posts an event or takes a lock, so a
 * call has finished its work when it returns. Both classes have protected constructors and serve
 * only as bases, and a derived fake overrides just the calls it wants to record or answer
 * differently. Each holds one real component, built by standInBox, that a frame can lay out.
 */
#pragma once
// Plain stand-ins of the page set and the information panel for the controller's
// tests: they keep what they are told (kinds, page, options, windows) and answer
// neutral values for everything that needs a page (no drive chosen, no image). The
// recording fakes are built on them.
#include <array>

#include "app/wizard/WizardScreens.h"
#include "runtime/gui/App.h"
#include "runtime/gui/Container.h"

// A box of the main frame's width in the colours of the page set.
inline Ref<Comp> standInBox(s32 height) {
    const Ref<Container> c = Container::create(1, 0x306090, 0xFFFFFF, 12);
    // The width leaves 20 pixels of the screen free: on a screen 640 wide the box asks for 620.
    c->setPreferredSize({App::kScreenW - 20, height});
    return c;
}

class BasicPages : public WizardPagesInt {
public:
    // Sizes both option arrays and bounds every access to them: ids 0 to 29 are kept, 30 and above
    // are ignored.
    static constexpr u32 kOptionCount = 30;

    Ref<Comp> component() override { return root_; }
    s32 currentPage() override { return page_; }
    void showPage(s32 n) override { page_ = n; }
    // Keeps the two kinds unchecked and ignores the flag.
    void setKinds(s32 source, s32 target, bool) override { sourceKind_ = source, targetKind_ = target; }
    // Writes through both pointers without a check, so the caller must pass two valid ones.
    void chosenKinds(s32* source, s32* target) override { *source = sourceKind_, *target = targetKind_; }

    s32 sourceIndex() override { return -1; }
    // Drops the choice: after setSourceIndex(2) the getter still answers -1. A fake that needs a
    // chosen drive has to override both.
    void setSourceIndex(s32) override {}
    s32 sourcePartitionIndex() override { return -1; }
    void setSourcePartitionIndex(s32) override {}
    s32 targetIndex() override { return -1; }
    void setTargetIndex(s32) override {}
    s32 targetPartitionIndex() override { return -1; }
    void setTargetPartitionIndex(s32) override {}
    std::vector<u32> targetDrives() override { return {}; }
    std::vector<s32> targetPartitions() override { return {}; }

    Ref<String> sourceImageName() override { return str(""); }
    bool sourceImageReady() override { return false; }
    Ref<ImageDescriptor> sourceImage() override { return nullptr; }
    Ref<String> targetImageName() override { return str(""); }
    bool targetRawImage() override { return false; }
    bool targetImageOption() override { return false; }
    bool targetImageReady() override { return false; }
    // Leaves the number behind the pointer untouched, so a caller must not read it after this
    // answer.
    bool imageTargetCheck(const Ref<BlockDev>&, s32*) override { return false; }
    // Starts nothing, so no estimate is ever reported and no page change follows from it.
    void startImageEstimate(const Ref<BlockDev>&) override {}

    // The id is unsigned, so one comparison is enough: a -1 converted to it becomes 4294967295 and
    // reads as 0.
    u32 isOptionSet(u32 id) override { return id < kOptionCount ? options_[id] : 0; }
    // Stores the value as given, not only 0 or 1, and does not ask whether the option is enabled.
    void setOption(u32 id, u32 value) override {
        if (id < kOptionCount) options_[id] = value;
    }
    // Here the id is signed, so negative values are turned away before the cast to an index.
    void setOptionEnabled(s32 id, bool enabled) override {
        if (id >= 0 && static_cast<u32>(id) < kOptionCount) enabled_[static_cast<u32>(id)] = enabled;
    }
    bool isOptionEnabled(s32 id) override {
        return id >= 0 && static_cast<u32>(id) < kOptionCount && enabled_[static_cast<u32>(id)];
    }
    // The bounds are stored as they come, without checking that first lies before last.
    void setSourceWindow(u64 first, u64 last) override { sourceWindow_ = {first, last}; }
    void sourceWindow(u64* first, u64* last) override { *first = sourceWindow_[0], *last = sourceWindow_[1]; }
    void setTargetWindow(u64 first, u64 last) override { targetWindow_ = {first, last}; }
    void targetWindow(u64* first, u64* last) override { *first = targetWindow_[0], *last = targetWindow_[1]; }

    void setProgressText(s32, Ref<String>) override {}
    void setProgressNumber(s32, u64) override {}
    void clearProgressCell(s32) override {}
    void setProgressPercent(u32) override {}
    void clearProgressPercent() override {}
    bool isCopyShownRunning() override { return running_; }
    void showCopyRunning() override { running_ = true; }
    // Holding and resuming do not touch the running flag, so a held copy still counts as shown
    // running; only showCopyStopped clears it.
    void holdProgress() override {}
    void resumeProgress() override {}
    void showCopyStopped() override { running_ = false; }
    void setCopyStatus(Ref<String>) override {}
    bool isRunAnimation() override { return animation_; }
    void setRunAnimation(bool on) override { animation_ = on; }

    // Clears nothing: page, kinds, options and windows outlive a reset.
    void reset() override {}
    bool sourceShowVolumes() override { return false; }
    void setSourceShowVolumes(bool) override {}
    bool targetShowVolumes() override { return false; }
    void setTargetShowVolumes(bool) override {}
    bool sourceShowPartitions() override { return false; }
    void setSourceShowPartitions(bool) override {}
    bool targetShowPartitions() override { return false; }
    void setTargetShowPartitions(bool) override {}

protected:
    BasicPages() : root_(standInBox(250)) {}

private:
    Ref<Comp> root_;
    s32 page_ = 0;
    s32 sourceKind_ = CopyKind::Disk, targetKind_ = CopyKind::Disk;
    // The empty braces zero the arrays; without them their elements would start undefined. Options
    // therefore begin unset and disabled, and both windows as 0 to 0.
    std::array<u32, kOptionCount> options_{};
    std::array<bool, kOptionCount> enabled_{};
    std::array<u64, 2> sourceWindow_{}, targetWindow_{};
    bool running_ = false, animation_ = false;
};

// Keeps nothing but its box, so a test that wants to see the panel's texts needs a derived class
// that records them.
class BasicPanel : public InfoPanelInt {
public:

    Ref<Comp> component() override { return root_; }
    void stepEntered(s32) override {}
    void setKinds(s32, s32) override {}
    void clearKinds() override {}
    void setSourceImage(Ref<String>, Ref<String>, Ref<String>) override {}
    void setSourcePartition(Ref<String>, Ref<String>) override {}
    void setSourceDisk(Ref<String>) override {}
    void clearSource() override {}
    void setSourceImageOnly(Ref<String>) override {}
    void setTargetImage(Ref<String>, Ref<String>, Ref<String>) override {}
    void setTargetPartition(Ref<String>, Ref<String>) override {}
    void setTargetDisk(Ref<String>) override {}
    void clearTarget() override {}
    void setTargetImageOnly(Ref<String>) override {}
    void clearOptions() override {}
    void setOptions(Ref<String>) override {}
    void highlightStep(s32) override {}
    void setHeaderLine(s32, Ref<String>) override {}

protected:
    // Together with the page set's 250 the two boxes take 360 pixels of height.
    BasicPanel() : root_(standInBox(110)) {}

private:
    Ref<Comp> root_;
};
