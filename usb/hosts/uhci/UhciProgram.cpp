/*
 * Supplies the shared companion program with a log name, a not-found message and a lookup that
 * returns the controller at an index.
 */
#include "usb/hosts/uhci/UhciProgram.h"

#include "usb/hosts/CompanionProgram.h"
#include "usb/hosts/uhci/UhciController.h"

s32 UhciProgram::main() {
    return CompanionProgram::main({"uhci.log", "NO UHCI USB-CONTROLLER FOUND",
                                   [](u32 index, bool handOffOnly) -> Ref<USBHostController> {
                                       return UHCIController::find(index, handOffOnly);
                                   }});
}
