#include "app/DriveRegistry.h"

#include <mutex>

#include "runtime/core/Containers.h"

namespace {

struct DriveList {
    std::mutex mutex;
    Ref<TList<Ref<Disk>>> drives = TList<Ref<Disk>>::create();
};

DriveList& driveList() {
    static DriveList list;
    return list;
}

}  // namespace

u32 DriveRegistry::add(Ref<Disk> disk) {
    DriveList& l = driveList();
    std::lock_guard lock(l.mutex);
    l.drives->append(std::move(disk));
    return static_cast<u32>(l.drives->size() - 1);
}

void DriveRegistry::reset() {
    DriveList& l = driveList();
    std::lock_guard lock(l.mutex);
    l.drives = TList<Ref<Disk>>::create();
}

u32 DriveRegistry::size() {
    DriveList& l = driveList();
    std::lock_guard lock(l.mutex);
    return static_cast<u32>(l.drives->size());
}

Ref<Disk> DriveRegistry::at(u32 index) {
    DriveList& l = driveList();
    std::lock_guard lock(l.mutex);
    return l.drives->get(index);
}

Ref<Disk> DriveRegistry::findDisk(s32 number) {
    DriveList& l = driveList();
    std::lock_guard lock(l.mutex);
    for (const Ref<Disk>& disk : *l.drives) {
        if (disk && !disk->isLogical() && disk->number() == number) return disk;
    }
    return nullptr;
}
