/*
 * Puts the copy run's dialog interface on top of the toolkit's free dialog functions. Most calls
 * just forward their arguments and return, and an answer comes back later through a listener or
 * the application's own operations. Two parts do more: the lock-wait notice is built here and kept
 * until it is closed, and the format start launches a job before opening its progress window. The
 * class is hidden in this file, so callers get it through the factory at the end.
 */
#include "app/wizard/CopyRunDialogs.h"

#include <algorithm>

#include "ui/copyflow/CopyQuestions.h"
#include "app/Resources.h"
#include "ui/dialogs/DialogSlots.h"
#include "ui/dialogs/MessageDialogs.h"
#include "ui/format/FormatProgressDialog.h"
#include "ui/mbr/MbrOptionsDialog.h"
#include "ui/report/CopyReport.h"

namespace {

class UiCopyRunDialogs : public CopyRunDialogs {
public:
    void showCopyError(const Ref<Frame>& parent, u32 code, u32 sourceKind, u32 targetKind) override {
        ::showCopyErrorMessage(parent, code, sourceKind, targetKind);
    }
    // The leading :: selects the free function. Without it the name would resolve to this method,
    // which would then call itself without end.
    void showCopySetupNotice(const Ref<Frame>& parent, u32 targetKind) override {
        ::showCopySetupNotice(parent, targetKind);
    }
    void askWipeIncompleteTarget(const Ref<Frame>& parent) override { ::askWipeIncompleteTarget(parent); }
    void askRemoveMedia(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) override {
        ::askRemoveMedia(parent, std::move(listener));
    }
    void askMbrUpdate(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) override {
        ::askMbrUpdate(parent, std::move(listener));
    }
    // The source partition is converted to unsigned on the way, so -1 would arrive as 0xFFFFFFFF,
    // while the target partition keeps its sign.
    void showMbrOptions(const Ref<Frame>& parent, const MbrHelperOptions& initial, const MbrHelperOptions& defaults,
                        Ref<MbrOptionsResultListener> listener, Ref<Disk> sourceDisk, s32 sourcePartition,
                        Ref<Disk> targetDisk, s32 targetPartition, u32 recommendedType,
                        u64 recommendedSize) override {
        ::showMbrOptionsDialog(parent, initial, defaults, std::move(listener), std::move(sourceDisk),
                               static_cast<u32>(sourcePartition), std::move(targetDisk), targetPartition,
                               recommendedType, recommendedSize);
    }
    void showMbrResult(const Ref<Frame>& parent, const std::array<u8, 4>& signature) override {
        ::showMbrHelperResult(parent, signature);
    }
    void showReport(const Ref<Frame>& parent, Ref<CopyFlowListener> listener,
                    const Ref<CopyOutcome>& outcome) override {
        ::showCopyReport(parent, std::move(listener), outcome);
    }
    void showDetails(const Ref<Frame>& parent, const Ref<CopyOutcome>& outcome) override {
        ::showCopyDetails(parent, outcome);
    }
    void showLockWait(const Ref<Frame>& parent) override {
        // Closes an earlier notice first; overwriting wait_ would lose the reference needed to
        // close that window.
        closeLockWait();
        wait_ = StdDialog::create(parent, uiText(TXT_LOCK_WAIT_TITLE), kLockWaitFlags);
        wait_->setStyle(StdDialog::Information);
        wait_->addText(uiText(TXT_LOCK_WAIT_LINE_1));
        wait_->addText(uiText(TXT_LOCK_WAIT_LINE_2));
        wait_->show();
    }
    // Does nothing when no notice is held, and clearing wait_ makes a repeated call harmless.
    void closeLockWait() override {
        if (wait_) wait_->close();
        wait_ = nullptr;
    }
    void showTargetLockFailed(const Ref<Frame>& parent, const Ref<String>& letters) override {
        ::showTargetVolumeLockFailed(parent, letters);
    }
    void showSourceLockFailed(const Ref<Frame>& parent, const Ref<String>& letters, bool usedBlocks, u32 sourceKind,
                              u32 targetKind) override {
        ::showSourceVolumeLockFailed(parent, letters, usedBlocks, sourceKind, targetKind);
    }
    bool showImageEstimate(const Ref<Frame>& parent, u64 base, u64 alt1, u64 alt2, u64 alt3) override {
        return ::showImageEstimateTable(parent, base, alt1, alt2, alt3);
    }
    void closeImageEstimate() override { ::closeImageEstimateTable(); }
    Ref<FormatJob> startFormat(const Ref<Frame>& parent, const std::vector<u32>& drives,
                               const std::vector<s32>& partitions) override {
        // Entries pair up by index and the shorter list decides: 3 drives with 2 partitions give 2
        // targets, and the third drive is ignored. This keeps the job within both arrays.
        const u32 count = static_cast<u32>(std::min(drives.size(), partitions.size()));
        // With no complete pair, neither a job nor a window is created.
        if (count == 0) return nullptr;
        const Ref<FormatJob> job = startFormatJob(drives.data(), partitions.data(), count);
        FormatProgressDialog::open(parent, job);
        return job;
    }

private:
    // A plain window without buttons: it closes when the locking ends.
    static constexpr u32 kLockWaitFlags = 1;
    Ref<StdDialog> wait_;
};

}  // namespace

// Each call makes a new object with its own wait_, so a lock notice must be closed through the
// same object that showed it.
Ref<CopyRunDialogs> CopyRunDialogs::ui() { return makeRef<UiCopyRunDialogs>(); }
