/*
 * Wraps only a non-null stream, so write can forward unchecked while it holds the monitor.
 */
#include "engine/base/LockedOutStrm.h"

Ref<LockedOutStrm> LockedOutStrm::create(Ref<OutStrm> inner) {
    if (!inner) return nullptr;
    return Ref<LockedOutStrm>(new LockedOutStrm(std::move(inner)));
}

u32 LockedOutStrm::write(const void* p, u32 n) {
    MonGuard guard(*monitor_);
    return inner_->write(p, n);
}
