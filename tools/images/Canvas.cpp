/*
 * Fills round and straight-edged shapes pixel by pixel on a surface that starts out in the key
 * colour. Discs and rings are reduced to wedges and strokes to polygons, so two fill loops do all
 * the work. Both test pixel centres and set whole pixels without blending, which keeps mixtures
 * with the key colour out of the edges.
 */
#include "tools/images/Canvas.h"

#include <algorithm>
#include <cmath>

Canvas::Canvas(s32 w, s32 h) : fb_(w, h), g_(fb_) { g_.fillRect(0, 0, w, h, kKey); }

void Canvas::disc(double cx, double cy, double r, u32 rgb) { ring(cx, cy, 0, r, rgb); }

void Canvas::ring(double cx, double cy, double r0, double r1, u32 rgb) { wedge(cx, cy, r0, r1, 0, 360, rgb); }

void Canvas::wedge(double cx, double cy, double r0, double r1, double a0, double a1, u32 rgb) {
    for (s32 y = 0; y < height(); ++y)
        for (s32 x = 0; x < width(); ++x) {
            // Distances run from the pixel's centre, and dy is turned round because rows count
            // downwards while angles run counter-clockwise.
            const double dx = x + 0.5 - cx, dy = cy - (y + 0.5);
            const double d = std::sqrt(dx * dx + dy * dy);
            if (d < r0 || d > r1) continue;
            double a = std::atan2(dy, dx) * 180.0 / M_PI;
            if (a < 0) a += 360;
            // A start above the end means a wedge across 0 degrees: 350 to 10 takes in 355 and 5.
            const bool inside = a0 <= a1 ? (a >= a0 && a <= a1) : (a >= a0 || a <= a1);
            if (inside || a1 - a0 >= 360) g_.setPixel(x, y, rgb);
        }
}

void Canvas::polygon(const std::vector<std::pair<double, double>>& pts, u32 rgb) {
    const size_t n = pts.size();
    for (s32 y = 0; y < height(); ++y) {
        const double py = y + 0.5;
        std::vector<double> xs;
        for (size_t i = 0; i < n; ++i) {
            const auto [x0, y0] = pts[i];
            const auto [x1, y1] = pts[(i + 1) % n];
            // Keeps edges with one end above the row's centre and one below or on it. This skips
            // horizontal edges, which would divide by zero, and counts a corner shared by two
            // passing edges once.
            if ((y0 <= py) == (y1 <= py)) continue;
            xs.push_back(x0 + (py - y0) * (x1 - x0) / (y1 - y0));
        }
        std::sort(xs.begin(), xs.end());
        // Sorted crossings bound the inside in pairs, right end excluded: 2.3 and 5.5 fill pixels
        // 2 to 4, and a neighbour starting at 5.5 begins with pixel 5.
        for (size_t i = 0; i + 1 < xs.size(); i += 2)
            for (s32 x = static_cast<s32>(std::ceil(xs[i] - 0.5)); x + 0.5 < xs[i + 1]; ++x) g_.setPixel(x, y, rgb);
    }
}

void Canvas::stroke(double x0, double y0, double x1, double y1, double width, u32 rgb) {
    // The lower bound on the length avoids dividing by zero; a stroke of no length collapses to a
    // point and paints nothing.
    const double dx = x1 - x0, dy = y1 - y0, len = std::max(1e-9, std::sqrt(dx * dx + dy * dy));
    const double nx = -dy / len * width / 2, ny = dx / len * width / 2;
    polygon({{x0 + nx, y0 + ny}, {x1 + nx, y1 + ny}, {x1 - nx, y1 - ny}, {x0 - nx, y0 - ny}}, rgb);
}
