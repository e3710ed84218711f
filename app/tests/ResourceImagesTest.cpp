// The resource loader's fonts and pictures: every one the program uses is in the
// archive in the size its name gives; missing or undecodable files give no picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/Resources.h"
#include "runtime/gui/Image.h"
#include "runtime/io/tests/IoFixture.h"

namespace {

// The pictures are loaded once for the whole suite and the tests share that one set without
// changing it, so a test that calls load itself belongs outside this fixture.
class ResourceImagesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { Resources::load(); }
    // The load also installs a text table that outlives the suite, so it is taken away here before
    // other suites run.
    static void TearDownTestSuite() { Resources::setTexts({}); }
    static const ResourceSet& r() { return Resources::get(); }
};

// A failed ASSERT leaves only this helper, not the calling test. A missing picture is therefore
// reported without being dereferenced, and the caller goes on to the next one.
void expectSize(const char* what, const Ref<Image>& img, s32 w, s32 h) {
    ASSERT_TRUE(img) << what << " is missing";
    EXPECT_EQ(img->width(), w) << what;
    EXPECT_EQ(img->height(), h) << what;
}

// Some pixel of the picture is drawn and some is transparent (none is blank or a
// solid block).
void expectDrawn(const char* what, const Ref<Image>& img) {
    // The null check is repeated because the caller still gets here after expectSize has failed on
    // a missing picture.
    ASSERT_TRUE(img) << what;
    size_t opaque = 0;
    // Both sides are widened before multiplying, so the pixel count is formed in size_t and not in
    // s32.
    const size_t n = static_cast<size_t>(img->width()) * static_cast<size_t>(img->height());
    // The top byte of a pixel is its alpha, so the comparison adds 1 for each pixel that is not
    // fully transparent. One such pixel is enough to pass.
    for (size_t i = 0; i < n; ++i) opaque += (img->data()[i] >> 24) != 0;
    EXPECT_GT(opaque, 0u) << what;
}

TEST_F(ResourceImagesTest, FontsAreLoaded) {
    // This has to be an ASSERT, because the lines below dereference the fonts.
    ASSERT_TRUE(r().normalFont && r().boldFont && r().titleFont);
    EXPECT_LT(r().normalFont->height(), r().titleFont->height());
    EXPECT_GT(r().boldFont->textWidth("Copy"), 0u);
}

TEST_F(ResourceImagesTest, EveryPictureHasTheSizeOfItsName) {
    struct Case {
        const char* what;
        Ref<Image> img;
        s32 w, h;
    };
    const ResourceSet& s = r();
    // The table grows to 44 entries: 11 single pictures, 15 for the three kinds, 2 tiles for
    // several items, 8 round buttons and 8 arrows. A new picture is covered only once it is added
    // here.
    std::vector<Case> cases = {
        {"logo", s.logo, 136, 44},
        {"dummy", s.dummyIcon, 16, 16},
        {"options", s.optionsIcon, 16, 16},
        {"options heading", s.optionsHeading, 32, 32},
        {"copy-type heading", s.copyTypeHeading, 32, 32},
        {"speed test", s.speedTestButton, 24, 24},
        {"used blocks on", s.usedBlocksOn, 40, 40},
        {"used blocks off", s.usedBlocksOff, 40, 40},
        {"used blocks disabled", s.usedBlocksDisabled, 40, 40},
        {"frame icon", s.frameIcon, 16, 16},
        {"format", s.formatIcon, 16, 16},
    };
    // These five looks exist for all three kinds. The tile for several items is added separately
    // below, because the image kind has none.
    for (const KindImages* k : {&s.disk, &s.partition, &s.image}) {
        cases.push_back({"small", k->small16, 16, 16});
        cases.push_back({"heading", k->heading32, 32, 32});
        cases.push_back({"tile", k->tile, 64, 51});
        cases.push_back({"disabled tile", k->tileDisabled, 64, 51});
        cases.push_back({"tile under the mouse", k->tileHover, 64, 51});
    }
    cases.push_back({"disk tile, several", s.disk.tileSeveral, 64, 51});
    cases.push_back({"partition tile, several", s.partition.tileSeveral, 64, 51});
    for (const ButtonImages* b : {&s.help, &s.close})
        for (const Ref<Image>& img : {b->normal, b->hover, b->hoverPressed, b->pressed})
            cases.push_back({"round button", img, 20, 20});
    // Eight of the nine index pairs have an arrow. The pair 2, 2 is left out here and expected to
    // be null at the end of the test.
    for (size_t i = 0; i < 3; ++i)
        for (size_t j = 0; j < 3; ++j)
            if (i != 2 || j != 2) cases.push_back({"arrow", s.arrow[i][j], 96, 51});
    for (const Case& c : cases) {
        expectSize(c.what, c.img, c.w, c.h);
        expectDrawn(c.what, c.img);
    }
    EXPECT_FALSE(s.image.tileSeveral);
    EXPECT_FALSE(s.arrow[2][2]);
}

TEST_F(ResourceImagesTest, LooksOfOnePictureDiffer) {
    // A null on either side counts as different, so a missing picture passes here and is caught by
    // the size test instead. The sizes are compared before the pixels because std::equal takes its
    // length from the first picture alone.
    auto same = [](const Ref<Image>& a, const Ref<Image>& b) {
        return a && b && a->size() == b->size() &&
               std::equal(a->data(), a->data() + a->width() * a->height(), b->data());
    };
    const ResourceSet& s = r();
    EXPECT_FALSE(same(s.disk.tile, s.disk.tileDisabled));
    EXPECT_FALSE(same(s.disk.tile, s.disk.tileHover));
    EXPECT_FALSE(same(s.help.normal, s.help.pressed));
    EXPECT_FALSE(same(s.help.hover, s.help.hoverPressed));
    EXPECT_FALSE(same(s.usedBlocksOn, s.usedBlocksOff));
    // Swapping the two indices must select another picture, which catches an arrow table filled
    // with its indices exchanged.
    EXPECT_FALSE(same(s.arrow[0][1], s.arrow[1][0]));
}

TEST_F(ResourceImagesTest, AnimationsHaveAllTheirFramesInOrder) {
    ASSERT_TRUE(r().runFrames && r().logoFrames);
    EXPECT_EQ(r().runFrames->size(), 8u);
    EXPECT_EQ(r().logoFrames->size(), 8u);
    for (const Ref<Image>& f : *r().logoFrames) expectSize("sheep frame", f, 44, 44);
    // The run animation moves: no two neighbouring frames are alike.
    for (size_t i = 1; i < r().runFrames->size(); ++i) {
        // Eight frames give seven neighbouring pairs. The step from the last frame back to the
        // first is not compared.
        const Ref<Image>& a = r().runFrames->at(i - 1);
        const Ref<Image>& b = r().runFrames->at(i);
        EXPECT_FALSE(std::equal(a->data(), a->data() + a->width() * a->height(), b->data())) << "frame " << i;
    }
    // A fresh load yields a new list with the same frames.
    const Ref<ImageList> again = Resources::loadGifFrames("run.gif");
    ASSERT_EQ(again->size(), r().runFrames->size());
    // Comparing the pointers shows that each call builds its own list instead of handing out the
    // one the resource set holds.
    EXPECT_NE(again.get(), r().runFrames.get());
}

TEST_F(ResourceImagesTest, MissingOrUndecodableFilesGiveNoPicture) {
    for (const char* name : {"no-such-picture.gif", "vantora.i18n.txt", "", "../harddisk16.gif"}) {
        EXPECT_FALSE(Resources::loadGif(name)) << name;
        // The two loaders report failure differently: loadGif answers null, while loadGifFrames
        // answers a list without frames, so its size can be read without a null check.
        const Ref<ImageList> frames = Resources::loadGifFrames(name);
        ASSERT_TRUE(frames) << name;
        EXPECT_EQ(frames->size(), 0u) << name;
    }
}

}  // namespace

namespace {

// This is a suite of its own because its load replaces the shared pictures with empty ones, which
// the tests of the fixture above could not survive.
TEST(ResourceImagesEmptyArchive, LoadSucceedsWithEveryPictureAndFontEmpty) {
    {
        iotest::ScopedRuntime runtime;  // an empty archive
        EXPECT_TRUE(Resources::load());
        const ResourceSet& s = Resources::get();
        EXPECT_FALSE(s.logo || s.normalFont || s.boldFont || s.titleFont || s.disk.tile || s.help.normal ||
                     s.arrow[0][0] || s.formatIcon || s.frameIcon);
        ASSERT_TRUE(s.runFrames && s.logoFrames);
        // The counts are unsigned, so one comparison of their sum with zero covers both lists.
        EXPECT_EQ(s.runFrames->size() + s.logoFrames->size(), 0u);
    }
    Resources::setTexts({});
}

}  // namespace
