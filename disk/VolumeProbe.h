#pragma once
// How the main program's partitions learn what volume they hold.
//
// The main program installs a probe (built on its volume information) at start-up;
// until it does, every probe answers "no volume information" and partitions keep
// their presets. The engine build never probes.
#include "disk/DiskBuild.h"
#include "runtime/blockdev/BlockDev.h"

DISK_NS_BEGIN

struct VolumeFacts {
    static constexpr u32 kStatusNotSupported = 3;
    bool dirty = false;
    Ref<String> fileSystemName;
    Ref<String> label;
    u32 writeStatus = kStatusNotSupported;
    u32 readStatus = kStatusNotSupported;
    u64 freeBytes = 0;
};

class VolumeProbe {
public:
    // Fills facts and answers true when it knows the volume on device.
    using Function = bool (*)(const Ref<BlockDev>& device, VolumeFacts& facts);

    // Installs the probe (null: back to "no volume information").
    static void install(Function probe) noexcept;
    // Facts of the volume on device; false, facts untouched, when nothing is known.
    [[nodiscard]] static bool probe(const Ref<BlockDev>& device, VolumeFacts& facts);
};

DISK_NS_END
