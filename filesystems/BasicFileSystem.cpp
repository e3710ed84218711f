/*
 * Serves a fixed sector range as a one-shot iteration: rewind arms it, one nextUsedExtent call
 * hands out the whole range, and later calls report the end until the next rewind.
 */
#include "filesystems/BasicFileSystem.h"

bool BasicFileSystem::getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
    const u64 total = totalSectors();
    if (minimum) *minimum = total;
    if (maximum) *maximum = total;
    if (hardMaximum) *hardMaximum = total;
    return false;
}

Ref<FileSystem> RangeFileSystem::create(Ref<BlockDev>, u64 first, u64 last) {
    if (last < first) return nullptr;
    return Ref<FileSystem>(new RangeFileSystem(first, last));
}

bool RangeFileSystem::nextUsedExtent(SectorExtent* out) {
    if (!pending_ || !hasRange_) {
        if (out) *out = SectorExtent::none();
        return false;
    }
    pending_ = false;
    if (out) *out = {first_, last_};
    return true;
}

// Needs sectors of at least 1: for 0 the subtraction would wrap to the largest u64, so create uses
// the other constructor then.
RawFileSystem::RawFileSystem(u64 sectors) : RangeFileSystem(0, sectors - 1) {}

RawFileSystem::RawFileSystem() : RangeFileSystem() {}

Ref<FileSystem> RawFileSystem::create(Ref<BlockDev> device) {
    const u64 sectors = device ? device->sectorCount() : 0;
    if (sectors == 0) return Ref<FileSystem>(new RawFileSystem());
    return Ref<FileSystem>(new RawFileSystem(sectors));
}
