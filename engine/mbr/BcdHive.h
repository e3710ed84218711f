#pragma once
// Rewriting the partition device elements of a boot-configuration hive held in memory.
//
// The hive is walked bin by bin (each bin as long as its header says) and cell by cell;
// every field is bounded by the bin and the bytes given. A device element is an in-use
// cell of 96 bytes that names an MBR partition (kind 6, data length 0x48, style 1).
#include <vector>

#include "runtime/core/Types.h"

struct BcdRewrite {
    u32 oldSignature = 0;  // 0: any signature
    u32 newSignature = 0;  // 0: the element becomes the boot device (style 0, offset 0)
    u64 oldOffset = 0;     // partition start in bytes; 0: any
    u64 newOffset = 0;     // 0: the offset stays
};

enum class HivePatchResult {
    kChanged,    // at least one element matched and was rewritten
    kUnchanged,  // a sound hive without a matching element
    kDamaged,    // not a hive, or its bins or cells are damaged; nothing was changed
};

// Rewrites each device element by the first rule that matches it. A damaged hive is
// logged and left exactly as it was.
HivePatchResult patchHiveElements(u8* bytes, u32 length, const std::vector<BcdRewrite>& rules);

// One rule; true when any element matched (the bytes are changed in place).
[[nodiscard]] bool patchHive(u8* bytes, u32 length, u32 oldSignature, u32 newSignature, u64 oldOffset, u64 newOffset);
