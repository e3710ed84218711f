/*
 * Draws in software straight into the rows of the framebuffer. Shapes, lines and text come down to
 * span(), which cuts a horizontal run to the current clip and writes it; images clip their
 * rectangle once and blend pixel by pixel. The top of the state stack holds origin and clip, both
 * in framebuffer coordinates, so drawing calls add the origin first. Each push() needs its pop()
 * to give the caller its state back.
 */
#include "runtime/gui/Graphics.h"

#include <cmath>
#include <cstdlib>

namespace {
u32 opaque(u32 rgb) { return 0xFF000000u | (rgb & 0xFFFFFFu); }

u32 blend(u32 dst, u32 src) {
    const u32 a = src >> 24;
    if (a == 0xFF) return src;
    // Weighted mean of the two channels, rounded to nearest: s = 255 over d = 0 with a = 128 gives
    // 32767 / 255 = 128.
    const auto mix = [a](u32 d, u32 s) { return (s * a + d * (255 - a) + 127) / 255; };
    const u32 r = mix((dst >> 16) & 0xFF, (src >> 16) & 0xFF);
    const u32 g = mix((dst >> 8) & 0xFF, (src >> 8) & 0xFF);
    const u32 b = mix(dst & 0xFF, src & 0xFF);
    return 0xFF000000u | (r << 16) | (g << 8) | b;
}
}  // namespace

// The base state covers the whole framebuffer. Later clips only narrow it, which keeps row and
// column accesses in range.
Graphics::Graphics(Framebuffer& fb) : fb_(fb) { stack_.push_back({{0, 0}, {0, 0, fb.width(), fb.height()}}); }

void Graphics::push(s32 x, s32 y, const Rect& r) {
    // t points into the vector and may dangle once push_back() has grown it, so the new state is
    // computed from it first.
    const State& t = top();
    const Point o{t.origin.x + x, t.origin.y + y};
    stack_.push_back({o, t.clip.intersect(r.translated(o.x, o.y))});
}

void Graphics::pop() {
    // The base state stays, so top() always has an entry.
    if (stack_.size() > 1) stack_.pop_back();
}

Rect Graphics::clip() const { return top().clip.translated(-top().origin.x, -top().origin.y); }

void Graphics::span(s32 x0, s32 x1, s32 y, u32 rgb) {
    const Rect& c = top().clip;
    // Must come before row(), which does no range check.
    if (y < c.y || y >= c.bottom()) return;
    x0 = std::max(x0, c.x);
    x1 = std::min(x1, c.right());
    u32* row = fb_.row(y);
    for (s32 x = x0; x < x1; ++x) row[x] = opaque(rgb);
}

void Graphics::setPixel(s32 x, s32 y, u32 rgb) {
    const s32 fx = x + top().origin.x, fy = y + top().origin.y;
    span(fx, fx + 1, fy, rgb);
}

void Graphics::fillRect(s32 x, s32 y, s32 w, s32 h, u32 rgb) {
    const Point o = top().origin;
    for (s32 r = 0; r < h; ++r) span(o.x + x, o.x + x + w, o.y + y + r, rgb);
}

void Graphics::drawRect(s32 x, s32 y, s32 w, s32 h, u32 rgb) {
    if (w <= 0 || h <= 0) return;
    fillRect(x, y, w, 1, rgb);
    fillRect(x, y + h - 1, w, 1, rgb);
    fillRect(x, y, 1, h, rgb);
    fillRect(x + w - 1, y, 1, h, rgb);
}

void Graphics::drawLine(s32 x0, s32 y0, s32 x1, s32 y1, u32 rgb) {
    const s32 dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
    const s32 sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    // Bresenham's method with one error term for both axes; dy is kept negative. From (0, 0) to
    // (3, 1) err starts at 2 and the pixels are (0, 0), (1, 0), (2, 1), (3, 1).
    s32 err = dx + dy;
    for (;;) {
        setPixel(x0, y0, rgb);
        if (x0 == x1 && y0 == y1) return;
        const s32 e2 = 2 * err;
        if (e2 >= dy) { err += dy; x0 += sx; }
        if (e2 <= dx) { err += dx; y0 += sy; }
    }
}

s32 Graphics::cornerInset(s32 r, s32 dy) {
    // Row dy of the corner square: the circle of radius r centred at (r, r).
    const double d = r - dy - 0.5;
    // The maximum with 0 covers rows outside the circle. For r = 4, row 0 gives an inset of 2 and
    // row 1 gives 1; row -1, which drawRoundRect() asks for, gives the full 4.
    const double half = std::sqrt(std::max(0.0, static_cast<double>(r) * r - d * d));
    return static_cast<s32>(std::lround(r - half));
}

void Graphics::fillRoundRect(s32 x, s32 y, s32 w, s32 h, s32 radius, u32 rgb) {
    // The radius is held to half the shorter side so that corners cannot overlap: 10 x 6 with
    // radius 5 uses 3.
    const s32 r = std::max(0, std::min(radius, std::min(w, h) / 2));
    for (s32 row = 0; row < h; ++row) {
        // Distance to the nearer horizontal edge, so the bottom corners mirror the top ones.
        const s32 fromEdge = std::min(row, h - 1 - row);
        const s32 inset = fromEdge < r ? cornerInset(r, fromEdge) : 0;
        fillRect(x + inset, y + row, w - 2 * inset, 1, rgb);
    }
}

void Graphics::drawRoundRect(s32 x, s32 y, s32 w, s32 h, s32 radius, u32 rgb) {
    const s32 r = std::max(0, std::min(radius, std::min(w, h) / 2));
    for (s32 row = 0; row < h; ++row) {
        const s32 fromEdge = std::min(row, h - 1 - row);
        const s32 inset = fromEdge < r ? cornerInset(r, fromEdge) : 0;
        if (row == 0 || row == h - 1) {
            fillRect(x + inset, y + row, w - 2 * inset, 1, rgb);
        } else {
            // Cover the horizontal run between this row's inset and the neighbour's
            // nearer the edge, so the curve has no gaps.
            const s32 outer = fromEdge < r ? cornerInset(r, fromEdge - 1) : inset;
            // At least one pixel, for the straight sides and for rows with equal insets.
            const s32 runW = std::max(1, outer - inset);
            fillRect(x + inset, y + row, runW, 1, rgb);
            fillRect(x + w - inset - runW, y + row, runW, 1, rgb);
        }
    }
}

void Graphics::drawImage(const Image& img, s32 x, s32 y) {
    const Point o = top().origin;
    const Rect& c = top().clip;
    // Clipping here keeps the loops inside both the framebuffer row and the image.
    const Rect dst = c.intersect({o.x + x, o.y + y, img.width(), img.height()});
    for (s32 fy = dst.y; fy < dst.bottom(); ++fy) {
        u32* row = fb_.row(fy);
        for (s32 fx = dst.x; fx < dst.right(); ++fx) {
            const u32 p = img.pixel(fx - o.x - x, fy - o.y - y);
            if ((p >> 24) == 0) continue;
            row[fx] = blend(row[fx], p);
        }
    }
}

s32 Graphics::drawText(const WinFont& font, std::string_view text, s32 x, s32 y, u32 rgb) {
    s32 pen = x;
    for (char ch : text) {
        // Without the cast, characters above 0x7F could turn negative where char is signed.
        const u8 c = static_cast<u8>(ch);
        const u32 adv = font.advance(c);
        for (u32 gy = 0; gy < font.height(); ++gy)
            for (u32 gx = 0; gx < adv; ++gx)
                if (font.ink(c, gx, gy)) setPixel(pen + static_cast<s32>(gx), y + static_cast<s32>(gy), rgb);
        pen += static_cast<s32>(adv);
    }
    return pen - x;
}
