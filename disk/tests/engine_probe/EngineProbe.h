#pragma once
// A shared library holding the engine's build of the disk model the way the engine
// library does (hidden symbols, static copy excluded from export), so that a test of
// the main program's build can run both builds in one process.
#include "runtime/blockdev/BlockDev.h"

struct EngineProbeAnswer {
    u32 partitions;
    // Whether the engine's build took the device for one of its own disks.
    bool tookDeviceAsItsDisk;
    char firstDescription[64];
};

extern "C" __attribute__((visibility("default"))) EngineProbeAnswer engineProbeDisk(BlockDev* device);
