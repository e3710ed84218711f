#pragma once
// One area of a medium as the area analysis describes it and the resize dialog edits
// it: the boot area before the first partition, a volume, a gap between partitions or
// the sectors after the last one. A value record: copies own their arrays, the strings
// are shared.
#include <vector>

#include "engine/base/SievraApi.h"
#include "runtime/core/String.h"

struct SIEVRA_API AreaInfo {
    static constexpr u64 kUnlimited = ~u64(0);  // maximumSize of a resizable volume
    static constexpr u64 kUnchanged = ~u64(0);  // newSize of a volume not resized
    static constexpr u64 kNoStart = ~u64(0);    // startSector of a whole-device volume
    static constexpr u32 kBootable = 0x80;      // flags: the partition's boot indicator

    enum Kind : u32 { kBootArea = 0, kVolume = 1, kGap = 2 };

    u64 currentSize = 0;
    u64 minimumSize = 0;
    u64 maximumSize = 0;
    u64 newSize = 0;
    Ref<String> name;
    std::vector<u8> volumeId;
    u32 flags = 0;
    Ref<String> fileSystemName;
    u64 startSector = 0;
    // New size of this partition on each target, by target index; empty until the
    // resize dialog fills it. Read it through targetSize, which checks the index.
    std::vector<u64> targetSizes;
    u32 kind = kGap;

    // The size asked for target t, or fallback when the array has no element t.
    [[nodiscard]] u64 targetSize(u32 t, u64 fallback) const noexcept { return t < targetSizes.size() ? targetSizes[t] : fallback; }
    [[nodiscard]] bool hasTargetSize(u32 t) const noexcept { return t < targetSizes.size(); }
};
