/*
 * Converts between 0xAARRGGBB pixels in memory and PNG files through libpng's simplified API. Both
 * write overloads share writeRgba, and read does the reverse through a temporary byte buffer.
 */
#include "runtime/gui/Png.h"

#include <png.h>

#include <cstring>
#include <vector>

namespace {
bool writeRgba(const std::string& path, s32 w, s32 h, const u32* px) {
    png_image img;
    // libpng expects the structure zeroed and its version set before the first call.
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    img.width = static_cast<png_uint_32>(w);
    img.height = static_cast<png_uint_32>(h);
    img.format = PNG_FORMAT_RGBA;
    std::vector<u8> bytes(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(h); ++i) {
        // PNG wants the bytes in the order R, G, B, A whatever the machine's byte order:
        // 0x80FF4010 becomes FF 40 10 80.
        bytes[i * 4] = static_cast<u8>(px[i] >> 16);
        bytes[i * 4 + 1] = static_cast<u8>(px[i] >> 8);
        bytes[i * 4 + 2] = static_cast<u8>(px[i]);
        bytes[i * 4 + 3] = static_cast<u8>(px[i] >> 24);
    }
    const int ok = png_image_write_to_file(&img, path.c_str(), 0, bytes.data(), 0, nullptr);
    png_image_free(&img);
    return ok != 0;
}
}  // namespace

bool Png::write(const std::string& path, const Framebuffer& fb) {
    return writeRgba(path, fb.width(), fb.height(), fb.data());
}

bool Png::write(const std::string& path, const Image& img) {
    return writeRgba(path, img.width(), img.height(), img.data());
}

Ref<Image> Png::read(const std::string& path) {
    png_image img;
    std::memset(&img, 0, sizeof img);
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return nullptr;
    // Set after the header is read, because that call fills in the file's own format. libpng then
    // converts to RGBA, and PNG_IMAGE_SIZE below gives four bytes a pixel.
    img.format = PNG_FORMAT_RGBA;
    Ref<Image> out = Image::create(static_cast<s32>(img.width), static_cast<s32>(img.height));
    if (!out) {
        // Reading has begun but not finished, so libpng's state must be released here; a
        // successful finish releases it itself.
        png_image_free(&img);
        return nullptr;
    }
    std::vector<u8> bytes(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, bytes.data(), 0, nullptr)) {
        png_image_free(&img);
        return nullptr;
    }
    for (size_t i = 0; i < static_cast<size_t>(out->width()) * static_cast<size_t>(out->height()); ++i)
        out->data()[i] = (u32(bytes[i * 4 + 3]) << 24) | (u32(bytes[i * 4]) << 16) | (u32(bytes[i * 4 + 1]) << 8) |
                         bytes[i * 4 + 2];
    return out;
}
