/*
 * Creates bitmaps within a size limit and checks pixel access against the edges.
 */
#include "runtime/gui/Image.h"

namespace {
constexpr s32 kMaxSide = 4096;
}

Ref<Image> Image::create(s32 w, s32 h) {
    // Refused before the constructor allocates; the largest bitmap, 4096 x 4096 at 4 bytes a
    // pixel, takes 64 MiB.
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return nullptr;
    return Ref<Image>(new Image(w, h));
}

u32 Image::pixel(s32 x, s32 y) const noexcept {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return 0;
    return px_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)];
}

void Image::setPixel(s32 x, s32 y, u32 argb) noexcept {
    if (x < 0 || y < 0 || x >= w_ || y >= h_) return;
    px_[static_cast<size_t>(y) * static_cast<size_t>(w_) + static_cast<size_t>(x)] = argb;
}

Ref<RemoteBitmapFactory> RemoteBitmapFactory::create() { return Ref<RemoteBitmapFactory>(new RemoteBitmapFactory); }
