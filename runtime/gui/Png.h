#pragma once
// PNG files of screenshots and test references.
#include <string>

#include "runtime/gui/Graphics.h"

class QRT_API Png {
public:
    // Writes the pixels as an 8-bit RGB PNG; false when the file cannot be written.
    static bool write(const std::string& path, const Framebuffer& fb);
    static bool write(const std::string& path, const Image& img);
    // Reads a PNG as opaque-or-transparent 0xAARRGGBB pixels; null when unreadable.
    static Ref<Image> read(const std::string& path);
};
