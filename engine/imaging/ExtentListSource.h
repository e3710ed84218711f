#pragma once
// Replays a range list as an area source: each range is one extent (the error-retry
// pass of a backup reads the blocks that failed before).
#include "engine/imaging/RangeList.h"
#include "filesystems/FileSystem.h"

class ExtentListSource : public AreaSource {
public:
    [[nodiscard]] static Ref<ExtentListSource> create(const RangeList& ranges);

    [[nodiscard]] bool nextUsedExtent(SectorExtent* out) override;
    // Restarts at the first range, whatever the argument says.
    void rewind(bool) override { cursor_ = 0; }
    [[nodiscard]] u32 getMaxGap() override { return 0; }
    void setMaxGap(u32) override {}
    // The ranges are replayed where they were found.
    [[nodiscard]] u64 shiftForSize(u64) override { return 0; }

private:
    explicit ExtentListSource(const RangeList& ranges) : ranges_(ranges) {}
    RangeList ranges_;
    size_t cursor_ = 0;
};
