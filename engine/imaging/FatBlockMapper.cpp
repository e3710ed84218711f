#include "engine/imaging/FatBlockMapper.h"

#include <algorithm>

#include "runtime/core/Mem.h"

namespace {

constexpr u32 kBootSectorBytes = 512;
constexpr u64 kMaxSector = 0xFFFFFFFF;

}  // namespace

Ref<BlockMapper> FatBlockMapper::create(u64 newSize, u64 baseSector, const void* bootSector) {
    if (!bootSector) return nullptr;
    const u8* boot = static_cast<const u8*>(bootSector);
    FatGeometry g;
    // The volume's own sector size and size: the boot sector is all there is to go by.
    if (!FatBootCheck::geometry(boot, kBootSectorBytes, le16(boot + 11), ~u64(0), &g, nullptr)) return nullptr;
    newSize = std::min(newSize, kMaxSector);
    FatResizeLayout grown;
    if (!FatResizePlan::layoutFor(g, newSize, &grown)) return nullptr;
    return Ref<BlockMapper>(new FatBlockMapper(g, grown, newSize, baseSector));
}

s64 FatBlockMapper::shift(u64 sector) {
    const u64 s = std::min(sector, kMaxSector);
    if (s < base_) return 0;
    // A displacement towards the volume start (a vanished root area) wraps: read it signed.
    return static_cast<s64>(FatResizePlan::shiftForSize(geometry_, newSize_, s - base_));
}
