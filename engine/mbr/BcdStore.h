#pragma once
// The boot-configuration store "/Boot/BCD" of one volume: read whole, its device
// elements rewritten (BcdHive.h), written back in place.
#include <vector>

#include "engine/mbr/BcdHive.h"
#include "filesystems/VolumeFiles.h"

enum class BcdStoreResult {
    kChanged,    // elements matched and the store was written back
    kUnchanged,  // no store on the volume, or no element matched
    kFailed,     // a store is there but was not patched: too large, unreadable, damaged,
                 // or the write failed (each logged)
};

BcdStoreResult patchBcdStoreElements(const Ref<VolumeFiles>& fs, const std::vector<BcdRewrite>& rules);

// One rule; true when an element matched and the store was written back.
[[nodiscard]] bool patchBcdStore(const Ref<VolumeFiles>& fs, u32 oldSignature, u32 newSignature, u64 oldOffset, u64 newOffset);
