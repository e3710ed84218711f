#pragma once
// The drawing surface of the image generator: the toolkit's painter on a framebuffer
// whose background is a key colour that becomes the transparent colour of the GIF
// file, plus the round shapes the icons need (discs, rings, wedges, polygons).
#include <vector>

#include "runtime/gui/Graphics.h"

class Canvas {
public:
    static constexpr u32 kKey = 0xFF00FF;  // never used by a drawing: transparent
    Canvas(s32 w, s32 h);
    s32 width() const { return fb_.width(); }
    s32 height() const { return fb_.height(); }
    Graphics& g() { return g_; }
    const Framebuffer& pixels() const { return fb_; }

    void disc(double cx, double cy, double r, u32 rgb);
    void ring(double cx, double cy, double r0, double r1, u32 rgb);
    // Part of a disc between two angles in degrees (0 to the right, counter-clockwise).
    void wedge(double cx, double cy, double r0, double r1, double a0, double a1, u32 rgb);
    // A filled polygon (even-odd rule), corners in pixel coordinates.
    void polygon(const std::vector<std::pair<double, double>>& pts, u32 rgb);
    // A straight stroke of the given thickness.
    void stroke(double x0, double y0, double x1, double y1, double width, u32 rgb);

private:
    Framebuffer fb_;
    Graphics g_;
};
