#pragma once
// What a runtime-made device tells about itself: the eight identity strings, the option
// flags and the drive facts a driver would read from the hardware.
#include "runtime/core/String.h"

struct BlockDevIdentity {
    // Identity strings 0-7 in interface order; null answers null.
    Ref<String> controller, channel, device, unit, model, serial, vendor, revision;
    u32 options = 0;           // flags at start
    u32 supportedOptions = 0;  // flags a client may change with setOptions
    u32 cacheSize = 0;         // bytes
    u32 auxFlag = 0;
    // An IDE disk answers a one-sector read at BlockDev::kIdentifyLba with a 512-byte
    // IDENTIFY block built from the geometry below and model, serial and revision.
    bool ideDisk = false;
    u32 cylinders = 0;         // 0: derived from the size
    u32 heads = 0;             // 0: 16
    u32 sectorsPerTrack = 0;   // 0: 63
};
