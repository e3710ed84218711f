/*
 * Discards the engine log, reads one environment switch and validates extent walks for the fuzz
 * targets. The first two act once per process through function-local statics, so a later change to
 * the environment goes unnoticed.
 */
#include "tools/fuzz/FuzzSupport.h"

#include <cstdlib>

#include "engine/base/Logger.h"
#include "tools/fuzz/FuzzDevice.h"

namespace {
class DiscardStrm : public OutStrm {
public:
    // Claims that all n bytes were written, so the caller sees no short write.
    u32 write(const void*, u32 n) override { return n; }
};
} // namespace

void fuzzQuietLog() {
    static const bool done = Logger::setOutput(0, makeRef<DiscardStrm>());
    (void)done;
}

bool fuzzStrict() {
    static const bool strict = [] {
        const char* v = std::getenv("FUZZ_STRICT");
        return v && v[0] == '1';
    }();
    return strict;
}

u64 fuzzCheckExtents(AreaSource& source, bool usedOnly, u64 sectors, u64 maxExtents) {
    source.rewind(usedOnly);
    SectorExtent e;
    u64 covered = 0;
    u64 next = 0;
    // The limit is tested first, so reaching it ends the walk without a failure.
    for (u64 n = 0; n < maxExtents && source.nextUsedExtent(&e); ++n) {
        if (e.isNone()) fuzzFail("an extent of none came with true");
        if (e.first > e.last) fuzzFail("extent ends before it starts");
        if (e.last >= sectors) fuzzFail("extent outside the volume");
        if (e.first < next) fuzzFail("extents not ascending or overlapping");
        // next is the first sector still allowed: after an extent 0 to 9 it is 10, so one starting
        // at 10 passes and one at 9 stops the run. The bound check above keeps last + 1 from
        // wrapping.
        next = e.last + 1;
        covered += e.last - e.first + 1;
    }
    return covered;
}
