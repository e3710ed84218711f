#pragma once
// The step flags and parameters of the MBR fix-up. Passed by value into the fix-up and
// back; the main program's MBR options dialog fills it, so the field order is fixed.
#include "runtime/core/Types.h"

struct MbrHelperOptions {
    // Indices of the CHS choices.
    static constexpr u32 kChsNormal = 0;
    static constexpr u32 kChsLarge = 1;
    static constexpr u32 kChsLba = 2;
    static constexpr u32 kChsUser = 3;
    static constexpr u32 kChsChoices = 4;

    bool adjustPartitionType = false;   // step 1
    bool resizePartition = false;       // step 2
    bool adjustMBRCHS = false;          // step 3
    bool changeMBRWinIDAndBCD = false;  // step 4
    u32 partitionType = 0;              // the type for step 1
    u64 newSize = 0;                    // sectors, for step 2
    u32 chsIndex = 0;                   // which CHS choice is the target layout
    u16 cylinders[kChsChoices] = {};
    u8 heads[kChsChoices] = {};
    u8 sectors[kChsChoices] = {};
    bool adjustBSOffset = false;        // step 5
    bool adjustBSCHS = false;           // step 7
    bool patchLBA = false;              // step 6
    bool changeTargetVolumeID = false;  // step 8
};
