#pragma once
// The driver program: one instance per AHCI controller, a chain of instances started
// one after another, a block device per ATA disk and a shutdown channel.
#include "runtime/core/Types.h"

class AhciProgram {
public:
    static constexpr const char* kProgramName = "ahci.exe";
    static constexpr u32 kPriority = 20;
    // The program's main; its exit code.
    static s32 main();
};
