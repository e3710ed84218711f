#pragma once
// A horizontal progress bar over a range of values. Created with its height, the
// blocks of its fill (gap between blocks, block width), the inset of the fill inside
// the frame (x, y) and a style: 0 a solid fill, 1 a fill of blocks. The filled width
// is (value - minimum) / (maximum - minimum) of the inside, rounded down; values
// outside the range are held at its ends.
#include "runtime/gui/Comp.h"

class QRT_API ProgressBar : public Comp {
public:
    static constexpr u32 kTrough = 0xFFFFFF, kFrame = 0x06274E, kFill = 0x306090;
    static Ref<ProgressBar> create(s32 height, Dim blocks, Dim inset, u32 style);
    void setRange(s64 minimum, s64 maximum);
    void setValue(s64 v);
    s64 value() const noexcept { return value_; }
    s64 minimum() const noexcept { return min_; }
    s64 maximum() const noexcept { return max_; }
    // Width in pixels of the filled part.
    s32 filledWidth() const;

protected:
    ProgressBar() = default;
    void paintComponent(Graphics& g) override;
    Dim computePreferredSize() const override;

private:
    s32 height_ = 20;
    Dim blocks_, inset_;
    u32 style_ = 0;
    s64 min_ = 0, max_ = 100, value_ = 0;
};
