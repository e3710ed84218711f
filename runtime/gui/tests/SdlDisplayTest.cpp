// The SDL display in a real X server (Xvfb, started here on a free display number)
// and the message of a program that finds no display at all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "runtime/core/Clock.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Png.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/testkit/TempDir.h"
#include "runtime/testkit/Xvfb.h"

QUENDA_SDL_LEAK_SUPPRESSIONS

namespace {
using testkit::keepSdlLibrariesLoaded;
using testkit::Xvfb;
}  // namespace

TEST(SdlDisplay, OpensARealWindowUnderXvfbAndShowsTheScreen) {
    keepSdlLibrariesLoaded();
    Xvfb x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    ::setenv("DISPLAY", x.display().c_str(), 1);
    // The display is created after DISPLAY names the started server, since an X11 client finds its
    // server through that variable.
    Ref<Display> sdl = createSdlDisplay("x11");
    ASSERT_TRUE(sdl);
    Ref<UiDriver> ui = UiDriver::startOn(sdl);
    {
        AppLock lock;
        Ref<Frame> f = Frame::create(str("Smoke"), 1);
        f->setBounds({0, 0, 640, 480});
        Ref<Container> c = Container::create(1, 0x06274E);
        Ref<Container> box = Container::create(1, 0xFF8000);
        box->setBounds({100, 100, 50, 40});
        c->add(box);
        f->setContent(c);
        f->show();
    }
    Framebuffer shown(App::kScreenW, App::kScreenH);
    bool grabbed = false;
    // The window may take a while to appear, so the grab is tried up to 50 times with 20 ms
    // between tries, about one second of sleeping at most.
    for (int i = 0; i < 50 && !grabbed; ++i) {
        ui->waitIdle();
        // The task writes to this test's locals by reference, so the waitIdle after it has to let
        // it finish before grabbed is read. The mask drops the top byte and compares the colour
        // alone.
        ui->app()->invokeLater([&] { grabbed = ui->app()->display()->grab(shown) && (shown.pixel(120, 120) & 0xFFFFFF) == 0xFF8000; });
        ui->waitIdle();
        if (!grabbed) Clock::sleepMs(20);
    }
    ASSERT_TRUE(grabbed) << "the window never showed the screen";
    EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFF, 0x06274Eu);
    // The box covers x 100 to 149 and y 100 to 139. This is its last pixel, and the next check
    // lies just outside it.
    EXPECT_EQ(shown.pixel(149, 139) & 0xFFFFFF, 0xFF8000u);
    EXPECT_EQ(shown.pixel(150, 140) & 0xFFFFFF, 0x06274Eu);
    testkit::TempDir dir;
    ASSERT_TRUE(Png::write(dir.file("window.png"), shown));
    ASSERT_TRUE(ui->screenshot(dir.file("screen.png")));
    Ref<Image> a = Png::read(dir.file("window.png")), b = Png::read(dir.file("screen.png"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixel(120, 120), b->pixel(120, 120));
    // The driver is stopped while the X server still runs, as x lives until the end of the test.
    ui->stop();
    ::unsetenv("DISPLAY");
}

TEST(SdlDisplay, NoDisplayIsReportedClearly) {
    // In this style the child process runs the test program afresh instead of going on from a
    // fork, which matters once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without a driver asked for, SDL would fall back to an invisible window.
    const std::pair<const char*, const char*> cases[] = {
        {"x11", "No display \\(SDL could not start"},
        {"", "No display \\(neither DISPLAY nor WAYLAND_DISPLAY is set\\)"},
    };
    for (const auto& [driver, message] : cases) {
        // The block runs in a child process, so clearing the variables there leaves this process
        // alone.
        EXPECT_EXIT(
            {
                ::unsetenv("DISPLAY");
                ::unsetenv("WAYLAND_DISPLAY");
                App::useDisplay(createSdlDisplay(driver));
                App::getApp();
            },
            ::testing::ExitedWithCode(1), message)
            << driver;
    }
}
