#pragma once
// Where the screens send the runtime's system commands: the runtime itself in the
// program, a recorder in tests.
#include "runtime/core/Object.h"

class SystemCommands : public virtual Object {
public:
    virtual u64 command(u32 code) = 0;
    // The runtime's own commands (Sys::command).
    static Ref<SystemCommands> runtime();
};
