#pragma once
// The last question before a copy, backup or restore starts: what will be read, what
// will be overwritten and, when the source is larger than the smallest target, by how
// much. Button 2 starts the copy through the listener; button 1 only closes.
#include <vector>

#include "engine/imaging/ImageFacts.h"
#include "ui/dialogs/ControllerInterfaces.h"

// The wizard's complete selection, as the controller hands it over. Kinds: 1 disk,
// 2 partition, 3 image; partition -1 = the whole drive (or a host volume as a whole).
struct CopySelection {
    u32 sourceKind = 1;
    u32 sourceDrive = 0;
    s32 sourcePartition = -1;
    bool sourceWindow = false;
    u64 sourceFirst = 0, sourceLast = 0;  // inclusive
    u32 targetKind = 1;
    u32 targetDrive = 0;                  // the first target
    s32 targetPartition = -1;
    bool targetWindow = false;
    u64 targetFirst = 0, targetLast = 0;
    // One entry per target (the target count is their size).
    std::vector<u32> targetDrives;
    std::vector<s32> targetPartitions;
    Ref<String> sourceImageName, targetImageName;
    Ref<ImageFacts> sourceImage;
    // The resize step set a partition layout for the target: no size warning.
    bool resizeApplied = false;

    u32 targetCount() const noexcept { return static_cast<u32>(targetDrives.size()); }
};

// The two sizes in sectors the dialog compares: the source's (image size by the target's
// kind, or its window) and the smallest target's (or its window).
struct CopySizes {
    u64 source = 0;
    u64 target = 0;
};
CopySizes confirmationSizes(const CopySelection& s);

void confirmCopyStart(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, const CopySelection& s);
