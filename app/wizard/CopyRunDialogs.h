#pragma once
// The dialogs of a copy run and of the end-of-copy flow, all over the main frame. Each
// returns at once; the answers come back through the application's operations.
#include <array>
#include <vector>

#include "disk/Disk.h"
#include "engine/mbr/MbrHelperOptions.h"
#include "ui/dialogs/ControllerInterfaces.h"
#include "ui/format/FormatJob.h"
#include "ui/report/CopyOutcome.h"

class CopyRunDialogs : public virtual Object {
public:
    virtual void showCopyError(const Ref<Frame>& parent, u32 code, u32 sourceKind, u32 targetKind) = 0;
    virtual void showCopySetupNotice(const Ref<Frame>& parent, u32 targetKind) = 0;
    virtual void askWipeIncompleteTarget(const Ref<Frame>& parent) = 0;
    virtual void askRemoveMedia(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) = 0;
    virtual void askMbrUpdate(const Ref<Frame>& parent, Ref<CopyFlowListener> listener) = 0;
    virtual void showMbrOptions(const Ref<Frame>& parent, const MbrHelperOptions& initial,
                                const MbrHelperOptions& defaults, Ref<MbrOptionsResultListener> listener,
                                Ref<Disk> sourceDisk, s32 sourcePartition, Ref<Disk> targetDisk,
                                s32 targetPartition, u32 recommendedType, u64 recommendedSize) = 0;
    virtual void showMbrResult(const Ref<Frame>& parent, const std::array<u8, 4>& signature) = 0;
    virtual void showReport(const Ref<Frame>& parent, Ref<CopyFlowListener> listener,
                            const Ref<CopyOutcome>& outcome) = 0;
    virtual void showDetails(const Ref<Frame>& parent, const Ref<CopyOutcome>& outcome) = 0;

    // Hosted volume locking: the wait notice while the locking thread runs, and the two
    // failure dialogs (their answers call startConfirmed again).
    virtual void showLockWait(const Ref<Frame>& parent) = 0;
    virtual void closeLockWait() = 0;
    virtual void showTargetLockFailed(const Ref<Frame>& parent, const Ref<String>& letters) = 0;
    virtual void showSourceLockFailed(const Ref<Frame>& parent, const Ref<String>& letters, bool usedBlocks,
                                      u32 sourceKind, u32 targetKind) = 0;
    // The expected durations of an image backup (seconds); whether the table was shown.
    virtual bool showImageEstimate(const Ref<Frame>& parent, u64 base, u64 alt1, u64 alt2, u64 alt3) = 0;
    virtual void closeImageEstimate() = 0;
    // Starts the format job on the targets (partition -1: the whole drive) and opens its
    // progress window; the job, or null when none was started.
    virtual Ref<FormatJob> startFormat(const Ref<Frame>& parent, const std::vector<u32>& drives,
                                       const std::vector<s32>& partitions) = 0;

    // The toolkit's dialogs.
    static Ref<CopyRunDialogs> ui();
};
