/*
 * Turns a list of canvases into one GIF file in two passes over the pixels. The first pass
 * collects the colours of all frames into one palette, and a map from colour to palette index. The
 * second looks each pixel up in that map and writes the frames line by line, so both passes must
 * see the same frames. With two or more frames, a loop extension and clearing between frames are
 * added.
 */
#include "tools/images/GifWriter.h"

#include <gif_lib.h>

#include <cstdio>
#include <map>

namespace {

constexpr int kTransparent = 0;

// Palette index 0 is transparent; the other colours in order of first use over all
// frames (one global palette).
bool buildPalette(const std::vector<const Canvas*>& frames, std::map<u32, int>& index, ColorMapObject*& map) {
    // The key colour takes slot 0 before any pixel is read, so pixels in that colour find their
    // entry and add no new one.
    index[Canvas::kKey] = kTransparent;
    std::vector<u32> colours{Canvas::kKey};
    for (const Canvas* c : frames)
        for (s32 y = 0; y < c->height(); ++y)
            for (s32 x = 0; x < c->width(); ++x) {
                // The top byte is dropped here exactly as in putFrame; with different masks,
                // index.at there could throw.
                const u32 rgb = c->pixels().pixel(x, y) & 0xFFFFFF;
                if (index.count(rgb)) continue;
                // The key colour counts towards the 256, which leaves room for 255 others. The map
                // is still null on this return.
                if (colours.size() == 256) return false;
                index[rgb] = static_cast<int>(colours.size());
                colours.push_back(rgb);
            }
    // giflib accepts only powers of two as the colour count, so all 256 slots exist and those past
    // the last used colour become black.
    map = GifMakeMapObject(256, nullptr);
    if (!map) return false;
    for (int i = 0; i < 256; ++i) {
        const u32 rgb = i < static_cast<int>(colours.size()) ? colours[static_cast<size_t>(i)] : 0;
        map->Colors[i] = GifColorType{static_cast<GifByteType>(rgb >> 16), static_cast<GifByteType>(rgb >> 8),
                                      static_cast<GifByteType>(rgb)};
    }
    return true;
}

bool putLoop(GifFileType* gif) {
    static const GifByteType app[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
    static const GifByteType loop[] = {1, 0, 0};  // repeat for ever
    return EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof app, app) == GIF_OK &&
           EGifPutExtensionBlock(gif, sizeof loop, loop) == GIF_OK && EGifPutExtensionTrailer(gif) == GIF_OK;
}

bool putFrame(GifFileType* gif, const Canvas& c, const std::map<u32, int>& index, u32 delayMs, bool animated) {
    GraphicsControlBlock gcb{};
    // Clearing each frame after display keeps the previous picture from showing through the
    // transparent pixels of the next.
    gcb.DisposalMode = animated ? DISPOSE_BACKGROUND : DISPOSAL_UNSPECIFIED;
    // GIF delays count hundredths of a second and the division rounds down: 125 ms becomes 12, and
    // anything below 10 ms becomes 0.
    gcb.DelayTime = static_cast<int>(delayMs / 10);
    gcb.TransparentColor = kTransparent;
    GifByteType ext[4];
    EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) != GIF_OK) return false;
    if (EGifPutImageDesc(gif, 0, 0, c.width(), c.height(), false, nullptr) != GIF_OK) return false;
    std::vector<GifPixelType> line(static_cast<size_t>(c.width()));
    for (s32 y = 0; y < c.height(); ++y) {
        for (s32 x = 0; x < c.width(); ++x)
            line[static_cast<size_t>(x)] = static_cast<GifPixelType>(index.at(c.pixels().pixel(x, y) & 0xFFFFFF));
        if (EGifPutLine(gif, line.data(), c.width()) != GIF_OK) return false;
    }
    return true;
}

}  // namespace

bool writeGif(const std::string& path, const std::vector<const Canvas*>& frames, u32 delayMs) {
    std::map<u32, int> index;
    ColorMapObject* map = nullptr;
    if (frames.empty() || !buildPalette(frames, index, map)) {
        std::fprintf(stderr, "genimages: %s: no frames or more than 255 colours\n", path.c_str());
        GifFreeMapObject(map);
        return false;
    }
    int err = 0;
    GifFileType* gif = EGifOpenFileName(path.c_str(), false, &err);
    bool ok = gif != nullptr;
    if (ok) {
        // Must precede the screen descriptor, because that call writes the file header with the
        // version.
        EGifSetGifVersion(gif, true);
        ok = EGifPutScreenDesc(gif, frames[0]->width(), frames[0]->height(), 8, kTransparent, map) == GIF_OK;
        const bool animated = frames.size() > 1;
        if (ok && animated) ok = putLoop(gif);
        for (size_t i = 0; ok && i < frames.size(); ++i) ok = putFrame(gif, *frames[i], index, delayMs, animated);
        // Closing also releases the handle, so it runs after a failed write too, and its own
        // failure makes the result false.
        if (EGifCloseFile(gif, &err) != GIF_OK) ok = false;
    }
    GifFreeMapObject(map);
    if (!ok) std::fprintf(stderr, "genimages: cannot write %s (%s)\n", path.c_str(), GifErrorString(err));
    return ok;
}
