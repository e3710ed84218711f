#pragma once
// Marks the USB library's exported API; everything else stays hidden inside it.
#define USB_API __attribute__((visibility("default")))
