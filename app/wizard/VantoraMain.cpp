// The main program: starts the wizard and leaves the process to the toolkit's event
// loop, which runs until the program ends.
//   vantora [--headless]
// --headless runs without a window, as "display = headless" in the configuration does.
#include <cstdlib>
#include <cstring>

#include "app/wizard/Startup.h"
#include "runtime/gui/App.h"
#include "runtime/io/RuntimeConfig.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--headless") == 0) {
            ::setenv("QUENDA_DISPLAY", "headless", 1);
            RuntimeConfig::install(RuntimeConfig::load([](const char* name) { return std::getenv(name); }));
        }
    }
    // The toolkit's display and input come up first, as the platform's input service
    // does before any program starts; the start then finds it ready.
    (void)App::getApp();
    const Ref<StartupEnv> env = StartupEnv::machine();
    return vantoraMain(*env);
}
