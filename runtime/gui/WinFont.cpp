/*
 * Loads bitmap fonts and answers for single pixels of a glyph. fromBytes checks the header and the
 * total bitmap size once and notes where each glyph starts, so ink needs only a range check on x
 * and y before it indexes the bytes.
 */
#include "runtime/gui/WinFont.h"

#include <cstring>

#include "runtime/io/EmbFile.h"
#include "runtime/io/Stream.h"

Ref<WinFont> WinFont::create(std::string_view name) {
    Ref<EmbFile> f = EmbFile::open(name);
    if (!f) return nullptr;
    Ref<WinFont> font = fromBytes(f->data(), f->size());
    if (!font) Debug::out()->write("font file damaged\n", 18);
    return font;
}

Ref<WinFont> WinFont::fromBytes(const u8* data, size_t size) {
    if (!data || size < sizeof(FontFileHeader)) return nullptr;
    FontFileHeader h;
    std::memcpy(&h, data, sizeof h);
    if (std::memcmp(h.magic, "QFNT", 4) != 0 || h.version != 1 || h.height == 0 || h.ascent > h.height)
        return nullptr;
    Ref<WinFont> font(new WinFont);
    font->height_ = h.height;
    font->ascent_ = h.ascent;
    size_t total = 0;
    for (int c = 0; c < 256; ++c) {
        font->advance_[c] = h.advance[c];
        font->offset_[c] = total;
        // With height 13, an advance of 7 takes 1 byte a row and 13 in all, 9 takes 2 and 26, and
        // 0 takes none.
        total += static_cast<size_t>((h.advance[c] + 7) / 8) * h.height;
    }
    // The subtraction cannot wrap, because size was checked against the header first. Bytes beyond
    // the total are ignored.
    if (size - sizeof(FontFileHeader) < total) return nullptr;
    font->bits_.assign(data + sizeof(FontFileHeader), data + sizeof(FontFileHeader) + total);
    return font;
}

Ref<WinFont> WinFont::normal() {
    // A failed load is kept too, so a null font is not tried again.
    static Ref<WinFont>* font = new Ref<WinFont>(create("vtr_n7.fnt"));  // kept to the end
    return *font;
}

Ref<WinFont> WinFont::bold() {
    static Ref<WinFont>* font = new Ref<WinFont>(create("vtr_b7.fnt"));
    return *font;
}

u32 WinFont::textWidth(std::string_view text) const noexcept {
    u32 w = 0;
    for (char c : text) w += advance_[static_cast<u8>(c)];
    return w;
}

bool WinFont::ink(u8 c, u32 x, u32 y) const noexcept {
    if (x >= advance_[c] || y >= height_) return false;
    const size_t stride = (advance_[c] + 7) / 8;
    // For x = 10 this is byte 1 of the row, shifted right by 5.
    const u8 b = bits_[offset_[c] + y * stride + x / 8];
    return (b >> (7 - x % 8)) & 1;
}
