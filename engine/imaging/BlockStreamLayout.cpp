/*
 * Fills and checks sync records: the check word is computed with its own field at 0, so summing an
 * intact record with it in place gives 0.
 */
#include "engine/imaging/BlockStreamLayout.h"

#include "engine/imaging/Checksum16.h"
#include "runtime/core/Mem.h"

namespace blockstream {

void makeSync(SyncRecord& r, u64 block) noexcept {
    Mem::copy(r.tag, kTag, sizeof kTag);
    r.block = block;
    r.check = 0;
    r.check = checksum16(&r, kSyncWords);
}

[[nodiscard]] bool isValidSync(const void* p) noexcept {
    if (Mem::compare(p, kTag, sizeof kTag) != 0) return false;
    return checksum16(p, kSyncWords) == 0;
}

}  // namespace blockstream
