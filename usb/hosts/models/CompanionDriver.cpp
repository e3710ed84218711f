// A class-driver plug-in for the host-controller tests: it takes every interface it is
// offered, so an attach succeeds and the test drives the device's channels itself.
#include "usb/core/UsbInterfaces.h"

extern "C" USB_API u32 createService(Ref<USBDeviceInt> device, u32, void*, u32) { return device ? 0 : 999; }
