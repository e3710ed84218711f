#pragma once
// The ehci program: runs the companion programs' hand-off, takes the EHCI controllers in
// two passes, starts the companion programs and leaves the controllers running.
#include <vector>

#include "usb/hosts/ehci/EhciController.h"

class EhciProgram {
public:
    static constexpr const char* kProgramName = "ehci.exe";
    static constexpr const char* kUhci = "uhci.exe";
    static constexpr const char* kOhci = "ohci.exe";
    static constexpr u32 kCompanionPriority = 15;
    static constexpr u32 kMaxFirstPass = 16;

    // The program's main (its exit code, 0).
    static s32 main();
    // main's work; the controllers that run afterwards go to started (tests stop them).
    static s32 run(std::vector<Ref<EHCIController>>* started);
};
