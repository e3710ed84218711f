// The main program: starts the wizard and leaves the process to the toolkit's event
// loop; the program ends when its window is closed.
//   vantora [--headless]
// --headless runs without a window, as "display = headless" in the configuration does.
#include <cstdlib>
#include <cstring>

#include "app/wizard/Startup.h"
#include "runtime/gui/App.h"
#include "runtime/ipc/Binary.h"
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
    const int code = vantoraMain(*env);
    // The wizard lives on the toolkit's event thread: the program ends with its window.
    // Returning from main would run the destructors of what the detection thread and
    // the wizard still use.
    App::getApp()->waitForEnd();
    clearTheApp();
    Program::exit(code);
}
