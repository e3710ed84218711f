/*
 * Passes each command code straight to Sys::command and returns its result, keeping no state.
 */
#include "ui/pages/SystemCommands.h"

#include "runtime/core/Sys.h"

namespace {
class RuntimeCommands : public SystemCommands {
public:
    u64 command(u32 code) override { return Sys::command(code); }
};
}  // namespace

Ref<SystemCommands> SystemCommands::runtime() { return makeRef<RuntimeCommands>(); }
