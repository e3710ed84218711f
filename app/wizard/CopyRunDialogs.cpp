#include "app/wizard/CopyRunDialogs.h"

#include "ui/copyflow/CopyQuestions.h"
#include "ui/dialogs/MessageDialogs.h"
#include "ui/mbr/MbrOptionsDialog.h"
#include "ui/report/CopyReport.h"

namespace {

class UiCopyRunDialogs : public CopyRunDialogs {
public:
    void showCopyError(const Ref<Frame>& parent, u32 code, u32 sourceKind, u32 targetKind) override {
        ::showCopyErrorMessage(parent, code, sourceKind, targetKind);
    }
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
};

}  // namespace

Ref<CopyRunDialogs> CopyRunDialogs::ui() { return makeRef<UiCopyRunDialogs>(); }
