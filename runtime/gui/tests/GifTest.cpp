/*
 * These tests encode small GIFs with giflib, decode them through GifFilter and compare the result
 * pixel by pixel. testFrames() describes the input and expected() works out on its own what the
 * screen must show after each frame, so the two have to be changed together. The same pair serves
 * the decoder test and the screenshot test, which also sends the images through a painter and a
 * PNG file. The damaged cases are made by cutting or patching the bytes of a valid file.
 */
#include "GuiTestKit.h"

#include <gif_lib.h>

#include "runtime/gui/GifDecoder.h"
#include "runtime/gui/Png.h"
#include "runtime/io/Stream.h"
#include "runtime/testkit/TempDir.h"

namespace {
constexpr u32 kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF, kWhite = 0xFFFFFFFF;

struct Frame_ {
    int left, top, w, h;
    bool interlace;
    int transparent;  // index or -1
    int disposal;
    std::vector<u8> pixels;  // w*h indices, top to bottom
};

// giflib calls this for each piece of output, with the string given to EGifOpen as UserData. It
// takes any count other than n as a write error, so the full length is returned.
int writeOut(GifFileType* gif, const GifByteType* data, int n) {
    static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
    return n;
}

// Writes a GIF through giflib's own encoder: palette 0 red, 1 green, 2 blue, 3 white.
std::string makeGif(int w, int h, const std::vector<Frame_>& frames) {
    std::string out;
    int err = 0;
    GifFileType* gif = EGifOpen(&out, writeOut, &err);
    EXPECT_TRUE(gif);
    GifColorType colours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    gif->SWidth = w;
    gif->SHeight = h;
    gif->SColorResolution = 8;
    gif->SBackGroundColor = 0;
    gif->SColorMap = map;
    for (const auto& f : frames) {
        // With no source image giflib appends a blank one and raises ImageCount, which is why the
        // control block below is attached to ImageCount - 1.
        SavedImage* si = GifMakeSavedImage(gif, nullptr);
        si->ImageDesc = {f.left, f.top, f.w, f.h, f.interlace, nullptr};
        // Comes from malloc because it is released with free() further down; new[] would not
        // match.
        si->RasterBits = static_cast<GifByteType*>(malloc(f.pixels.size()));
        memcpy(si->RasterBits, f.pixels.data(), f.pixels.size());
        GraphicsControlBlock gcb{};
        gcb.DisposalMode = f.disposal;
        gcb.DelayTime = 10;
        gcb.TransparentColor = f.transparent < 0 ? NO_TRANSPARENT_COLOR : f.transparent;
        EGifGCBToSavedExtension(&gcb, gif, gif->ImageCount - 1);
    }
    // EGifSpew frees the file but leaves the images and the palette to us.
    SavedImage* images = gif->SavedImages;
    // Count and image pointer are saved before EGifSpew, since gif itself must not be touched
    // after that call.
    const int count = gif->ImageCount;
    EXPECT_EQ(EGifSpew(gif), GIF_OK);
    for (int i = 0; i < count; ++i) {
        free(images[i].RasterBits);
        GifFreeExtensions(&images[i].ExtensionBlockCount, &images[i].ExtensionBlocks);
    }
    free(images);
    GifFreeMapObject(map);
    return out;
}

std::vector<u8> fill(int n, u8 v) { return std::vector<u8>(static_cast<size_t>(n), v); }

// Frame 1: rows alternate red, green (8x6). Frame 2: a 4x4 interlaced patch at (2,1),
// rows numbered 0..3 as blue, white, blue, white, with a transparent column (index 0).
// Frame 3: a 2x2 white patch at (0,0), disposed to the previous screen.
// Frame 4: nothing but a 1x1 transparent pixel (shows what frame 3 left).
std::vector<Frame_> testFrames() {
    std::vector<u8> stripes;
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) stripes.push_back(y % 2 ? 1 : 0);
    std::vector<u8> patch;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) patch.push_back(x == 1 ? 0 : (y % 2 ? 3 : 2));
    return {{0, 0, 8, 6, false, -1, DISPOSAL_UNSPECIFIED, stripes},
            {2, 1, 4, 4, true, 0, DISPOSE_DO_NOT, patch},
            {0, 0, 2, 2, false, -1, DISPOSE_PREVIOUS, fill(4, 3)},
            {7, 5, 1, 1, false, 0, DISPOSE_DO_NOT, fill(1, 0)}};
}

// What the screen shows after frame `frame` (0-based).
u32 expected(int frame, int x, int y) {
    u32 p = y % 2 ? kGreen : kRed;
    // The patch covers x 2 to 5 and y 1 to 4. Its column 1 is transparent and lands on x = 3,
    // where the stripes stay visible. Patch rows start at y = 1, so (2,1) gives (1 - 1) % 2 = 0,
    // blue, and (2,2) gives white.
    if (frame >= 1 && x >= 2 && x < 6 && y >= 1 && y < 5 && x != 3) p = (y - 1) % 2 ? kWhite : kBlue;
    // Tests for exactly frame 2, not for later ones too: frame 3 must show the screen as it was
    // before the white patch, because that patch is disposed to the previous state.
    if (frame == 2 && x < 2 && y < 2) p = kWhite;
    return p;
}
}  // namespace

TEST(Gif, DecodesEveryFrameWithTransparencyInterlaceAndDisposal) {
    const std::string gif = makeGif(8, 6, testFrames());
    Ref<GifFilter> d = GifFilterFactory::create(BytesInStrm::create(gif), RemoteBitmapFactory::create());
    ASSERT_TRUE(d);
    EXPECT_EQ(d->frameCount(), 4u);
    EXPECT_FALSE(d->image());
    for (int frame = 0; frame < 4; ++frame) {
        SCOPED_TRACE(frame);
        ASSERT_TRUE(d->next());
        Ref<Image> img = d->image();
        ASSERT_TRUE(img);
        EXPECT_EQ(img->size(), (Dim{8, 6}));
        // GIF delays are in hundredths of a second, so the DelayTime of 10 written by makeGif() is
        // 100 ms.
        EXPECT_EQ(d->delayMs(), 100u);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x) ASSERT_EQ(img->pixel(x, y), expected(frame, x, y)) << x << "," << y;
    }
    EXPECT_FALSE(d->next());
}

TEST(Gif, TransparentPixelsOfTheFirstFrameStayTransparent) {
    std::vector<Frame_> frames = {{0, 0, 2, 1, false, 2, DISPOSAL_UNSPECIFIED, {2, 1}}};
    const std::string gif = makeGif(2, 1, frames);
    Ref<GifFilter> d = GifFilterFactory::fromBytes(gif, RemoteBitmapFactory::create());
    ASSERT_TRUE(d && d->next());
    EXPECT_EQ(d->image()->pixel(0, 0) >> 24, 0u);
    EXPECT_EQ(d->image()->pixel(1, 0), kGreen);
}

TEST(Gif, DamagedFilesGiveNoDecoder) {
    const std::string gif = makeGif(8, 6, testFrames());
    std::string hugeScreen = gif;
    // The screen width is stored low byte first at offsets 6 and 7. With both bytes at 0xFF it
    // becomes 65535.
    hugeScreen[6] = static_cast<char>(0xFF);  // width 0xFF08 pixels
    hugeScreen[7] = static_cast<char>(0xFF);
    // The first image descriptor (separator 0x2C after the header, palette and the
    // graphics control extension) claims 65535 x 65535 pixels.
    std::string hugeFrame = gif;
    // The search starts at 25, behind 13 bytes of header and screen descriptor and 4 * 3 bytes of
    // palette, so none of those can be taken for the separator. Width and height sit at desc + 5
    // to desc + 8, after the separator and two 2-byte offsets.
    const size_t desc = hugeFrame.find('\x2C', 13 + 12);
    ASSERT_NE(desc, std::string::npos);
    hugeFrame[desc + 5] = hugeFrame[desc + 6] = hugeFrame[desc + 7] = hugeFrame[desc + 8] = static_cast<char>(0xFF);
    // The two cut files begin correctly and end too early, yet they must be refused when the
    // decoder is created, not at a later next().
    const std::string cases[] = {"",         "GIF89a", "not a gif at all", gif.substr(0, 40), gif.substr(0, gif.size() - 30),
                                 hugeScreen, hugeFrame};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size());
        EXPECT_FALSE(GifFilterFactory::fromBytes(c, RemoteBitmapFactory::create()));
    }
}

TEST_F(GuiTest, ScreenshotOfDecodedGifFramesShowsTheirPixels) {
    const std::string gif = makeGif(8, 6, testFrames());
    Ref<GifFilter> d = GifFilterFactory::fromBytes(gif, RemoteBitmapFactory::create());
    ASSERT_TRUE(d);
    // The images are kept while the decoder moves on, so each next() must leave those already
    // handed out unchanged.
    std::vector<Ref<Image>> frames;
    while (d->next()) frames.push_back(d->image());
    ASSERT_EQ(frames.size(), 4u);
    class Draw : public Painter {
    public:
        explicit Draw(std::vector<Ref<Image>> f) : f_(std::move(f)) {}
        void paint(Comp&, Graphics& g) override {
            // Frames are 8 pixels wide and start 20 apart, at x = 10, 30, 50 and 70, which leaves
            // background between them.
            for (size_t i = 0; i < f_.size(); ++i) g.drawImage(*f_[i], 10 + static_cast<s32>(i) * 20, 10);
        }
        std::vector<Ref<Image>> f_;
    };
    Ref<Frame> f = window({0, 0, 640, 480}, 0x333333);
    {
        AppLock lock;
        f->content()->setPainter(makeRef<Draw>(frames));
    }
    testkit::TempDir dir;
    ASSERT_TRUE(ui->screenshot(dir.file("gif.png")));
    Ref<Image> shot = Png::read(dir.file("gif.png"));
    ASSERT_TRUE(shot);
    for (int frame = 0; frame < 4; ++frame)
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(shot->pixel(10 + frame * 20 + x, 10 + y), expected(frame, x, y))
                    << "frame " << frame << " at " << x << "," << y;
    EXPECT_EQ(shot->pixel(9, 10) & 0xFFFFFF, 0x333333u);
}
