#pragma once
// What the main program learns about one volume when it lists a disk's partitions:
// label, file-system name, size and free space (both in bytes), whether the volume may
// be read and written, whether it is marked dirty, and the sectors of files that match a
// path pattern.
#include "engine/base/SievraApi.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Containers.h"
#include "runtime/core/String.h"
#include "runtime/ipc/BlockDevice.h"

// A run of device sectors occupied by a file.
struct VolumeExtent {
    u64 firstSector = 0;
    u64 sectorCount = 0;
};
using VolumeExtentList = TList<VolumeExtent>;

class SIEVRA_API VolumeInfo : public virtual Object {
public:
    // Read and write status values.
    static constexpr u32 kUsable = 0;
    static constexpr u32 kFatDirty = 1;       // write status only
    static constexpr u32 kNtfsNotMountable = 2;
    static constexpr u32 kNotSupported = 3;
    // How long create waits for the volume to answer.
    static constexpr u64 kCreateTimeoutMs = 15000;

    // The sectors of every file whose path matches pattern ("/"-separated elements, each
    // a glob matched without regard to case; a matching directory gives all files below
    // it). *status (when given): 0 found, 1 a path element missing or unreadable, 3 the
    // volume has no file access (asked with an empty pattern). Null unless the status is 0.
    [[nodiscard]] virtual Ref<VolumeExtentList> findFiles(Ref<String> pattern, u32* status) = 0;
    [[nodiscard]] virtual Ref<String> getLabel() = 0;
    [[nodiscard]] virtual u64 getTotalBytes() = 0;
    [[nodiscard]] virtual u64 getFreeBytes() = 0;
    [[nodiscard]] virtual u32 getReadStatus() = 0;
    [[nodiscard]] virtual u32 getWriteStatus() = 0;
    [[nodiscard]] virtual Ref<String> getFileSystemName() = 0;
    [[nodiscard]] virtual bool isDirty() = 0;

    // Learns about the volume on device on a thread of its own (the engine log also goes
    // to "sievra.log", beside the logs running tasks write); null when the device is null
    // or has not answered within 15 s. The device is only read.
    [[nodiscard]] static Ref<VolumeInfo> create(Ref<BlockDev> device);
    // The same with a chosen time-out (tests).
    [[nodiscard]] static Ref<VolumeInfo> createWithin(Ref<BlockDev> device, u64 timeoutMs);
    // Learns about the volume on device on the calling thread, through a read-only
    // window over it; never null for a device (an unknown or unreadable volume answers
    // with both statuses 3).
    [[nodiscard]] static Ref<VolumeInfo> createFromDevice(Ref<BlockDevice> device);
};
