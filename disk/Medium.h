#pragma once
// What the main program hands to every engine export: a block device, where on it the
// medium starts, and a name for logs and reports.
//
// Media cross from the main program into the engine library, so this type is the same
// in both builds and lives entirely in this header.
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/String.h"

class Medium : public virtual Object {
public:
    // startSector of a medium that is the whole device.
    static constexpr u64 kWholeDevice = ~u64(0);

    Ref<BlockDev> device;
    // kWholeDevice, the start LBA on device of the partition the medium stands for,
    // or 0 when device already is a window onto the partition.
    u64 startSector = 0;
    Ref<String> name;

    [[nodiscard]] static Ref<Medium> create(Ref<BlockDev> device = nullptr, u64 startSector = 0, Ref<String> name = nullptr) {
        Ref<Medium> m = makeRef<Medium>();
        m->device = std::move(device);
        m->startSector = startSector;
        m->name = std::move(name);
        return m;
    }

    [[nodiscard]] bool isWholeDevice() const noexcept { return startSector == kWholeDevice; }
    // The device is the partition itself. Its first sector is the volume's boot
    // sector, which carries the table signature too, so it must never be read as a
    // partition table.
    [[nodiscard]] bool isWindow() const noexcept { return startSector == 0; }
    // A partition that has to be looked up by its start in the device's table.
    [[nodiscard]] bool isPartitionOfDevice() const noexcept { return !isWholeDevice() && !isWindow(); }
    // Where the medium's sectors begin on device (a whole device begins at 0).
    [[nodiscard]] u64 firstSector() const noexcept { return isWholeDevice() ? 0 : startSector; }
};
