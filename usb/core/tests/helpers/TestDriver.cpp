// A class-driver plug-in for the loader tests: it takes every interface it is offered and
// answers 40 + the interface index, so a test sees which call reached it.
#include "usb/core/UsbInterfaces.h"

extern "C" USB_API u32 createService(Ref<USBDeviceInt> device, u32 interfaceIndex, void*, u32 classLength) {
    if (!device) return 999;
    return 40 + interfaceIndex + (classLength ? 100 : 0);
}
