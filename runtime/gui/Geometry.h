#pragma once
// Geometry of the window toolkit: points, dimensions and rectangles in pixels.
#include <algorithm>

#include "runtime/core/Types.h"

struct Point {
    s32 x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Dim {
    s32 w = 0, h = 0;
    bool operator==(const Dim&) const = default;
};

struct Rect {
    s32 x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect&) const = default;

    bool empty() const noexcept { return w <= 0 || h <= 0; }
    s32 right() const noexcept { return x + w; }    // one past the last column
    s32 bottom() const noexcept { return y + h; }   // one past the last row
    bool contains(Point p) const noexcept { return p.x >= x && p.y >= y && p.x < right() && p.y < bottom(); }
    Rect translated(s32 dx, s32 dy) const noexcept { return {x + dx, y + dy, w, h}; }
    Rect intersect(const Rect& o) const noexcept {
        const s32 l = std::max(x, o.x), t = std::max(y, o.y);
        const s32 r = std::min(right(), o.right()), b = std::min(bottom(), o.bottom());
        if (r <= l || b <= t) return {l, t, 0, 0};
        return {l, t, r - l, b - t};
    }
    // The smallest rectangle holding both; an empty side is ignored.
    Rect unite(const Rect& o) const noexcept {
        if (empty()) return o;
        if (o.empty()) return *this;
        const s32 l = std::min(x, o.x), t = std::min(y, o.y);
        return {l, t, std::max(right(), o.right()) - l, std::max(bottom(), o.bottom()) - t};
    }
};

// Space inside a component's edge (insets) or around it in a layout (margins).
struct Insets {
    s32 left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const Insets&) const = default;
    s32 horizontal() const noexcept { return left + right; }
    s32 vertical() const noexcept { return top + bottom; }
};
