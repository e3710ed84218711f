/*
 * Checks the embedded bitmap fonts and the tool that converts fonts to their format. The tests
 * compare character widths with each other, hand damaged copies of a font file to WinFont, compare
 * a screenshot of text pixel by pixel with a stored picture, and run the converter on bad and good
 * input. Only the screenshot test uses the window fixture; the others run without it.
 */
#include "GuiTestKit.h"

#include "runtime/gui/Label.h"
#include <cstdlib>

#include "runtime/gui/Png.h"
#include "runtime/io/EmbFile.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {
const char* const kFonts[] = {"vtr_n7.fnt", "vtr_b7.fnt", "vtr_b13.fnt"};
const std::string kReference = std::string(QUENDA_SOURCE_DIR) + "/runtime/gui/tests/data/fonts.png";
}  // namespace

TEST(Fonts, FollowTheWidthRulesOfTextFormatting) {
    for (const char* name : kFonts) {
        SCOPED_TRACE(name);
        Ref<WinFont> f = WinFont::create(name);
        ASSERT_TRUE(f) << "font missing from the embedded archive";
        const u32 digit = f->advance('0');
        ASSERT_GT(digit, 1u);
        for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(f->advance(static_cast<u8>(c)), digit) << c;
        // A space and a 0xA0 together are as wide as a digit, and a 0xA0 alone is as wide as a
        // point or comma, so padding can line up columns of numbers: with digits of 7 and points
        // of 3, a space is 4.
        EXPECT_EQ(f->advance(' ') + f->advance(0xA0), digit);
        EXPECT_EQ(f->advance(0xA0), f->advance('.'));
        EXPECT_EQ(f->advance(0xA0), f->advance(','));
        // 0x80 is a blank one pixel wide: it moves the pen by 1 and leaves no ink.
        EXPECT_EQ(f->advance(0x80), 1u);
        for (u32 y = 0; y < f->height(); ++y) {
            EXPECT_FALSE(f->ink(0x80, 0, y));
            for (u32 x = 0; x < f->advance(0xA0); ++x) EXPECT_FALSE(f->ink(0xA0, x, y));
        }
        // The dots keep ink after narrowing; letters and Latin-1 letters have glyphs.
        bool dotInk = false, commaInk = false;
        for (u32 y = 0; y < f->height(); ++y)
            for (u32 x = 0; x < f->advance('.'); ++x) {
                dotInk = dotInk || f->ink('.', x, y);
                commaInk = commaInk || f->ink(',', x, y);
            }
        EXPECT_TRUE(dotInk);
        EXPECT_TRUE(commaInk);
        EXPECT_GT(f->advance('A'), 0u);
        EXPECT_GT(f->advance(0xE4), 0u);  // a with diaeresis
        EXPECT_GT(f->ascent(), 0u);
        // Stricter than fromBytes, which also accepts an ascent equal to the height: these fonts
        // keep at least one row below the baseline.
        EXPECT_LT(f->ascent(), f->height());
    }
    EXPECT_LT(WinFont::create("vtr_n7.fnt")->height(), WinFont::create("vtr_b13.fnt")->height());
}

TEST(Fonts, DamagedFontDataIsRefused) {
    Ref<WinFont> good = WinFont::create("vtr_n7.fnt");
    ASSERT_TRUE(good);
    Ref<EmbFile> f = EmbFile::open("vtr_n7.fnt");
    std::string bytes(reinterpret_cast<const char*>(f->data()), f->size());
    struct Case {
        const char* what;
        std::string data;
    };
    std::string badMagic = bytes, badHeight = bytes, tooLong = bytes, ascentAboveHeight = bytes;
    // The indexes are offsets in FontFileHeader: 0 starts the magic, 6 is the height, 7 the
    // ascent, and 8 starts the advances, so 8 + 'A' is byte 73.
    badMagic[0] = 'X';
    badHeight[6] = 0;
    ascentAboveHeight[7] = static_cast<char>(bytes[6] + 1);
    // An advance of 255 takes (255 + 7) / 8 = 32 bytes a row.
    tooLong[8 + 'A'] = static_cast<char>(0xFF);  // claims more bitmap bytes than there are
    // The truncated case drops a single byte, so it is refused only if the file carries nothing
    // beyond its bitmaps.
    const Case cases[] = {{"empty", ""},
                          {"short header", bytes.substr(0, 100)},
                          {"magic", badMagic},
                          {"height 0", badHeight},
                          {"ascent above height", ascentAboveHeight},
                          {"truncated bitmaps", bytes.substr(0, bytes.size() - 1)},
                          {"advance past the data", tooLong}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(WinFont::fromBytes(reinterpret_cast<const u8*>(c.data.data()), c.data.size()));
    }
    // The unaltered copy still loads, so the refusals above come from the damage and not from the
    // copying.
    EXPECT_TRUE(WinFont::fromBytes(reinterpret_cast<const u8*>(bytes.data()), bytes.size()));
    EXPECT_FALSE(WinFont::create("no-such-font.fnt"));
}

TEST_F(GuiTest, ScreenshotOfTextInTheThreeFontsMatchesTheReference) {
    Ref<Frame> f = window({0, 0, 640, 480}, 0xFFFFFF);
    {
        AppLock lock;
        f->content()->setLayout(VLayout::create(4));
        f->content()->setInsets(4);
        const u32 colours[] = {0x000000, 0x800000, 0x06274E};
        // The text is Latin-1, one byte a character, with its special letters as hex escapes. The
        // space after \xDF ends that escape, which would otherwise take in the digits that follow.
        for (int i = 0; i < 3; ++i)
            f->content()->add(Label::create(str("Copy 1.234,56 MB \xE4\xF6\xFC\xDF 0123456789 The quick brown fox"),
                                            WinFont::create(kFonts[i]), colours[i]));
        f->content()->relayout();
    }
    testkit::TempDir dir;
    const std::string shot = dir.path() + "/fonts.png";
    ASSERT_TRUE(ui->screenshot(shot));
    Ref<Image> got = Png::read(shot);
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), (Dim{640, 480}));
    // QUENDA_UPDATE_REFERENCES=1 rewrites the reference from this run (look at it!).
    if (std::getenv("QUENDA_UPDATE_REFERENCES")) {
        ASSERT_TRUE(Png::write(kReference, *got));
    }
    // After an update this is the picture just written, so the comparison then says nothing about
    // earlier runs.
    Ref<Image> want = Png::read(kReference);
    ASSERT_TRUE(want) << "reference " << kReference << " missing";
    ASSERT_EQ(want->width(), 640);
    s32 differing = 0, ink = 0;
    for (s32 y = 0; y < want->height(); ++y)
        for (s32 x = 0; x < want->width(); ++x) {
            // The top byte is masked out, so only the colour counts.
            if ((got->pixel(x, y) & 0xFFFFFF) != (want->pixel(x, y) & 0xFFFFFF)) ++differing;
            if ((got->pixel(x, y) & 0xFFFFFF) != 0xFFFFFF) ++ink;
        }
    EXPECT_EQ(differing, 0);
    // Two blank pictures would match as well, so the text must have left ink.
    EXPECT_GT(ink, 1000);
    // The three lines are stacked: row of the first line's digits, then the others.
    EXPECT_EQ(got->pixel(600, 200) & 0xFFFFFF, 0xFFFFFFu);
}

TEST(Fonts, ConverterRefusesWhatIsNoBitmapFont) {
    testkit::TempDir dir;
    const std::string tool = RuntimeConfig::executableDir() + "/fontconv";
    const std::string notGz = dir.file("plain.pcf"), notPcf = dir.file("other.pcf.gz");
    {
        FILE* f = std::fopen(notGz.c_str(), "wb");
        std::fputs("just text", f);
        std::fclose(f);
    }
    // A gzip file that holds no font.
    ASSERT_TRUE(testkit::runTool({"gzip", "-k", notGz}).ok());
    // gzip put its output beside the input as plain.pcf.gz; it moves to the name that the last
    // case uses.
    ASSERT_EQ(std::rename((notGz + ".gz").c_str(), notPcf.c_str()), 0);
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Each message belongs to a different failure: no arguments, an input that cannot be read, and
    // one that unpacks but holds no font.
    const Case cases[] = {{{tool}, "usage"},
                          {{tool, dir.file("missing.pcf.gz"), dir.file("out.fnt")}, "cannot read"},
                          {{tool, notPcf, dir.file("out.fnt")}, "not a PCF font"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const auto r = testkit::runCommand(c.args);
        // Checked apart from the exit code, so a tool that could not be started does not pass as
        // one that refused.
        EXPECT_TRUE(r.started);
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // The real source font converts, and the result loads.
    const auto ok = testkit::runCommand({tool, "/usr/share/fonts/X11/misc/7x13.pcf.gz", dir.file("seven.fnt")});
    ASSERT_TRUE(ok.ok()) << ok.describe();
    FILE* f = std::fopen(dir.file("seven.fnt").c_str(), "rb");
    ASSERT_TRUE(f);
    // With 13 rows and advances up to 8, header and glyphs take at most 264 + 256 * 13 = 3592
    // bytes, so the buffer holds the whole file. The resize then cuts it to what was read.
    std::string bytes(20000, '\0');
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    Ref<WinFont> seven = WinFont::fromBytes(reinterpret_cast<const u8*>(bytes.data()), bytes.size());
    ASSERT_TRUE(seven);
    EXPECT_EQ(seven->advance('0'), 7u);
    EXPECT_EQ(seven->advance('.'), 3u);
    // 4 + 3 = 7: space and point add up to a digit, the rule that the embedded fonts are held to
    // as well.
    EXPECT_EQ(seven->advance(' '), 4u);
    EXPECT_EQ(seven->height(), 13u);
}
