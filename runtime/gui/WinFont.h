#pragma once
// Bitmap fonts of the window toolkit, read from the embedded archive.
//
// File format (little-endian):
//   offset 0  "QFNT"         magic
//   offset 4  u16 version    1
//   offset 6  u8 height      rows of every glyph
//   offset 7  u8 ascent      rows above the baseline
//   offset 8  u8 advance[256] pixels each character moves the pen (0: no glyph)
//   offset 264 bitmaps       for each character in order: height rows of
//                            ceil(advance / 8) bytes, most significant bit leftmost
// The character set is 8-bit (Latin-1 as the text table uses it).
#include <string_view>
#include <vector>

#include "runtime/core/String.h"

struct FontFileHeader {
    char magic[4];
    u16 version;
    u8 height;
    u8 ascent;
    u8 advance[256];
} __attribute__((packed));
static_assert(sizeof(FontFileHeader) == 264);
static_assert(offsetof(FontFileHeader, height) == 6);
static_assert(offsetof(FontFileHeader, advance) == 8);

class QRT_API WinFont : public virtual Object {
public:
    // Loads the embedded font of that name; null when it is missing or damaged.
    static Ref<WinFont> create(std::string_view name);
    static Ref<WinFont> create(const Ref<String>& name) { return create(sv(name)); }
    // Parses font file bytes; null when they are no valid font.
    static Ref<WinFont> fromBytes(const u8* data, size_t size);
    // The toolkit's own fonts, loaded once: "vtr_n7.fnt" for texts and "vtr_b7.fnt"
    // for titles (null when the archive lacks them).
    static Ref<WinFont> normal();
    static Ref<WinFont> bold();

    u32 height() const noexcept { return height_; }
    u32 ascent() const noexcept { return ascent_; }
    u32 advance(u8 c) const noexcept { return advance_[c]; }
    u32 textWidth(std::string_view text) const noexcept;
    u32 textWidth(const Ref<String>& text) const noexcept { return text ? textWidth(text->view()) : 0; }
    // Whether pixel (x, y) of character c's glyph is set.
    bool ink(u8 c, u32 x, u32 y) const noexcept;

private:
    WinFont() = default;
    u32 height_ = 0, ascent_ = 0;
    u32 advance_[256] = {};
    size_t offset_[256] = {};
    std::vector<u8> bits_;
};
