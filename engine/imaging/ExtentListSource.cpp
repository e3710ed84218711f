/*
 * Hands out its ranges one per call, moving the cursor on even for a null out; past the last it
 * answers false until rewind.
 */
#include "engine/imaging/ExtentListSource.h"

Ref<ExtentListSource> ExtentListSource::create(const RangeList& ranges) {
    return Ref<ExtentListSource>(new ExtentListSource(ranges));
}

bool ExtentListSource::nextUsedExtent(SectorExtent* out) {
    if (cursor_ >= ranges_.size()) {
        if (out) *out = SectorExtent::none();
        return false;
    }
    const BlockRange& r = ranges_[cursor_++];
    if (out) *out = {r.first, r.last};
    return true;
}
