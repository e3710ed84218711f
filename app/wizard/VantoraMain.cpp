// The main program: starts the wizard and leaves the process to the toolkit's event
// loop, which runs until the program ends.
#include "app/wizard/Startup.h"

int main() {
    const Ref<StartupEnv> env = StartupEnv::machine();
    return vantoraMain(*env);
}
