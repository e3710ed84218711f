/*
 * Keeps one probe function in an atomic pointer; the release store in install pairs with the
 * acquire load in probe.
 */
#include "disk/VolumeProbe.h"

#include <atomic>

DISK_NS_BEGIN

namespace {
std::atomic<VolumeProbe::Function>& installedProbe() noexcept {
    static std::atomic<VolumeProbe::Function> probe{nullptr};
    return probe;
}
}  // namespace

void VolumeProbe::install(Function probe) noexcept { installedProbe().store(probe, std::memory_order_release); }

bool VolumeProbe::probe(const Ref<BlockDev>& device, VolumeFacts& facts) {
    // Loaded once, so the pointer tested is the one called.
    const Function fn = installedProbe().load(std::memory_order_acquire);
    if (!fn || !device) return false;
    return fn(device, facts);
}

DISK_NS_END
