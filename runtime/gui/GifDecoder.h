#pragma once
// The GIF image decoder: every frame of a GIF file, composed as the file says
// (frame position, transparency, disposal), each frame a full-size image.
#include <string_view>

#include "runtime/gui/Image.h"
#include "runtime/io/Stream.h"

// Yields the images of one GIF file in file order.
class QRT_API GifFilter : public virtual Object {
public:
    // Moves to the next image; false at the end (or for a damaged file).
    virtual bool next() = 0;
    // The current image (null before the first next()).
    virtual Ref<Image> image() const = 0;
    // Number of images in the file; delay of the current one in milliseconds.
    virtual u32 frameCount() const = 0;
    virtual u32 delayMs() const = 0;
};

class QRT_API GifFilterFactory {
public:
    // Decodes the whole stream; null (with a line on the debug output) when it is no
    // readable GIF. Images come from the bitmap factory.
    static Ref<GifFilter> create(const Ref<InStrm>& source, const Ref<BitmapFactory>& bitmaps);
    static Ref<GifFilter> fromBytes(std::string_view bytes, const Ref<BitmapFactory>& bitmaps);
};
