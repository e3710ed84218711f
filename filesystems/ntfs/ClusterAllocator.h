#pragma once
// What the NTFS attribute code needs of the volume's cluster bitmap: allocation of
// clusters (possibly fewer than asked; callers loop) and their release. The driver's
// bitmap implements it.
#include "runtime/core/Object.h"

struct ClusterRange {
    static constexpr u64 kNone = ~u64(0);
    u64 first = kNone;
    u64 count = 0;
    [[nodiscard]] bool empty() const noexcept { return count == 0; }
};

class ClusterAllocator : public virtual Object {
public:
    // Up to count free clusters in one run, marked used; {kNone, 0} when none is free.
    // mftZone: the clusters are for the MFT's own growth.
    virtual ClusterRange allocate(u64 count, bool mftZone) = 0;
    [[nodiscard]] virtual bool clearRange(u64 first, u64 count) = 0;
};
