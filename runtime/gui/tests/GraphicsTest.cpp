/*
 * These tests draw into small framebuffers in memory and read single pixels back, with no window
 * or display. Colours go in as 0xRRGGBB and come back with an alpha of 0xFF, which is also what an
 * untouched, black pixel has.
 */
#include <gtest/gtest.h>

#include "runtime/gui/Graphics.h"

TEST(Graphics, ClipAndTranslateStackCutsEverything) {
    Framebuffer fb(20, 10);
    Graphics g(fb);
    g.push(5, 2, {0, 0, 4, 3});  // origin (5,2), clip (5,2)-(9,5)
    EXPECT_EQ(g.clip(), (Rect{0, 0, 4, 3}));
    g.fillRect(-10, -10, 100, 100, 0x112233);
    g.push(2, 1, {0, 0, 10, 10});  // nested: clip stays inside the outer one
    // Origins add up: (5,2) plus (2,1) is (7,3). The clip becomes the overlap of both,
    // (7,3)-(9,5), so the second pixel below, at x = 7 + 5 = 12, is dropped.
    EXPECT_EQ(g.origin(), (Point{7, 3}));
    g.setPixel(0, 0, 0xFF0000);
    g.setPixel(5, 0, 0xFF0000);  // outside the outer clip
    g.pop();
    g.pop();
    // After both pops the origin is (0,0) again and the clip is the whole buffer; a pop too few
    // would move or lose this pixel.
    g.setPixel(0, 0, 0x00FF00);
    for (s32 y = 0; y < 10; ++y)
        for (s32 x = 0; x < 20; ++x) {
            u32 want = 0xFF000000;
            if (x >= 5 && x < 9 && y >= 2 && y < 5) want = 0xFF112233;
            if (x == 7 && y == 3) want = 0xFFFF0000;
            if (x == 0 && y == 0) want = 0xFF00FF00;
            ASSERT_EQ(fb.pixel(x, y), want) << x << "," << y;
        }
}

TEST(Graphics, OutlinesLinesAndRoundedCorners) {
    Framebuffer fb(12, 12);
    Graphics g(fb);
    g.drawRect(1, 1, 10, 10, 0xFFFFFF);
    EXPECT_EQ(fb.pixel(1, 1), 0xFFFFFFFFu);
    EXPECT_EQ(fb.pixel(10, 10), 0xFFFFFFFFu);
    EXPECT_EQ(fb.pixel(5, 5), 0xFF000000u);
    Framebuffer lines(8, 8);
    Graphics l(lines);
    l.drawLine(0, 7, 7, 0, 0x0000FF);
    for (s32 i = 0; i < 8; ++i) EXPECT_EQ(lines.pixel(i, 7 - i), 0xFF0000FFu);
    Framebuffer round(20, 20);
    Graphics r(round);
    r.fillRoundRect(0, 0, 20, 20, 6, 0xFFFFFF);
    EXPECT_EQ(round.pixel(0, 0), 0xFF000000u);     // corner cut off
    EXPECT_EQ(round.pixel(10, 0), 0xFFFFFFFFu);    // edge middle filled
    EXPECT_EQ(round.pixel(19, 19), 0xFF000000u);
    EXPECT_EQ(round.pixel(3, 3), 0xFFFFFFFFu);
    r.drawRoundRect(0, 0, 20, 20, 6, 0xFF0000);
    EXPECT_EQ(round.pixel(10, 0), 0xFFFF0000u);
    EXPECT_EQ(round.pixel(0, 10), 0xFFFF0000u);
    EXPECT_EQ(round.pixel(10, 10), 0xFFFFFFFFu);
}

TEST(Graphics, ImagesKeepTransparencyAndBlend) {
    Framebuffer fb(4, 1);
    Graphics g(fb);
    g.fillRect(0, 0, 4, 1, 0x000000);
    Ref<Image> img = Image::create(3, 1);
    img->setPixel(0, 0, 0xFFFF0000);  // opaque
    img->setPixel(1, 0, 0x00FFFFFF);  // transparent
    img->setPixel(2, 0, 0x800000FF);  // half
    g.drawImage(*img, 1, 0);
    EXPECT_EQ(fb.pixel(0, 0), 0xFF000000u);
    EXPECT_EQ(fb.pixel(1, 0), 0xFFFF0000u);
    EXPECT_EQ(fb.pixel(2, 0), 0xFF000000u);
    // Alpha 0x80 over black: 255 * 128 / 255 = 128, which is 0x80 in the blue channel.
    EXPECT_EQ(fb.pixel(3, 0), 0xFF000080u);
    // Sizes outside the accepted range give null instead of an image: a width of zero, and one of
    // 5000.
    EXPECT_FALSE(Image::create(0, 1));
    EXPECT_FALSE(Image::create(5000, 1));
}
