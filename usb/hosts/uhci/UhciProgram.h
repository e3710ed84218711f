#pragma once
// The uhci program: every universal host controller of the machine, or with "legacyoff"
// only their hand-over from the firmware.
#include "runtime/core/Types.h"

class UhciProgram {
public:
    static constexpr const char* kProgramName = "uhci.exe";
    static constexpr u32 kPriority = 15;
    static s32 main();
};
