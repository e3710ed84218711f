#pragma once
// The dialogs of a copy run and of the end-of-copy flow, all over the main frame. Each
// returns at once; the answers come back through the application's operations.
#include <array>

#include "disk/Disk.h"
#include "engine/mbr/MbrHelperOptions.h"
#include "ui/dialogs/ControllerInterfaces.h"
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

    // The toolkit's dialogs.
    static Ref<CopyRunDialogs> ui();
};
