#pragma once
// The main program's drive list as the disk model sees it: a hosted volume finds the
// physical disks it lies on there. The program's drive registry hands itself over when
// it comes up; until then the list is empty. The engine build has no drive list.
#include "disk/DiskBuild.h"
#include "runtime/core/Object.h"

DISK_NS_BEGIN

class Disk;

class DriveLookup {
public:
    struct Access {
        Ref<Disk> (*findDisk)(s32 number);
        u32 (*size)();
        Ref<Disk> (*at)(u32 index);
    };

    // Installs the list (null: back to the empty list). access must outlive its use.
    static void install(const Access* access) noexcept;
    // The physical disk with this number; null when none has it.
    [[nodiscard]] static Ref<Disk> findDisk(s32 number);
    // Every drive of the list, in its order.
    [[nodiscard]] static u32 size();
    [[nodiscard]] static Ref<Disk> at(u32 index);
};

DISK_NS_END
