#pragma once
// A real X server for tests of the SDL window: Xvfb started on a display number it
// picks itself (and tells through a pipe), so tests running at the same time never
// collide; ended by the destructor. Also the SDL libraries kept loaded, so that the
// leak checker can name what they keep (a test program that uses it declares the
// suppressions with QUENDA_SDL_LEAK_SUPPRESSIONS once).
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtime/core/Clock.h"
#include "runtime/testkit/Command.h"

extern char** environ;

#define QUENDA_SDL_LEAK_SUPPRESSIONS                                                                        \
    extern "C" const char* __lsan_default_suppressions() {                                                  \
        return "leak:libdbus-1.so\nleak:libX11.so\nleak:libXext.so\nleak:libXi.so\nleak:libXcursor.so\n"     \
               "leak:libXrandr.so\nleak:libxcb.so\nleak:libGL.so\nleak:libGLX_mesa.so\nleak:swrast_dri.so\n"   \
               "leak:libd3d12.so\nleak:libglapi.so\nleak:libLLVM\n";                                          \
    }

namespace testkit {

// SDL loads the X11 and D-Bus libraries at run time and unloads them again; what they
// keep for the process's life is theirs. Keeping them loaded lets the leak checker
// name them, and the suppressions leave their allocations out.
inline void keepSdlLibrariesLoaded() {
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
}  // namespace testkit
