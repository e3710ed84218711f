#pragma once
// A flat bar with a light top-left and a shaded bottom-right edge: the speed test's
// picture of one rate. Its preferred size is its width and height; it has no minimum
// or maximum.
#include "runtime/gui/Comp.h"

class SpeedBar : public Comp {
public:
    static Ref<SpeedBar> create(u32 width, u32 height, u32 fillColor, u32 lightColor, u32 shadeColor);

    u32 width() const noexcept { return width_; }
    u32 height() const noexcept { return height_; }

protected:
    void paintComponent(Graphics& g) override;
    Dim computePreferredSize() const override { return {static_cast<s32>(width_), static_cast<s32>(height_)}; }

private:
    SpeedBar() = default;
    u32 width_ = 0, height_ = 0;
    u32 fillColor_ = 0, lightColor_ = 0, shadeColor_ = 0;
};
