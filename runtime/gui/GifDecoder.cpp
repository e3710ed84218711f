#include "runtime/gui/GifDecoder.h"

#include <gif_lib.h>

#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr s32 kMaxSide = 4096;
constexpr u32 kMaxBytes = 32u << 20;

struct Reader {
    const u8* data;
    size_t size;
    size_t pos;
};

int readBytes(GifFileType* gif, GifByteType* buf, int n) {
    Reader* r = static_cast<Reader*>(gif->UserData);
    const size_t left = r->size - r->pos;
    const size_t take = std::min(left, static_cast<size_t>(n));
    std::memcpy(buf, r->data + r->pos, take);
    r->pos += take;
    return static_cast<int>(take);
}

class GifFilterImpl : public GifFilter {
public:
    std::vector<Ref<Image>> frames;
    std::vector<u32> delays;
    size_t index = 0;  // 1 + the current frame; 0 before the first

    bool next() override {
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

// Composes every frame onto the logical screen and copies the screen after each one.
bool compose(GifFileType* gif, GifFilterImpl& out, const Ref<BitmapFactory>& bitmaps) {
    const s32 w = gif->SWidth, h = gif->SHeight;
    if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide) return false;
    std::vector<u32> canvas(static_cast<size_t>(w) * static_cast<size_t>(h), 0);
    for (int i = 0; i < gif->ImageCount; ++i) {
        const SavedImage& si = gif->SavedImages[i];
        GraphicsControlBlock gcb{};
        gcb.TransparentColor = NO_TRANSPARENT_COLOR;
        DGifSavedExtensionToGCB(gif, i, &gcb);
        const ColorMapObject* map = si.ImageDesc.ColorMap ? si.ImageDesc.ColorMap : gif->SColorMap;
        if (!map) return false;
        const std::vector<u32> before = canvas;
        const GifImageDesc& d = si.ImageDesc;
        for (s32 y = 0; y < d.Height; ++y) {
            for (s32 x = 0; x < d.Width; ++x) {
                const s32 cx = d.Left + x, cy = d.Top + y;
                if (cx < 0 || cy < 0 || cx >= w || cy >= h) continue;
                const int c = si.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(d.Width) + static_cast<size_t>(x)];
                if (c == gcb.TransparentColor || c >= map->ColorCount) continue;
                const GifColorType& col = map->Colors[c];
                canvas[static_cast<size_t>(cy) * static_cast<size_t>(w) + static_cast<size_t>(cx)] =
                    0xFF000000u | (u32(col.Red) << 16) | (u32(col.Green) << 8) | col.Blue;
            }
        }
        Ref<Image> img = bitmaps->createBitmap(w, h);
        if (!img) return false;
        std::memcpy(img->data(), canvas.data(), canvas.size() * sizeof(u32));
        out.frames.push_back(img);
        out.delays.push_back(static_cast<u32>(gcb.DelayTime) * 10);
        if (gcb.DisposalMode == DISPOSE_BACKGROUND) {
            for (s32 y = std::max(0, d.Top); y < std::min(h, d.Top + d.Height); ++y)
                for (s32 x = std::max(0, d.Left); x < std::min(w, d.Left + d.Width); ++x)
                    canvas[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] = 0;
        } else if (gcb.DisposalMode == DISPOSE_PREVIOUS) {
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
    // DGifSlurp undoes interlacing itself. The screen size is checked first, so a
    // damaged header cannot make it allocate a huge raster.
    Ref<GifFilterImpl> f = makeRef<GifFilterImpl>();
    const bool sane = gif->SWidth > 0 && gif->SHeight > 0 && gif->SWidth <= kMaxSide && gif->SHeight <= kMaxSide;
    const bool ok = sane && DGifSlurp(gif) == GIF_OK && compose(gif, *f, bitmaps);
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
        if (all.size() > kMaxBytes) {
            complain("file too large");
            return nullptr;
        }
    }
    return fromBytes(all, bitmaps);
}
