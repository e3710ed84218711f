#pragma once
// Where a sector of a source volume lands when the volume is restored into a target of
// another size: shift(sector) is the displacement added to the sector's position.
#include "runtime/core/Object.h"

class BlockMapper : public virtual Object {
public:
    virtual s64 shift(u64 sector) = 0;
};

// The same displacement for every sector (an area that moves as a whole).
class ConstBlockMapper : public BlockMapper {
public:
    [[nodiscard]] static Ref<BlockMapper> create(u64 displacement);
    s64 shift(u64) override { return static_cast<s64>(displacement_); }

private:
    explicit ConstBlockMapper(u64 displacement) : displacement_(displacement) {}
    u64 displacement_;
};
