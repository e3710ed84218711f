#pragma once
// Drawing into a 32-bit framebuffer through a stack of clip-and-translate states.
//
// Colours are 0xRRGGBB; the framebuffer keeps pixels as 0xFFRRGGBB. Coordinates are
// relative to the current origin; everything drawn is cut to the current clip.
#include <string_view>
#include <vector>

#include "runtime/gui/Geometry.h"
#include "runtime/gui/Image.h"
#include "runtime/gui/WinFont.h"

class QRT_API Framebuffer {
public:
    Framebuffer(s32 w, s32 h) : w_(w), h_(h), px_(static_cast<size_t>(w) * static_cast<size_t>(h), 0xFF000000u) {}
    s32 width() const noexcept { return w_; }
    s32 height() const noexcept { return h_; }
    u32 pixel(s32 x, s32 y) const noexcept {
        if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
        return px_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)];
    }
    u32* row(s32 y) noexcept { return px_.data() + static_cast<size_t>(y) * static_cast<size_t>(w_); }
    const u32* data() const noexcept { return px_.data(); }

private:
    s32 w_, h_;
    std::vector<u32> px_;
};

class QRT_API Graphics {
public:
    explicit Graphics(Framebuffer& fb);

    // Moves the origin to (x, y) of the current one and narrows the clip to the
    // rectangle r given in the new origin's coordinates; pop() goes back.
    void push(s32 x, s32 y, const Rect& r);
    void pop();
    // The clip in the current origin's coordinates.
    Rect clip() const;
    Point origin() const { return top().origin; }

    void fillRect(s32 x, s32 y, s32 w, s32 h, u32 rgb);
    // One-pixel outline along the rectangle's inside edge.
    void drawRect(s32 x, s32 y, s32 w, s32 h, u32 rgb);
    void drawLine(s32 x0, s32 y0, s32 x1, s32 y1, u32 rgb);
    void fillRoundRect(s32 x, s32 y, s32 w, s32 h, s32 radius, u32 rgb);
    void drawRoundRect(s32 x, s32 y, s32 w, s32 h, s32 radius, u32 rgb);
    // Draws the image with its top-left corner at (x, y); transparent pixels are left
    // out and partly transparent ones blended.
    void drawImage(const Image& img, s32 x, s32 y);
    // Draws text with the top of its line at y; returns the width drawn.
    s32 drawText(const WinFont& font, std::string_view text, s32 x, s32 y, u32 rgb);
    void setPixel(s32 x, s32 y, u32 rgb);

private:
    struct State {
        Point origin;
        Rect clip;  // in framebuffer coordinates
    };
    const State& top() const { return stack_.back(); }
    void span(s32 x0, s32 x1, s32 y, u32 rgb);  // framebuffer coordinates, clipped
    // How far the row dy (0 = top) of a corner of radius r is inset.
    static s32 cornerInset(s32 r, s32 dy);

    Framebuffer& fb_;
    std::vector<State> stack_;
};
