// Build tool: converts an X11 bitmap font in PCF form (gzip-compressed as the system
// ships it) into the toolkit's own font file, and gives the few characters that text
// formatting relies on their widths:
//   - every digit as wide as '0' (the source fonts are fixed-width);
//   - '.', ',' and the no-break space 0xA0 half a digit wide (rounded down), the dots
//     and commas cut to that width around their ink;
//   - the space the rest of a digit, so space + 0xA0 is exactly one digit;
//   - 0x80 a blank one pixel wide (text formatting pads columns with it).
// Characters 0-255 are taken from the font's encoding (Latin-1 code points).
//
// Usage: fontconv <in.pcf.gz> <out.fnt>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {
// Each table type is a single bit, so main can use the type value itself as an index into its
// table array.
constexpr uint32_t kAccelerators = 2, kMetrics = 4, kBitmaps = 8, kEncodings = 32,
                   kBdfAccelerators = 256;
// Flags in a table's format word. The first two give byte and bit order; the third is compared
// after the low byte has been masked off.
constexpr uint32_t kByteMsb = 4, kBitMsb = 8, kCompressedMetrics = 0x100;

// The defaults stand for a character the font lacks: advance 0 and no rows, which is written as a
// zero width with no bitmap bytes.
struct Glyph {
    int advance = 0;
    std::vector<std::vector<bool>> rows;  // height x advance
};

// Failure is sticky: after a read or seek past the end, ok() stays false and further reads return
// 0. Callers can therefore read a run of fields and test ok() once, before trusting the values.
// The reader keeps a reference, so the byte vector must outlive it.
class Reader {
public:
    explicit Reader(const std::vector<uint8_t>& d) : d_(d) {}
    bool ok() const { return ok_; }
    void seek(size_t p) { pos_ = p; if (p > d_.size()) ok_ = false; }
    size_t pos() const { return pos_; }
    uint32_t u8() { return need(1) ? d_[pos_++] : 0; }
    // The byte order is chosen per call because each table declares its own: bytes 12 34 give
    // 0x1234 with msb set and 0x3412 without.
    uint32_t u16(bool msb) {
        if (!need(2)) return 0;
        const uint32_t v = msb ? (d_[pos_] << 8) | d_[pos_ + 1] : d_[pos_] | (d_[pos_ + 1] << 8);
        pos_ += 2;
        return v;
    }
    uint32_t u32(bool msb) {
        if (!need(4)) return 0;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) v |= uint32_t(d_[pos_ + i]) << (msb ? 8 * (3 - i) : 8 * i);
        pos_ += 4;
        return v;
    }
    // Leaves the read position alone. The length is compared with what remains after p rather than
    // added to p, so a huge n cannot wrap round and pass.
    const uint8_t* at(size_t p, size_t n) {
        if (p > d_.size() || d_.size() - p < n) { ok_ = false; return nullptr; }
        return d_.data() + p;
    }

private:
    bool need(size_t n) {
        if (!ok_ || d_.size() - pos_ < n || pos_ > d_.size()) { ok_ = false; return false; }
        return true;
    }
    const std::vector<uint8_t>& d_;
    size_t pos_ = 0;
    bool ok_ = true;
};

// Ink bounds relative to the glyph's origin: the bitmap is rsb - lsb pixels wide and ascent +
// descent rows high, while width is the advance.
struct Metric {
    int lsb, rsb, width, ascent, descent;
};

struct Table {
    uint32_t format = 0, offset = 0, size = 0;
    bool present = false;
};

// gzread returns 0 at the end of the data and a negative number on error, so n tells a complete
// file from a broken one. Data that is not gzip-compressed passes through unchanged.
bool readGz(const char* path, std::vector<uint8_t>& out) {
    gzFile f = gzopen(path, "rb");
    if (!f) return false;
    uint8_t buf[65536];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    gzclose(f);
    return n == 0 && !out.empty();
}

// A '.' or ',' of w columns: a square dot of side 2 (1 when w is 2) on the baseline,
// centred; the comma adds a tail of one pixel below its left edge.
Glyph synthesised(int c, int w, int height, int ascent) {
    Glyph g;
    g.advance = w;
    g.rows.assign(height, std::vector<bool>(w, false));
    const int side = w > 2 ? 2 : 1;
    // With w = 4 the side is 2 and x0 is 1, filling columns 1 and 2; with w = 3, x0 rounds down to
    // 0.
    const int x0 = (w - side) / 2;
    for (int y = ascent - side; y < ascent; ++y)
        for (int x = x0; x < x0 + side; ++x)
            if (y >= 0) g.rows[y][x] = true;
    // A font with no row below the baseline gets no tail, and the comma then looks like the dot.
    // The clamp keeps a one-pixel tail from falling left of column 0.
    if (c == ',' && ascent < height) g.rows[ascent][std::max(0, x0 - (side > 1 ? 0 : 1))] = true;
    return g;
}

int fail(const char* what) {
    std::fprintf(stderr, "fontconv: %s\n", what);
    return 1;
}

std::vector<Metric> readMetrics(Reader& r, const Table& t) {
    std::vector<Metric> m;
    r.seek(t.offset);
    // Format words are read low byte first in every table, since their bits say which order the
    // rest of the table uses.
    const uint32_t fmt = r.u32(false);
    const bool msb = fmt & kByteMsb;
    if ((fmt & 0xFFFFFF00u) == kCompressedMetrics) {
        const uint32_t n = r.u16(msb);
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            Metric x;
            // Compressed metrics are single bytes biased by 0x80, so a stored 0x86 means 6 and
            // 0x7F means -1.
            x.lsb = int(r.u8()) - 0x80;
            x.rsb = int(r.u8()) - 0x80;
            x.width = int(r.u8()) - 0x80;
            x.ascent = int(r.u8()) - 0x80;
            x.descent = int(r.u8()) - 0x80;
            m.push_back(x);
        }
    } else {
        const uint32_t n = r.u32(msb);
        for (uint32_t i = 0; i < n && r.ok(); ++i) {
            Metric x;
            x.lsb = int16_t(r.u16(msb));
            x.rsb = int16_t(r.u16(msb));
            x.width = int16_t(r.u16(msb));
            x.ascent = int16_t(r.u16(msb));
            x.descent = int16_t(r.u16(msb));
            // The sixth field is read only to reach the next record; skipping this call would
            // shift all the metrics that follow.
            r.u16(msb);
            m.push_back(x);
        }
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return fail("usage: fontconv <in.pcf.gz> <out.fnt>");
    std::vector<uint8_t> d;
    if (!readGz(argv[1], d)) return fail("cannot read the font file");
    Reader r(d);
    if (r.u32(false) != 0x70636601u) return fail("not a PCF font");
    const uint32_t tables = r.u32(false);
    // Indexed by the type bit, the highest being 1 << 8 = 256, so most slots stay unused.
    Table t[512];
    for (uint32_t i = 0; i < tables && r.ok(); ++i) {
        const uint32_t type = r.u32(false);
        Table x;
        x.format = r.u32(false);
        x.size = r.u32(false);
        x.offset = r.u32(false);
        x.present = true;
        // Types other than these nine single bits are ignored, and a repeated type replaces the
        // earlier entry.
        for (uint32_t b = 0; b < 9; ++b)
            if (type == (1u << b)) t[1u << b] = x;
    }
    if (!r.ok() || !t[kMetrics].present || !t[kBitmaps].present || !t[kEncodings].present)
        return fail("the font lacks metrics, bitmaps or encodings");

    // Font ascent and descent.
    const Table& acc = t[kBdfAccelerators].present ? t[kBdfAccelerators] : t[kAccelerators];
    if (!acc.present) return fail("the font has no accelerator table");
    r.seek(acc.offset);
    const uint32_t accFmt = r.u32(false);
    // Eight one-byte fields come before the ascent and are not needed here.
    for (int i = 0; i < 8; ++i) r.u8();
    const int fontAscent = int32_t(r.u32(accFmt & kByteMsb));
    const int fontDescent = int32_t(r.u32(accFmt & kByteMsb));
    const int height = fontAscent + fontDescent;
    // The height limit also lets height and ascent each fit in one byte of the output header.
    if (!r.ok() || fontAscent <= 0 || fontDescent < 0 || height > 64) return fail("bad font ascent or descent");

    const std::vector<Metric> metrics = readMetrics(r, t[kMetrics]);

    // Bitmap table.
    r.seek(t[kBitmaps].offset);
    const uint32_t bFmt = r.u32(false);
    const bool bMsb = bFmt & kByteMsb;
    // The pixel loop below takes the leftmost pixel from the top bit of a byte, so other orders
    // are refused rather than converted.
    if (!bMsb || !(bFmt & kBitMsb)) return fail("unsupported bit order");
    const uint32_t glyphCount = r.u32(bMsb);
    std::vector<uint32_t> offsets(glyphCount);
    for (auto& o : offsets) o = r.u32(bMsb);
    for (int i = 0; i < 4; ++i) r.u32(bMsb);  // bitmap sizes for each padding
    const size_t bitsAt = r.pos();
    // The low two format bits give the row padding as a power of two: 0 means 1 byte, 2 means 4
    // bytes.
    const uint32_t pad = 1u << (bFmt & 3);
    // One glyph index is used for both the metrics and the offsets, so the two counts must match.
    // This also catches a metrics table that ran short, as the reader's failure is sticky.
    if (!r.ok() || glyphCount != metrics.size()) return fail("damaged bitmap table");

    // Encodings.
    r.seek(t[kEncodings].offset);
    const uint32_t eFmt = r.u32(false);
    const bool eMsb = eFmt & kByteMsb;
    const int min2 = int16_t(r.u16(eMsb)), max2 = int16_t(r.u16(eMsb));
    const int min1 = int16_t(r.u16(eMsb)), max1 = int16_t(r.u16(eMsb));
    r.u16(eMsb);
    const size_t encAt = r.pos();
    // The first row must be high byte 0, so that a character code minus min2 directly indexes the
    // 16-bit glyph numbers.
    if (!r.ok() || min1 != 0 || max2 < min2 || max1 < min1) return fail("unsupported encoding table");

    Glyph glyphs[256];
    for (int c = 0; c < 256; ++c) {
        if (c < min2 || c > max2) continue;
        r.seek(encAt + 2 * size_t(c - min2));
        const uint32_t gi = r.u16(eMsb);
        // 0xFFFF marks a code without a glyph; its slot keeps advance 0.
        if (!r.ok() || gi == 0xFFFF || gi >= glyphCount) continue;
        const Metric& m = metrics[gi];
        Glyph& g = glyphs[c];
        g.advance = m.width;
        g.rows.assign(height, std::vector<bool>(std::max(0, m.width), false));
        const int bitsW = m.rsb - m.lsb;
        // Ink width is rounded up to bytes, then to the padding: 9 pixels with 4-byte padding need
        // 2 bytes and take 4.
        const uint32_t rowBytes = ((uint32_t(std::max(0, bitsW)) + 7) / 8 + pad - 1) / pad * pad;
        const int rows = m.ascent + m.descent;
        const uint8_t* p = r.at(bitsAt + offsets[gi], size_t(rowBytes) * size_t(std::max(0, rows)));
        if (!p) return fail("glyph bitmap outside its table");
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < bitsW; ++x) {
                if (!((p[y * rowBytes + x / 8] >> (7 - x % 8)) & 1)) continue;
                // Moves the ink from its own box into the full cell: with a font ascent of 11 and
                // a glyph ascent of 8, the first ink row lands on cell row 3. Ink outside the cell
                // is dropped.
                const int cx = m.lsb + x, cy = fontAscent - m.ascent + y;
                if (cx >= 0 && cx < g.advance && cy >= 0 && cy < height) g.rows[cy][cx] = true;
            }
    }

    // Width rules.
    const int digit = glyphs[uint8_t('0')].advance;
    // If all ten digits are missing they agree on width 0, and the next check stops the run.
    for (int c = '0'; c <= '9'; ++c)
        if (glyphs[c].advance != digit) return fail("the digits differ in width");
    if (digit < 2) return fail("digits too narrow");
    // Rounding down gives the odd pixel to the space: a digit of 7 makes narrow 3 and the space 4.
    const int narrow = digit / 2;
    for (int c : {'.', ','}) {
        Glyph& g = glyphs[c];
        // These starting values make a blank glyph's ink width zero or less, so it is never taken
        // for a wide dot.
        int first = g.advance, last = -1;
        for (const auto& row : g.rows)
            for (int x = 0; x < g.advance; ++x)
                if (row[x]) { first = std::min(first, x); last = std::max(last, x); }
        if (last - first + 1 > narrow) {
            // A bold dot wider than half a digit: draw a square dot (and the comma's
            // tail) of our own, resting on the baseline.
            g = synthesised(c, narrow, height, fontAscent);
            continue;
        }
        // Centres the cut on the ink: for ink in columns 3 to 4 and narrow 4, start is 4 - 2 = 2,
        // keeping columns 2 to 5.
        int start = last < 0 ? 0 : (first + last + 1) / 2 - narrow / 2;
        // Moves the cut where needed so that it covers the first and last ink columns; both fit
        // because the ink is at most narrow wide.
        if (last >= 0) start = std::min(std::max(start, last - narrow + 1), first);
        start = std::max(0, std::min(start, g.advance - narrow));
        for (auto& row : g.rows) row = std::vector<bool>(row.begin() + start, row.begin() + start + narrow);
        g.advance = narrow;
    }
    auto blank = [height](int w) {
        Glyph g;
        g.advance = w;
        g.rows.assign(height, std::vector<bool>(w, false));
        return g;
    };
    // These replace whatever the font drew for the three codes, and come after the digits have
    // been measured.
    glyphs[0xA0] = blank(narrow);
    glyphs[uint8_t(' ')] = blank(digit - narrow);
    glyphs[0x80] = blank(1);

    // Output.
    std::vector<uint8_t> out = {'Q', 'F', 'N', 'T', 1, 0, uint8_t(height), uint8_t(fontAscent)};
    for (int c = 0; c < 256; ++c) {
        if (glyphs[c].advance > 255) return fail("glyph too wide");
        out.push_back(uint8_t(std::max(0, glyphs[c].advance)));
    }
    for (int c = 0; c < 256; ++c) {
        const Glyph& g = glyphs[c];
        // Rows are padded to whole bytes with the leftmost pixel in the top bit: 10 pixels take 2
        // bytes.
        const int stride = (g.advance + 7) / 8;
        for (int y = 0; y < (g.advance > 0 ? height : 0); ++y) {
            std::vector<uint8_t> row(stride, 0);
            for (int x = 0; x < g.advance; ++x)
                if (g.rows[y][x]) row[x / 8] |= uint8_t(0x80 >> (x % 8));
            out.insert(out.end(), row.begin(), row.end());
        }
    }
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) return fail("cannot write the output file");
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose runs first, so the file is closed even after a short write, and an error while
    // flushing buffered data is reported too.
    return std::fclose(f) == 0 && ok ? 0 : fail("write failed");
}
