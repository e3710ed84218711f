#pragma once
// The ohci program: every open host controller of the machine, or with "legacyoff"
// only their hand-over from the firmware.
#include "runtime/core/Types.h"

class OhciProgram {
public:
    static constexpr const char* kProgramName = "ohci.exe";
    static constexpr u32 kPriority = 15;
    static s32 main();
};
