// A class-driver plug-in for the hub tests: it takes every interface it is offered.
#include "usb/core/UsbInterfaces.h"

extern "C" USB_API u32 createService(Ref<USBDeviceInt> device, u32, void*, u32) { return device ? 0 : 999; }
