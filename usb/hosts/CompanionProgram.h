#pragma once
// The start of the ohci and uhci programs: the log file as standard output, the search
// for every controller of the kind and, with "legacyoff" as argument 1, the hand-over
// from the firmware alone and the end of the process.
#include <functional>

#include "usb/hosts/UsbHostController.h"

struct CompanionKind {
    const char* logName;      // "ohci.log"
    const char* noneFound;    // "NO OHCI USB-CONTROLLER FOUND"
    // The controller with this index (set up, started unless handOffOnly); null when
    // the search finds no further controller.
    std::function<Ref<USBHostController>(u32 index, bool handOffOnly)> find;
};

class CompanionProgram {
public:
    static constexpr u32 kLogLimit = 0x80000;
    // The program's exit code; with "legacyoff" the process ends here with 0.
    static s32 main(const CompanionKind& kind);
    // Whether argument 1 asks for the hand-over only.
    static bool legacyOff();
};
