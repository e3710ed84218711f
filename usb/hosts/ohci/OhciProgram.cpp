/*
 * Runs the shared companion-controller program with this controller type's log name, not-found
 * message and search function, and returns its result.
 */
#include "usb/hosts/ohci/OhciProgram.h"

#include "usb/hosts/CompanionProgram.h"
#include "usb/hosts/ohci/OhciController.h"

s32 OhciProgram::main() {
    return CompanionProgram::main({"ohci.log", "NO OHCI USB-CONTROLLER FOUND",
                                   [](u32 index, bool handOffOnly) -> Ref<USBHostController> {
                                       return OHCIController::find(index, handOffOnly);
                                   }});
}
