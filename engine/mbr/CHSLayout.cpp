/*
 * Derives the head count a CHS layout stands for from its mode, and checks it against what a
 * partition-table entry can hold.
 */
#include "engine/mbr/CHSLayout.h"

#include <algorithm>

#include "engine/base/Logger.h"

namespace {
constexpr u32 kMaxTranslatedCylinders = 1024;
}

u32 CHSLayout::effectiveHeads() const {
    switch (mode) {
    case kModeStored: return heads;
    case kModeShifted: {
        u32 k = 0;
        while (k < 31 && (cylinders >> k) > kMaxTranslatedCylinders) ++k;
        // With 16383 cylinders and 16 heads k ends at 4, and 256 is cut to 255.
        const u64 shifted = u64(heads) << k;
        return u32(std::min<u64>(shifted, kMaxTableHeads));
    }
    case kModeFullHeads: return kMaxTableHeads;
    default:
        Logger::line(kLogError, "Invalid CHS mode");
        return heads;
    }
}

bool CHSLayout::fitsTable() const {
    if (!isSet()) return false;
    const u32 h = effectiveHeads();
    return h >= 1 && h <= kMaxTableHeads && sectors <= kMaxTableSectors;
}
