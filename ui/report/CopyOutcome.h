#pragma once
// What the end-of-copy report and its details read of the controller's record of a
// finished copy. The controller fills one when the copy task has ended; every
// per-target list has one entry per target, however many were chosen.
#include <vector>

#include "runtime/core/String.h"
#include "ui/dialogs/ControllerInterfaces.h"

struct TargetOutcome {
    u64 sectorsWritten = 0;
    u64 writeErrors = 0;
    u64 verifyErrors = 0;
    // The write-error limit was reached: the copy gave this target up.
    bool limitReached = false;
};

class CopyOutcome : public virtual Object {
public:
    bool copyCompleted = false;
    bool verifyEnabled = false;
    bool verifyCompleted = false;
    u64 readErrors = 0;
    u64 writeErrors = 0;   // all targets
    u64 verifyErrors = 0;  // all targets
    u32 elapsedSeconds = 0;  // pauses excluded
    u64 sectorsWritten = 0;  // summed over the targets
    u32 sourceKind = 1, targetKind = 1;  // 1 disk, 2 partition, 3 image
    Ref<String> sourceDriveText;
    Ref<String> sourcePartitionText;  // null for a disk source
    Ref<String> sourceWindowText, targetWindowText;  // null without a window
    Ref<String> sourceImageName, targetImageName;
    bool severalTargets = false;
    std::vector<u32> targetDrives;      // registry index per target
    std::vector<s32> targetPartitions;  // partition index per target, -1 = whole
    bool mbrRecommended = true, mbrManual = true;
    std::vector<TargetOutcome> targets;

    u32 targetCount() const noexcept { return static_cast<u32>(targetDrives.size()); }
    // Errors of any kind: counted ones, or a target the copy gave up (which it may do
    // without a counted error, e.g. when the target's data could not be committed).
    bool hadErrors() const noexcept {
        if (readErrors || writeErrors || verifyErrors) return true;
        for (const TargetOutcome& t : targets)
            if (t.limitReached) return true;
        return false;
    }
    bool imageTarget() const noexcept { return targetKind == 3; }
};

// Hosted: the controller refreshes the host disks once the report is shown. A
// controller that does so implements this beside its dialog operations.
class HostDiskRefresh : public virtual Object {
public:
    virtual void updateHostDisks() = 0;
};
