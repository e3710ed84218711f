#pragma once
// What the NTFS attribute code needs of the volume's cluster bitmap: allocation of
// clusters (possibly fewer than asked; callers loop) and their release. The driver's
// bitmap implements it.
#include "engine/base/Logger.h"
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

    // Frees clusters that are no longer used. A range that cannot be freed stays marked
    // used, with a log line: space lost until the volume is checked, never a cluster
    // handed out twice, so the caller goes on.
    void release(u64 first, u64 count) {
        if (!clearRange(first, count))
            Logger::line(kLogWarning, "NTFS: clusters ", first, "..", first + count - 1,
                         " could not be freed and stay marked used");
    }
};
