/*
 * Paints the bar at its current component size; the stored width and height only feed the
 * preferred size and the getters.
 */
#include "ui/speedtest/SpeedBar.h"

Ref<SpeedBar> SpeedBar::create(u32 width, u32 height, u32 fillColor, u32 lightColor, u32 shadeColor) {
    Ref<SpeedBar> bar(new SpeedBar());
    bar->width_ = width;
    bar->height_ = height;
    bar->fillColor_ = fillColor;
    bar->lightColor_ = lightColor;
    bar->shadeColor_ = shadeColor;
    return bar;
}

void SpeedBar::paintComponent(Graphics& g) {
    const s32 w = size().w, h = size().h;
    if (w <= 0 || h <= 0) return;
    if (w > 2 && h > 2) g.fillRect(1, 1, w - 2, h - 2, fillColor_);
    g.drawLine(0, 0, w - 1, 0, lightColor_);
    if (h > 1) g.drawLine(0, 1, 0, h - 1, lightColor_);
    g.drawLine(0, h - 1, w - 1, h - 1, shadeColor_);
    // Stops at h - 2 because the bottom line already painted the corner pixel.
    if (h > 1) g.drawLine(w - 1, 0, w - 1, h - 2, shadeColor_);
}
