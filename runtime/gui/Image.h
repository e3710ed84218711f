#pragma once
// Bitmaps of the window toolkit: 32-bit pixels 0xAARRGGBB, alpha 0 is transparent.
#include <vector>

#include "runtime/core/Object.h"
#include "runtime/gui/Geometry.h"

class QRT_API Image : public virtual Object {
public:
    // A bitmap of w x h pixels, all transparent; null for a size of 0 or above 4096.
    static Ref<Image> create(s32 w, s32 h);

    s32 width() const noexcept { return w_; }
    s32 height() const noexcept { return h_; }
    Dim size() const noexcept { return {w_, h_}; }
    // Pixels outside the bitmap read as 0 and ignore writes.
    u32 pixel(s32 x, s32 y) const noexcept;
    void setPixel(s32 x, s32 y, u32 argb) noexcept;
    u32* data() noexcept { return px_.data(); }
    const u32* data() const noexcept { return px_.data(); }

private:
    Image(s32 w, s32 h) : w_(w), h_(h), px_(static_cast<size_t>(w) * static_cast<size_t>(h), 0) {}
    s32 w_, h_;
    std::vector<u32> px_;
};

// Makes the bitmaps that decoders fill.
class QRT_API BitmapFactory : public virtual Object {
public:
    virtual Ref<Image> createBitmap(s32 w, s32 h) = 0;
};

// The bitmap factory of the graphics service: bitmaps that the display can draw.
class QRT_API RemoteBitmapFactory : public BitmapFactory {
public:
    static Ref<RemoteBitmapFactory> create();
    Ref<Image> createBitmap(s32 w, s32 h) override { return Image::create(w, h); }

private:
    RemoteBitmapFactory() = default;
};
