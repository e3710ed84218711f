/*
 * Makes shadow copies of host volumes, opens them as disks, and logs the host's physical drives.
 * Both shadow functions drop the previous snapshot set, create a new one over drive paths such as
 * C:\, keep it in a shared slot, mount each copy under a name of its own and add the resulting
 * disk to the registry. The slot holds at most one set, until another call replaces or drops it.
 * When not hosted, the shadow functions answer -1 or null.
 */
#include "app/HostVolumes.h"

#include <mutex>

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/SnapshotBlockDev.h"
#include "runtime/io/StdIO.h"
#include "runtime/winhost/W32BlockDevAdmin2.h"

namespace {

void log(std::string_view line) { StdIO::stdOutPrinter()->print(line).eol(); }
void log(std::string_view label, std::string_view value) { log(std::string(label) + std::string(value)); }

// The error details the host fills in; the program does not read them.
class SnapshotSetError : public VolumeSnapshotSetError {};

// The program's current snapshot set; the mutex guards the reference, not the set behind it.
struct SnapshotSlot {
    std::mutex mutex;
    Ref<VolumeSnapshotSet> set;
};
SnapshotSlot& slot() {
    static SnapshotSlot s;
    return s;
}

void setSnapshotSet(Ref<VolumeSnapshotSet> set) {
    Ref<VolumeSnapshotSet> previous;
    {
        std::lock_guard g(slot().mutex);
        // Releasing a last reference runs the set's destructor. Under the lock, a destructor that
        // came back to this slot would deadlock.
        previous = std::exchange(slot().set, std::move(set));
    }
    // previous is released here, outside the lock.
}

std::string objectText(const void* p) { return p ? String::fromHex(reinterpret_cast<uintptr_t>(p))->str() : "null"; }

// Steps shared by one volume and a set: the registry's host volume at index, or null.
Ref<Disk> hostVolume(u32 index) {
    log("w32volumeShadow: getDisk Nr ", std::to_string(index));
    // The index is a position in the registry, not a drive number. One past the end gives null
    // here and so ends as a refusal.
    const Ref<Disk> disk = DriveRegistry::at(index);
    if (!disk || !disk->isLogical()) return nullptr;
    log("w32volumeShadow: is logical drive");
    return disk;
}

// Index 0 is A, so 2 gives C:\. The range is not checked here; callers must pass 0 to 25.
std::string w32PathOf(s32 letterIndex) { return std::string(1, static_cast<char>('A' + letterIndex)) + ":\\"; }

// Mounts the shadow copy of w32Path as "VSS" + w32Path; the disk over it or null.
Ref<Disk> mountShadow(const Ref<VolumeSnapshotSet>& set, const Ref<W32BlockDevAdmin2>& admin, const std::string& w32Path) {
    log("w32volumeShadow: get shadow path");
    // Asks with the same path text the set was created from.
    const Ref<String> shadowPath = set->shadowPath(str(w32Path));
    log("w32volumeShadow: get shadow path done");
    log("w32volumeShadow: w32VssPath = ", sv(shadowPath));
    const Ref<String> name = str("VSS" + w32Path);
    log("w32volumeShadow: quendaPath = ", sv(name));
    // Must come before createByName(), which opens the disk by the name introduced here.
    if (!admin->mount(shadowPath, name)) return nullptr;
    log("w32volumeShadow: mounted");
    Ref<Disk> disk = Disk::createByName(name);
    log("w32volumeShadow: disk created");
    return disk;
}

}  // namespace

Ref<VolumeSnapshotSet> currentSnapshotSet() {
    std::lock_guard g(slot().mutex);
    // Hands out a counted reference, so the caller's set stays alive even if the slot is changed
    // right afterwards.
    return slot().set;
}

void dropSnapshotSet() { setSnapshotSet(nullptr); }

s32 w32volumeShadow(u32 registryIndex) {
    // Dropped before any check, so after a failed call the old set is not mistaken for the current
    // one. Registry entries of earlier copies are not removed here.
    dropSnapshotSet();
    log("w32volumeShadow:");
    if (!isW32Host()) return -1;
    const Ref<Disk> volume = hostVolume(registryIndex);
    if (!volume) return -1;
    const Ref<SnapshotSetError> error = makeRef<SnapshotSetError>();
    log("w32volumeShadow: error container create");
    // For a host volume the number is the letter index, so number 3 gives D:\.
    const std::string w32Path = w32PathOf(volume->number());
    log("w32volumeShadow: w32Path = ", w32Path);
    const auto paths = TList<Ref<String>>::create();
    paths->append(str(w32Path));
    const Ref<VolumeSnapshotSet> set = VolumeSnapshotSet::create(paths, error);
    // Stored before the null check: a failed creation leaves the slot empty, while a set whose
    // mount fails later stays current until it is dropped.
    setSnapshotSet(set);
    log("w32volumeShadow: vss = ", objectText(set.get()));
    if (!set) return -1;
    const Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create();
    log("w32volumeShadow: new W32BlockDevAdmin2= ", objectText(admin.get()));
    const Ref<Disk> disk = mountShadow(set, admin, w32Path);
    if (!disk) return -1;
    // The index holds until the registry's list is emptied or replaced by a scan.
    const u32 index = DriveRegistry::add(disk);
    log("w32volumeShadow: vss disk at index ", std::to_string(index));
    return static_cast<s32>(index);
}

Ref<TList<Ref<Disk>>> w32volumeSnapshotSet(const std::vector<u8>& letterIndices) {
    dropSnapshotSet();
    log("w32volumeShadow:");
    if (!isW32Host()) return nullptr;
    const Ref<SnapshotSetError> error = makeRef<SnapshotSetError>();
    log("w32volumeShadow: error container create");
    const auto paths = TList<Ref<String>>::create();
    for (u8 letter : letterIndices) {
        log("w32volumeShadow: getDisk Nr ", std::to_string(letter));
        log("w32volumeShadow: is logical drive");
        const std::string w32Path = w32PathOf(letter);
        log("w32volumeShadow: w32Path = ", w32Path);
        paths->append(str(w32Path));
    }
    const Ref<VolumeSnapshotSet> set = VolumeSnapshotSet::create(paths, error);
    setSnapshotSet(set);
    log("w32volumeShadow: vss = ", objectText(set.get()));
    if (!set) return nullptr;
    const Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create();
    log("w32volumeShadow: new W32BlockDevAdmin2= ", objectText(admin.get()));
    auto disks = TList<Ref<Disk>>::create();
    for (const Ref<String>& path : *paths) {
        // A copy that cannot be mounted is skipped, so the result can be shorter than
        // letterIndices and its positions need not match. An empty list is possible and differs
        // from null.
        if (const Ref<Disk> disk = mountShadow(set, admin, path->str())) {
            disks->append(disk);
            log("w32volumeShadow: vss disk at index ", std::to_string(DriveRegistry::add(disk)));
        }
    }
    return disks;
}

Ref<Disk> createSnapshotBlockDev(const Ref<Disk>& source, s32 volumeNumber) {
    if (!source) return nullptr;
    const Ref<SnapshotBlockDev> dev = makeRef<SnapshotBlockDev>(source, volumeNumber);
    // The new disk carries the source's device name although it reads through another device. It
    // is not added to the registry; that is left to the caller.
    return dev->ok() ? Disk::create(dev, source->deviceName()) : nullptr;
}

Ref<Disk> createForwardingBlockDev(const Ref<Disk>& volume) {
    if (!volume) return nullptr;
    const Ref<VolumeForwardingBlockDev> dev = makeRef<VolumeForwardingBlockDev>(volume);
    // As above, a device that is not ok() gives null instead of a disk.
    return dev->ok() ? Disk::create(dev, volume->deviceName()) : nullptr;
}

void stopW32BlockDevAdmin() {
    // When not hosted, the slot is left alone as well.
    if (!isW32Host()) return;
    W32BlockDevAdmin2::create()->stop();
    dropSnapshotSet();
}

void dumpWin32Drives() {
    const u32 n = DriveRegistry::physicalCount();
    auto drives = TList<Ref<Disk>>::create();
    // Each call locks the registry anew. If the list has shrunk since the count was read,
    // physical() gives null and the dump skips that entry.
    for (u32 i = 0; i < n; ++i) drives->append(DriveRegistry::physical(i));
    dumpWin32Drives(*drives, n);
}

void dumpWin32Drives(const TList<Ref<Disk>>& drives, u32 physicalCount) {
    if (!isW32Host()) return;
    log("Dump all Win32 Physical Drives START");
    // Bounded by both the count and the list, so a count that is too large does no harm.
    for (u32 i = 0; i < physicalCount && i < drives.size(); ++i) {
        const Ref<Disk>& d = drives.at(i);
        if (!d) continue;
        // The position in the list, so skipped entries leave a gap: with element 1 null, the log
        // shows 0 and 2.
        log("-DriveNr = ", std::to_string(i));
        log("-Name = ", sv(d->model()));
        log("-Firmware = ", sv(d->revision()));
        log("-Vendor = ", sv(d->vendor()));
        log("-Device = ", sv(d->deviceText()));
        log("-Channel = ", sv(d->channelText()));
        log("-Serial = ", sv(d->serial()));
        log("-LUN = ", sv(d->unitText()));
        log("-PciDeviceID = ", std::to_string(d->hostPciDeviceId()));
        log("-PciVendorID = ", std::to_string(d->hostPciVendorId()));
        log("-PciSlot     = ", std::to_string(d->hostPciSlot()));
        log("-PciBus      = ", std::to_string(d->hostPciBus()));
        log("-PciDevice   = ", std::to_string(d->hostPciDevice()));
        log("-PciFunction = ", std::to_string(d->hostPciFunction()));
        log("-controller = <" + std::string(sv(d->controllerText())) + ">");
    }
    log("Dump all Win32 Physical Drives END");
}
