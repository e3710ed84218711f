/*
 * Forwards drive list queries through one atomic pointer to a table of functions; without a table
 * the answers are null and 0.
 */
#include "disk/DriveLookup.h"

#include <atomic>

#include "disk/Disk.h"

DISK_NS_BEGIN

namespace {
std::atomic<const DriveLookup::Access*>& installedAccess() noexcept {
    static std::atomic<const DriveLookup::Access*> access{nullptr};
    return access;
}

// Acquire pairs with the release in install, so a reader that sees the pointer also sees the
// filled-in table.
const DriveLookup::Access* access() noexcept { return installedAccess().load(std::memory_order_acquire); }
}  // namespace

void DriveLookup::install(const Access* a) noexcept { installedAccess().store(a, std::memory_order_release); }

Ref<Disk> DriveLookup::findDisk(s32 number) {
    const Access* a = access();
    return a ? a->findDisk(number) : nullptr;
}

u32 DriveLookup::size() {
    const Access* a = access();
    return a ? a->size() : 0;
}

Ref<Disk> DriveLookup::at(u32 index) {
    const Access* a = access();
    return a ? a->at(index) : nullptr;
}

DISK_NS_END
