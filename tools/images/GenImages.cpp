// Draws the program's pictures (icons, tiles, buttons, arrows, animations, logo) and
// writes them as GIF files into the output folder. The look: the wizard's dark blue
// (0x06274E) and blue (0x306090) with white, one warm accent for activity.
//
//   genimages <output folder> <title font file>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "runtime/gui/WinFont.h"
#include "tools/images/GifWriter.h"

namespace {

// Colours of one look of a picture: normal, under the mouse, disabled.
struct Pal {
    u32 edge, body, face, hi, accent;
};
constexpr Pal kNormal{0x06274E, 0x306090, 0xA8C4E0, 0xFFFFFF, 0xF0A030};
constexpr Pal kHover{0x06274E, 0x4A80C0, 0xD0E2F4, 0xFFFFFF, 0xFFC850};
constexpr Pal kGray{0x4A5058, 0x8A9098, 0xC4C8CC, 0xE4E6E8, 0xA8ACB0};

struct Box {
    double x, y, w, h;
};

// A drive: a rounded box with a lighter top, a slot and an activity light.
void drive(Canvas& c, Box b, const Pal& p) {
    const s32 x = static_cast<s32>(b.x), y = static_cast<s32>(b.y), w = static_cast<s32>(b.w),
              h = static_cast<s32>(b.h);
    const s32 r = std::max(1, w / 10), t = w >= 40 ? 2 : 1;
    c.g().fillRoundRect(x, y, w, h, r, p.edge);
    c.g().fillRoundRect(x + t, y + t, w - 2 * t, h - 2 * t, std::max(1, r - t), p.body);
    c.g().fillRect(x + t + 1, y + t, w - 2 * t - 2, std::max(1, (h - 2 * t) * 2 / 5), p.face);
    c.g().fillRect(x + t, y + t + std::max(1, (h - 2 * t) * 2 / 5), w - 2 * t, t, p.edge);
    const s32 slotY = y + h * 7 / 10;
    c.g().fillRect(x + w / 8, slotY, w / 2, std::max(1, t), p.edge);
    const s32 led = std::max(2, w / 12);
    c.g().fillRect(x + w - w / 8 - led, slotY - led / 2, led, led, p.accent);
}

// A drive whose front shows a bar cut into three partitions, the middle one lit.
void partition(Canvas& c, Box b, const Pal& p) {
    drive(c, b, p);
    const s32 x = static_cast<s32>(b.x), y = static_cast<s32>(b.y), w = static_cast<s32>(b.w),
              h = static_cast<s32>(b.h);
    const s32 t = w >= 40 ? 2 : 1, barY = y + h / 2, barH = std::max(2, h * 3 / 10);
    const s32 bx = x + w / 8, bw = w * 3 / 4;
    c.g().fillRect(bx, barY, bw, barH, p.edge);
    const s32 cut1 = bw * 3 / 10, cut2 = bw * 7 / 10;
    c.g().fillRect(bx + t, barY + t, cut1 - 2 * t + t, barH - 2 * t, p.face);
    c.g().fillRect(bx + cut1 + t, barY + t, cut2 - cut1 - t, barH - 2 * t, p.accent);
    c.g().fillRect(bx + cut2 + t, barY + t, bw - cut2 - 2 * t, barH - 2 * t, p.face);
}

// A disk image: a page with a folded corner carrying a small drive.
void imageFile(Canvas& c, Box b, const Pal& p) {
    const double fold = b.w * 0.3;
    c.polygon({{b.x, b.y}, {b.x + b.w - fold, b.y}, {b.x + b.w, b.y + fold}, {b.x + b.w, b.y + b.h}, {b.x, b.y + b.h}},
              p.edge);
    const double t = b.w >= 24 ? 2 : 1;
    c.polygon({{b.x + t, b.y + t},
               {b.x + b.w - fold - t / 2, b.y + t},
               {b.x + b.w - t, b.y + fold + t / 2},
               {b.x + b.w - t, b.y + b.h - t},
               {b.x + t, b.y + b.h - t}},
              p.hi);
    c.polygon({{b.x + b.w - fold, b.y}, {b.x + b.w - fold, b.y + fold}, {b.x + b.w, b.y + fold}}, p.face);
    c.stroke(b.x + b.w - fold, b.y, b.x + b.w - fold, b.y + fold, t, p.edge);
    c.stroke(b.x + b.w - fold, b.y + fold, b.x + b.w, b.y + fold, t, p.edge);
    drive(c, {b.x + b.w * 0.14, b.y + b.h * 0.45, b.w * 0.72, b.h * 0.36}, p);
}

using Glyph = std::function<void(Canvas&, Box, const Pal&)>;

// Two of a kind, one behind the other: the tile for several targets.
Glyph several(Glyph one) {
    return [one](Canvas& c, Box b, const Pal& p) {
        one(c, {b.x + b.w * 0.16, b.y, b.w * 0.84, b.h * 0.84}, p);
        one(c, {b.x, b.y + b.h * 0.16, b.w * 0.84, b.h * 0.84}, p);
    };
}

// Where each kind sits in its picture sizes.
struct Kind {
    const char* name;
    Glyph glyph;
    Box tile, icon32, icon16;
};

std::vector<Kind> kinds() {
    return {
        {"harddisk", drive, {6, 9, 52, 34}, {1, 7, 30, 19}, {0, 3, 16, 11}},
        {"partition", partition, {6, 9, 52, 34}, {1, 7, 30, 19}, {0, 3, 16, 11}},
        {"image", imageFile, {14, 3, 36, 45}, {6, 1, 21, 30}, {2, 0, 12, 16}},
    };
}

struct Out {
    std::string dir;
    bool ok = true;
    void put(const std::string& name, const Canvas& c) { ok = writeGif(dir + "/" + name, {&c}, 0) && ok; }
    void put(const std::string& name, const std::vector<std::unique_ptr<Canvas>>& frames, u32 delayMs) {
        std::vector<const Canvas*> f;
        for (const auto& c : frames) f.push_back(c.get());
        ok = writeGif(dir + "/" + name, f, delayMs) && ok;
    }
};

Canvas draw(s32 w, s32 h, const std::function<void(Canvas&)>& fn) {
    Canvas c(w, h);
    fn(c);
    return c;
}

// The white halo of a tile under the mouse: a rounded frame around the picture.
void halo(Canvas& c) {
    c.g().drawRoundRect(0, 0, c.width(), c.height(), 6, 0xFFFFFF);
    c.g().drawRoundRect(1, 1, c.width() - 2, c.height() - 2, 5, 0xA8C4E0);
}

void kindPictures(Out& out) {
    for (const Kind& k : kinds()) {
        const std::string n = k.name;
        out.put(n + "16.gif", draw(16, 16, [&](Canvas& c) { k.glyph(c, k.icon16, kNormal); }));
        out.put(n + "32.gif", draw(32, 32, [&](Canvas& c) { k.glyph(c, k.icon32, kNormal); }));
        out.put(n + "64x51.gif", draw(64, 51, [&](Canvas& c) { k.glyph(c, k.tile, kNormal); }));
        out.put("gray" + n + "64x51.gif", draw(64, 51, [&](Canvas& c) { k.glyph(c, k.tile, kGray); }));
        out.put(n + "64x51mouse.gif", draw(64, 51, [&](Canvas& c) {
                    halo(c);
                    k.glyph(c, k.tile, kHover);
                }));
        if (n != "image")
            out.put(n + ".mult.64x51.gif",
                    draw(64, 51, [&](Canvas& c) { several(k.glyph)(c, {4, 4, 56, 44}, kNormal); }));
    }
}

// A thick arrow pointing right, white with a dark edge.
void arrowRight(Canvas& c, double x, double y, double w, double h, u32 fill, u32 edge) {
    auto shape = [&](double grow) {
        const double sy = y + h * 0.32 - grow, ey = y + h * 0.68 + grow, head = x + w * 0.6;
        return std::vector<std::pair<double, double>>{{x - grow, sy},           {head, sy},
                                                      {head, y - grow * 1.6},    {x + w + grow * 1.6, y + h / 2},
                                                      {head, y + h + grow * 1.6}, {head, ey},
                                                      {x - grow, ey}};
    };
    c.polygon(shape(1.5), edge);
    c.polygon(shape(0), fill);
}

void arrows(Out& out) {
    const char letters[] = {'d', 'p', 'i'};
    const std::vector<Kind> k = kinds();
    for (size_t s = 0; s < 3; ++s)
        for (size_t t = 0; t < 3; ++t) {
            if (s == 2 && t == 2) continue;  // an image is never copied to an image
            const std::string name = std::string("arrow_") + letters[s] + letters[t] + ".gif";
            out.put(name, draw(96, 51, [&](Canvas& c) {
                        k[s].glyph(c, {k[s].icon32.x, k[s].icon32.y + 10, k[s].icon32.w, k[s].icon32.h}, kNormal);
                        arrowRight(c, 36, 15, 26, 21, 0xFFFFFF, 0x06274E);
                        k[t].glyph(c, {k[t].icon32.x + 64, k[t].icon32.y + 10, k[t].icon32.w, k[t].icon32.h},
                                   kNormal);
                    }));
        }
}

// A round button with a white sign; four looks: normal, under the mouse (lighter),
// pressed (darker, sign one pixel down) and both.
void roundButtons(Out& out, const std::string& base, const std::function<void(Canvas&, double)>& sign) {
    struct Look {
        const char* suffix;
        u32 fill;
        double shift;
    };
    const Look looks[] = {{"", 0x306090, 0}, {"-m", 0x4A80C0, 0}, {"-p", 0x1C4470, 1}, {"-mp", 0x3A6CA8, 1}};
    for (const Look& l : looks)
        out.put(base + l.suffix + ".gif", draw(20, 20, [&](Canvas& c) {
                    c.disc(10, 10, 9.6, 0xFFFFFF);
                    c.disc(10, 10, 8.4, 0x06274E);
                    c.disc(10, 10 + l.shift * 0.5, 7.4, l.fill);
                    sign(c, l.shift);
                }));
}

void buttons(Out& out, const Ref<WinFont>& font) {
    roundButtons(out, "bthelp", [&](Canvas& c, double d) {
        if (font) {
            const s32 w = static_cast<s32>(font->advance('?'));
            c.g().drawText(*font, "?", 10 - w / 2, static_cast<s32>(10 + d) - static_cast<s32>(font->height()) / 2,
                           0xFFFFFF);
            return;
        }
        c.ring(10, 8 + d, 2.2, 3.8, 0xFFFFFF);
        c.stroke(10, 11 + d, 10, 13 + d, 2, 0xFFFFFF);
        c.disc(10, 15.5 + d, 1.1, 0xFFFFFF);
    });
    roundButtons(out, "btclose", [](Canvas& c, double d) {
        c.stroke(6.5, 6.5 + d, 13.5, 13.5 + d, 2.4, 0xFFFFFF);
        c.stroke(13.5, 6.5 + d, 6.5, 13.5 + d, 2.4, 0xFFFFFF);
    });
    // The speed test: a gauge with its needle far to the right.
    out.put("btspeedtest.gif", draw(24, 24, [](Canvas& c) {
                c.disc(12, 13, 11, 0x06274E);
                c.disc(12, 13, 9.4, 0xFFFFFF);
                c.wedge(12, 13, 6.5, 8.4, 0, 60, 0xF0A030);
                c.wedge(12, 13, 6.5, 8.4, 62, 180, 0x306090);
                c.stroke(12, 13, 18, 8, 2, 0x06274E);
                c.disc(12, 13, 2, 0x06274E);
                c.g().fillRect(5, 19, 14, 2, 0x306090);
            }));
}

// Blocks of a volume: with the used-blocks mode on only the used blocks are lit (the
// rest left empty); off, every block is copied; disabled, all grey.
void usedBlocks(Out& out) {
    const bool used[16] = {1, 1, 0, 1, 1, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 0};
    auto paint = [&](Canvas& c, const Pal& p, bool onlyUsed) {
        c.g().fillRoundRect(0, 0, 40, 40, 5, p.edge);
        c.g().fillRoundRect(2, 2, 36, 36, 4, p.hi);
        for (s32 i = 0; i < 16; ++i) {
            const s32 x = 4 + (i % 4) * 8 + (i % 4 > 1 ? 1 : 0), y = 4 + (i / 4) * 8 + (i / 4 > 1 ? 1 : 0);
            const bool lit = !onlyUsed || used[i];
            c.g().fillRect(x, y, 7, 7, lit ? (onlyUsed ? p.accent : p.body) : p.face);
            if (lit) c.g().drawRect(x, y, 7, 7, p.edge);
        }
    };
    out.put("vantora.sievraon.gif", draw(40, 40, [&](Canvas& c) { paint(c, kNormal, true); }));
    out.put("vantora.sievraoff.gif", draw(40, 40, [&](Canvas& c) { paint(c, kNormal, false); }));
    out.put("vantora.sievradisabled.gif", draw(40, 40, [&](Canvas& c) { paint(c, kGray, false); }));
}

// Three chevrons that travel to the right, brightest at the front.
void runAnimation(Out& out) {
    std::vector<std::unique_ptr<Canvas>> frames;
    for (s32 f = 0; f < 8; ++f) {
        auto c = std::make_unique<Canvas>(48, 16);
        for (s32 i = 0; i < 4; ++i) {
            const double x = -12 + i * 16 + f * 2;
            const u32 colour = i == 3 ? 0xFFFFFF : i == 2 ? 0xD0E2F4 : 0x8AB0D8;
            c->polygon({{x, 2}, {x + 5, 2}, {x + 11, 8}, {x + 5, 14}, {x, 14}, {x + 6, 8}}, colour);
        }
        frames.push_back(std::move(c));
    }
    out.put("run.gif", frames, 100);
}

// A gear: a ring with eight teeth and a hole.
void gear(Canvas& c, double cx, double cy, double r, const Pal& p) {
    for (s32 i = 0; i < 8; ++i) {
        const double a = i * 45.0;
        c.wedge(cx, cy, r * 0.6, r, a - 12, a + 12, p.edge);
    }
    c.ring(cx, cy, r * 0.3, r * 0.78, p.edge);
    for (s32 i = 0; i < 8; ++i) {
        const double a = i * 45.0;
        c.wedge(cx, cy, r * 0.6, r - 1.2, a - 9, a + 9, p.body);
    }
    c.ring(cx, cy, r * 0.3 + 1, r * 0.78 - 1.2, p.face);
}

// Two arrows that chase each other round a circle.
void cycle(Canvas& c, double cx, double cy, double r, const Pal& p) {
    const double w = r * 0.28;
    c.wedge(cx, cy, r - w, r, 30, 160, p.face);
    c.wedge(cx, cy, r - w, r, 210, 340, p.hi);
    auto head = [&](double a, u32 colour) {
        const double rad = a * M_PI / 180, mx = cx + (r - w / 2) * std::cos(rad), my = cy - (r - w / 2) * std::sin(rad);
        const double tx = -std::sin(rad), ty = -std::cos(rad);  // along the circle, counter-clockwise
        const double nx = std::cos(rad), ny = -std::sin(rad);   // outwards
        c.polygon({{mx + nx * w * 1.2, my + ny * w * 1.2},
                   {mx - nx * w * 1.2, my - ny * w * 1.2},
                   {mx + tx * w * 1.8, my + ty * w * 1.8}},
                  colour);
    };
    head(160, p.face);
    head(340, p.hi);
}

void smallIcons(Out& out) {
    out.put("opticon.gif", draw(16, 16, [](Canvas& c) { gear(c, 8, 8, 7.8, kNormal); }));
    out.put("opticonbig.gif", draw(32, 32, [](Canvas& c) { gear(c, 16, 16, 15, kNormal); }));
    out.put("cycle32.gif", draw(32, 32, [](Canvas& c) { cycle(c, 16, 16, 14, kNormal); }));
    out.put("dummyicon.gif", draw(16, 16, [](Canvas& c) {
                c.g().drawRoundRect(1, 1, 14, 14, 3, 0xA8C4E0);
                c.g().fillRect(6, 6, 4, 4, 0xA8C4E0);
            }));
    // Formatting: a drive with a fresh white spark.
    out.put("format16.gif", draw(16, 16, [](Canvas& c) {
                drive(c, {0, 5, 14, 10}, kNormal);
                c.polygon({{12, 0}, {13.2, 2.8}, {16, 4}, {13.2, 5.2}, {12, 8}, {10.8, 5.2}, {8, 4}, {10.8, 2.8}},
                          0x06274E);
                c.polygon({{12, 1.2}, {12.8, 3.2}, {14.8, 4}, {12.8, 4.8}, {12, 6.8}, {11.2, 4.8}, {9.2, 4}, {11.2, 3.2}},
                          0xFFFFFF);
            }));
}

// The program's mark: two drives, the copy in front, joined by an arrow.
void mark(Canvas& c, double x, double y, double s) {
    drive(c, {x, y, 22 * s, 14 * s}, kHover);
    drive(c, {x + 10 * s, y + 12 * s, 22 * s, 14 * s}, kNormal);
}

void frameIconAndLogo(Out& out, const Ref<WinFont>& font) {
    out.put("vantora.icon.16.aura.gif", draw(16, 16, [](Canvas& c) {
                drive(c, {0, 1, 11, 8}, kHover);
                drive(c, {5, 7, 11, 8}, kNormal);
            }));
    out.put("vantora.logo.gif", draw(136, 44, [&](Canvas& c) {
                c.g().fillRoundRect(0, 0, 136, 44, 8, 0x306090);
                c.g().fillRoundRect(1, 1, 134, 42, 7, 0x06274E);
                mark(c, 8, 7, 1.0);
                if (font) c.g().drawText(*font, "vantora", 50, 22 - static_cast<s32>(font->height()) / 2, 0xFFFFFF);
                c.g().fillRect(50, 31, 76, 1, 0x306090);
            }));
}

// A sheep hopping on the spot: wool of white discs, a dark face, legs that swing.
void sheep(Out& out) {
    std::vector<std::unique_ptr<Canvas>> frames;
    for (s32 f = 0; f < 8; ++f) {
        auto c = std::make_unique<Canvas>(44, 44);
        // On a badge of the wizard's blue, so that the dark face shows on the dark
        // main window as well.
        c->g().fillRoundRect(0, 0, 44, 44, 8, 0x306090);
        const double lift = std::fabs(std::sin(f * M_PI / 8)) * 6, y = 20 - lift;
        const double swing = std::sin(f * M_PI / 4) * 2.5;
        for (double lx : {14.0, 20.0, 26.0, 31.0}) {
            const double s = (lx == 14.0 || lx == 26.0) ? swing : -swing;
            c->stroke(lx, y + 8, lx + s, y + 17, 2.4, 0x06274E);
        }
        c->g().fillRect(4, 41, 36, 2, 0x5080B0);  // the ground
        const double wool[][3] = {{14, 0, 6}, {21, -3, 6.5}, {28, 0, 6}, {18, 5, 6}, {25, 5, 6}, {11, 5, 5}, {31, 5, 5}};
        for (const auto& w : wool) c->disc(w[0], y + w[1], w[2] + 1, 0x5080B0);
        for (const auto& w : wool) c->disc(w[0], y + w[1], w[2], 0xFFFFFF);
        c->disc(36, y - 2, 5, 0x06274E);
        c->disc(33.5, y - 6, 2, 0x06274E);  // ear
        c->disc(37.5, y - 3, 1.1, 0xFFFFFF);  // eye
        frames.push_back(std::move(c));
    }
    out.put("vantora.sheep.ani.gif", frames, 120);
}

Ref<WinFont> loadFont(const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<u8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return WinFont::fromBytes(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: genimages <output folder> <title font file>\n");
        return 2;
    }
    const Ref<WinFont> font = loadFont(argv[2]);
    if (!font) {
        std::fprintf(stderr, "genimages: %s is no font file\n", argv[2]);
        return 1;
    }
    Out out{argv[1]};
    kindPictures(out);
    arrows(out);
    buttons(out, font);
    usedBlocks(out);
    runAnimation(out);
    smallIcons(out);
    frameIconAndLogo(out, font);
    sheep(out);
    return out.ok ? 0 : 1;
}
