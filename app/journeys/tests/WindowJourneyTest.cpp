// Journey 1 in the program's real SDL window, in an X server of the test's own: the
// same clicks reach the window through the toolkit's input path, on the real clock.
#include "app/journeys/tests/JourneyKit.h"
#include "runtime/testkit/Xvfb.h"

QUENDA_SDL_LEAK_SUPPRESSIONS

namespace journey {
namespace {

class WindowJourney : public Journey {
protected:
    // Outlives the program's window, which the fixture's TearDown closes.
    testkit::Xvfb x;
};

TEST_F(WindowJourney, UsedBlocksDiskCopyInTheSdlWindow) {
    testkit::keepSdlLibrariesLoaded();
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    ::setenv("DISPLAY", x.display().c_str(), 1);
    JourneySetup setup;
    setup.display = createSdlDisplay("x11");
    ASSERT_TRUE(setup.display);
    ASSERT_NO_FATAL_FAILURE(begin(setup));
    ASSERT_NO_FATAL_FAILURE(passCopyType());
    ASSERT_NO_FATAL_FAILURE(chooseDisks());
    ASSERT_NO_FATAL_FAILURE(chooseVerifyAndUsedBlocks());
    ASSERT_TRUE(clickNext());
    ASSERT_NO_FATAL_FAILURE(startCopy("Resize"));
    ASSERT_TRUE(press("Update")) << topWindowText();
    ASSERT_TRUE(waitFor([this] { return topWindowText().find("Copy report") != std::string::npos; }));
    EXPECT_NE(topWindowText().find("The copy was completed without errors."), std::string::npos) << topWindowText();

    // What the window shows is what the toolkit painted.
    Framebuffer shown(App::kScreenW, App::kScreenH);
    bool grabbed = false;
    ASSERT_TRUE(onEventThread([&] { grabbed = ui()->app()->display()->grab(shown); }));
    ASSERT_TRUE(grabbed);
    const Framebuffer painted = ui()->screen();
    EXPECT_EQ(shown.pixel(320, 240) & 0xFFFFFF, painted.pixel(320, 240) & 0xFFFFFF);
    EXPECT_EQ(shown.pixel(20, 20) & 0xFFFFFF, painted.pixel(20, 20) & 0xFFFFFF);
    expectDemoVolumes(file("target.img"), file("files"));
}

}  // namespace
}  // namespace journey
