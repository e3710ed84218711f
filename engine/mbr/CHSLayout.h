#pragma once
// The CHS geometry the fix-up writes into a target's partition table and boot sectors.
#include "runtime/core/Types.h"

struct CHSLayout {
    // Modes: the stored heads; heads doubled until the cylinders fit 1024 (LBA-assisted
    // translation); 255 heads.
    static constexpr u32 kModeStored = 1;
    static constexpr u32 kModeShifted = 2;
    static constexpr u32 kModeFullHeads = 3;
    // What a CHS triple of a partition table can hold.
    static constexpr u32 kMaxTableHeads = 255;
    static constexpr u32 kMaxTableSectors = 63;

    u32 cylinders = 0;
    u32 heads = 0;
    u32 sectors = 0;  // per track
    u32 mode = 0;

    // All four values non-zero.
    [[nodiscard]] bool isSet() const noexcept { return cylinders && heads && sectors && mode; }
    // The head count the layout stands for (an unknown mode logs and gives the stored
    // heads). Translation never goes past 255 heads.
    [[nodiscard]] u32 effectiveHeads() const;
    // Set, and its heads and sectors fit the packed CHS bytes of a table entry.
    [[nodiscard]] bool fitsTable() const;
};
