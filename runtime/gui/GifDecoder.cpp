/*
 * Turns the bytes of a GIF file into full-size images with the help of giflib. The stream is first
 * gathered in memory, then giflib pulls the bytes through a callback while the stored images are
 * collected with their palettes and graphics control. A second pass draws them in order onto one
 * canvas and copies the canvas after each, so a frame can be shown without its predecessors. A
 * failure at any step drops the whole result; no partly decoded file is handed out.
 */
#include "runtime/gui/GifDecoder.h"

#include <gif_lib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
// Applied to the logical screen and to each stored image, and equal to the limit in
// Image::create().
constexpr s32 kMaxSide = 4096;
// 32 MiB; only create() checks it, while reading the stream.
constexpr u32 kMaxBytes = 32u << 20;

// Read position over bytes that belong to the caller. giflib keeps a pointer to this object, so it
// must outlive the GIF handle.
struct Reader {
    const u8* data;
    size_t size;
    size_t pos;
};

int readBytes(GifFileType* gif, GifByteType* buf, int n) {
    Reader* r = static_cast<Reader*>(gif->UserData);
    // pos never passes size, so this subtraction cannot wrap. At the end take is 0, and giflib
    // treats the short count as a read error.
    const size_t left = r->size - r->pos;
    const size_t take = std::min(left, static_cast<size_t>(n));
    std::memcpy(buf, r->data + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
}

// frames and delays run in parallel: compose() appends to both for each image.
class GifFilterImpl : public GifFilter {
public:
    std::vector<Ref<Image>> frames;
    std::vector<u32> delays;
    size_t index = 0;  // 1 + the current frame; 0 before the first

    bool next() override {
        // index stops at the frame count, so the last image stays current after the end. With 3
        // frames next() succeeds three times, then answers false while image() still gives
        // frames[2].
        if (index >= frames.size()) return false;
        ++index;
        return true;
    }
    Ref<Image> image() const override { return index ? frames[index - 1] : nullptr; }
    u32 frameCount() const override { return static_cast<u32>(frames.size()); }
    u32 delayMs() const override { return index ? delays[index - 1] : 0; }
};

void complain(const char* why) {
    const std::string line = std::string("GIF decoder: ") + why + "\n";
    Debug::out()->write(line.data(), static_cast<u32>(line.size()));
}

// One image of the file as stored: its place, pixels (rows top to bottom, already
// de-interlaced), palette and graphics control.
struct RawFrame {
    s32 left = 0, top = 0, w = 0, h = 0;
    std::vector<u8> pixels;
    std::vector<u32> palette;  // 0xFFRRGGBB per index
    GraphicsControlBlock gcb{};
};

// A null map gives an empty palette, which readImage() takes as "no palette".
std::vector<u32> paletteOf(const ColorMapObject* map) {
    std::vector<u32> out;
    if (!map) return out;
    for (int i = 0; i < map->ColorCount; ++i) {
        const GifColorType& c = map->Colors[i];
        // The alpha is always 0xFF, so red 0x12, green 0x34, blue 0x56 become 0xFF123456.
        // Transparency comes from canvas pixels left at 0, not from the palette.
        out.push_back(0xFF000000u | (u32(c.Red) << 16) | (u32(c.Green) << 8) | c.Blue);
    }
    return out;
}

bool readImage(GifFileType* gif, const GraphicsControlBlock& gcb, const std::vector<u32>& global,
               std::vector<RawFrame>& out) {
    if (DGifGetImageDesc(gif) != GIF_OK) return false;
    const GifImageDesc& d = gif->Image;
    // Sizes are checked before anything is allocated: a damaged descriptor may claim
    // up to 65535 x 65535 pixels.
    if (d.Width <= 0 || d.Height <= 0 || d.Width > kMaxSide || d.Height > kMaxSide) return false;
    RawFrame f;
    f.left = d.Left;
    f.top = d.Top;
    f.w = d.Width;
    f.h = d.Height;
    f.gcb = gcb;
    // An image's own palette replaces the global one; with neither, its indices have no colours
    // and the file is refused.
    f.palette = d.ColorMap ? paletteOf(d.ColorMap) : global;
    if (f.palette.empty()) return false;
    // The full size is set up front because interlaced rows are written out of order.
    f.pixels.assign(static_cast<size_t>(f.w) * static_cast<size_t>(f.h), 0);
    auto line = [&](s32 y) {
        return DGifGetLine(gif, f.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(f.w), f.w) == GIF_OK;
    };
    if (d.Interlace) {
        // Rows come in four passes: every 8th from 0, every 8th from 4, every 4th from
        // 2, every 2nd from 1.
        static const s32 start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        // With 10 rows the passes store 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
        for (int pass = 0; pass < 4; ++pass)
            for (s32 y = start[pass]; y < f.h; y += step[pass])
                if (!line(y)) return false;
    } else {
        for (s32 y = 0; y < f.h; ++y)
            if (!line(y)) return false;
    }
    out.push_back(std::move(f));
    return true;
}

// Reads every image of the file with the graphics control that precedes it.
bool readFrames(GifFileType* gif, std::vector<RawFrame>& out) {
    const std::vector<u32> global = paletteOf(gif->SColorMap);
    GraphicsControlBlock gcb{};
    // A zeroed block would make palette index 0 transparent, so "none" has to be set explicitly.
    gcb.TransparentColor = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(gif, &type) != GIF_OK) return false;
        if (type == TERMINATE_RECORD_TYPE) return !out.empty();
        if (type == IMAGE_DESC_RECORD_TYPE) {
            if (!readImage(gif, gcb, global, out)) return false;
            // A graphics control applies to the one image after it; without this reset its delay,
            // disposal and transparency would carry over to the next.
            gcb = GraphicsControlBlock{};
            gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        } else if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return false;
            // ext[0] is the length of the sub-block and its data starts at ext + 1.
            if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) DGifExtensionToGCB(ext[0], ext + 1, &gcb);
            // The remaining sub-blocks must be read up to the null end mark, or the next record
            // type would be taken from the middle of the extension.
            while (ext)
                if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return false;
        }
    }
}

// Composes every frame onto the logical screen and copies the screen after each one.
bool compose(const GifFileType* gif, const std::vector<RawFrame>& raw, GifFilterImpl& out,
             const Ref<BitmapFactory>& bitmaps) {
    const s32 w = gif->SWidth, h = gif->SHeight;
    std::vector<u32> canvas(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    const auto at = [w](s32 x, s32 y) { return static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x); };
    for (const RawFrame& f : raw) {
        // Kept from before the drawing so that DISPOSE_PREVIOUS can undo this frame.
        const std::vector<u32> before = canvas;
        for (s32 y = 0; y < f.h; ++y) {
            for (s32 x = 0; x < f.w; ++x) {
                const s32 cx = f.left + x, cy = f.top + y;
                // A stored image may reach beyond the logical screen; the part outside is dropped.
                if (cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
                const int c = f.pixels[static_cast<size_t>(y) * static_cast<size_t>(f.w) + static_cast<size_t>(x)];
                // Skipped pixels keep what earlier frames left on the canvas.
                if (c == f.gcb.TransparentColor || c >= static_cast<int>(f.palette.size())) continue;
                canvas[at(cx, cy)] = f.palette[static_cast<size_t>(c)];
            }
        }
        Ref<Image> img = bitmaps->createBitmap(w, h);
        if (!img) return false;
        // Copies the canvas in one block, which relies on the bitmap having the same w x h row
        // layout.
        std::memcpy(img->data(), canvas.data(), canvas.size() * sizeof(u32));
        out.frames.push_back(img);
        // GIF delays count hundredths of a second: 7 becomes 70 ms.
        out.delays.push_back(static_cast<u32>(f.gcb.DelayTime) * 10);
        // Disposal comes after the copy, so it changes only what the next frame is drawn on. The
        // area is cleared to transparent, not to a background colour.
        if (f.gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (s32 y = std::max(0, f.top); y < std::min(h, f.top + f.h); ++y)
                for (s32 x = std::max(0, f.left); x < std::min(w, f.left + f.w); ++x) canvas[at(x, y)] = 0;
        } else if (f.gcb.DisposalMode == DISPOSE_PREVIOUS) {
            canvas = before;
        }
    }
    return !out.frames.empty();
}
}  // namespace

Ref<GifFilter> GifFilterFactory::fromBytes(std::string_view bytes, const Ref<BitmapFactory>& bitmaps) {
    if (!bitmaps) return nullptr;
    Reader r{reinterpret_cast<const u8*>(bytes.data()), bytes.size(), 0};
    int err = 0;
    GifFileType* gif = DGifOpen(&r, readBytes, &err);
    if (!gif) {
        complain("not a GIF file");
        return nullptr;
    }
    Ref<GifFilterImpl> f = makeRef<GifFilterImpl>();
    std::vector<RawFrame> raw;
    // Tested before compose() allocates a canvas of this size.
    const bool sane = gif->SWidth > 0 && gif->SHeight > 0 && gif->SWidth <= kMaxSide && gif->SHeight <= kMaxSide;
    const bool ok = sane && readFrames(gif, raw) && compose(gif, raw, *f, bitmaps);
    // Closed on success and failure alike; the composed images hold their own pixels and need
    // nothing from the handle.
    DGifCloseFile(gif, &err);
    if (!ok) {
        complain("damaged GIF file");
        return nullptr;
    }
    return f;
}

Ref<GifFilter> GifFilterFactory::create(const Ref<InStrm>& source, const Ref<BitmapFactory>& bitmaps) {
    if (!source) return nullptr;
    std::string all;
    char buf[16384];
    for (;;) {
        const u32 n = source->read(buf, sizeof buf);
        if (n == 0) break;
        all.append(buf, n);
        // Checked after each block, so the buffer passes the limit by at most one read of 16384
        // bytes.
        if (all.size() > kMaxBytes) {
            complain("file too large");
            return nullptr;
        }
    }
    return fromBytes(all, bitmaps);
}
