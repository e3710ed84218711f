// The SDL display in a real X server (Xvfb, started here on a free display number)
// and the message of a program that finds no display at all.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/core/Clock.h"
#include "runtime/gui/Container.h"
#include "runtime/gui/Png.h"
#include "runtime/gui/UiDriver.h"
#include "runtime/testkit/TestKit.h"

extern char** environ;

// SDL loads the X11 and D-Bus libraries at run time and unloads them again; what they
// keep for the process's life is theirs. Keeping them loaded (below) lets the leak
// checker name them, and these lines leave their allocations out.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\nleak:libX11.so\nleak:libXext.so\nleak:libXi.so\nleak:libXcursor.so\n"
           "leak:libXrandr.so\nleak:libxcb.so\nleak:libGL.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\n"
           "leak:libd3d12.so\nleak:libglapi.so\nleak:libLLVM\n";
}

namespace {
void keepSdlLibrariesLoaded() {
    for (const char* lib : {"libX11.so.6", "libXext.so.6", "libXi.so.6", "libXcursor.so.1", "libXrandr.so.2",
                            "libXinerama.so.1", "libXss.so.1", "libXfixes.so.3", "libdbus-1.so.3", "libGL.so.1",
                            "libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", "libd3d12.so"})
        ::dlopen(lib, RTLD_NOW | RTLD_NODELETE);
}

// An Xvfb server of our own on a display number it picks itself (and tells through
// a pipe), so tests running at the same time never collide; ended by the destructor.
class Xvfb {
public:
    bool start(std::string* why) {
        const std::string bin = testkit::findTool("Xvfb");
        if (bin.empty()) {
            *why = "Xvfb is missing: install the package xvfb";
            return false;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            *why = "no pipe";
            return false;
        }
        std::vector<std::string> args = {bin,          "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                         "800x600x24", "-nolisten",  "tcp",                  "-noreset"};
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const int rc = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            *why = "Xvfb could not be started";
            return false;
        }
        // Xvfb writes its display number and a line feed once it accepts clients.
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        const u64 deadline = Clock::nowMs() + 10000;
        while (number.find('\n') == std::string::npos && Clock::nowMs() < deadline) {
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[16];
            const ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, static_cast<size_t>(n));
        }
        ::close(fds[0]);
        if (number.find('\n') == std::string::npos) {
            *why = "Xvfb did not come up within 10 s";
            return false;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        return true;
    }
    ~Xvfb() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 300; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) return;
            ::usleep(10000);
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
    }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};
}  // namespace

TEST(SdlDisplay, OpensARealWindowUnderXvfbAndShowsTheScreen) {
    keepSdlLibrariesLoaded();
    Xvfb x;
    std::string why;
    ASSERT_TRUE(x.start(&why)) << why;
    ::setenv("DISPLAY", x.display().c_str(), 1);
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
    for (int i = 0; i < 50 && !grabbed; ++i) {
        ui->waitIdle();
        ui->app()->invokeLater([&] { grabbed = ui->app()->display()->grab(shown) && (shown.pixel(120, 120) & 0xFFFFFF) == 0xFF8000; });
        ui->waitIdle();
        if (!grabbed) Clock::sleepMs(20);
    }
    ASSERT_TRUE(grabbed) << "the window never showed the screen";
    EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFF, 0x06274Eu);
    EXPECT_EQ(shown.pixel(149, 139) & 0xFFFFFF, 0xFF8000u);
    EXPECT_EQ(shown.pixel(150, 140) & 0xFFFFFF, 0x06274Eu);
    testkit::TempDir dir;
    ASSERT_TRUE(Png::write(dir.file("window.png"), shown));
    ASSERT_TRUE(ui->screenshot(dir.file("screen.png")));
    Ref<Image> a = Png::read(dir.file("window.png")), b = Png::read(dir.file("screen.png"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->pixel(120, 120), b->pixel(120, 120));
    ui->stop();
    ::unsetenv("DISPLAY");
}

TEST(SdlDisplay, NoDisplayIsReportedClearly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Without a driver asked for, SDL would fall back to an invisible window.
    const std::pair<const char*, const char*> cases[] = {
        {"x11", "No display \\(SDL could not start"},
        {"", "No display \\(neither DISPLAY nor WAYLAND_DISPLAY is set\\)"},
    };
    for (const auto& [driver, message] : cases) {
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
