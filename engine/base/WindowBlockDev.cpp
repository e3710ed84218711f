/*
 * Builds both window forms only over a non-null device, because the WindowDevice constructor asks
 * the inner device for its sector count straight away.
 */
#include "engine/base/WindowBlockDev.h"

Ref<WindowBlockDev> WindowBlockDev::create(Ref<BlockDev> device, bool writable, u64 start, u64 length) {
    if (!device) return nullptr;
    return Ref<WindowBlockDev>(new WindowBlockDev(std::move(device), writable, start, length));
}

Ref<SubRangeDevice> SubRangeDevice::create(Ref<BlockDev> inner, bool writable, u64 start, u64 length) {
    if (!inner) return nullptr;
    return Ref<SubRangeDevice>(new SubRangeDevice(std::move(inner), writable, start, length));
}
