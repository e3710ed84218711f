// The main program: starts the wizard and leaves the process to the toolkit's event
// loop, which runs until the program ends.
#include "app/wizard/Startup.h"
#include "runtime/gui/App.h"

int main() {
    // The toolkit's display and input come up first, as the platform's input service
    // does before any program starts; the start then finds it ready.
    (void)App::getApp();
    const Ref<StartupEnv> env = StartupEnv::machine();
    return vantoraMain(*env);
}
