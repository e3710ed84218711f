#include "drivers/ide/IdeProgram.h"
#include "runtime/ipc/Binary.h"

// The block devices and channel threads serve on after start-up, until the machine stops.
int main() {
    Ref<IdeProgram> program(new IdeProgram);
    Program::finish(program->run());
}
