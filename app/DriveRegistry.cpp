/*
 * Keeps the program's list of disks and replaces it as a whole on each scan. scan() fills a
 * separate list, marks the spanned disks in it and swaps it in under the state mutex, while
 * visibleList() shows the unfinished list to the scanning thread alone. Two semaphores carry the
 * hand-over: requestRescan() takes the scan-done token and posts a request, and scanFinished()
 * gives the token back. Readers that need a settled list borrow that token before they lock the
 * mutex.
 */
#include "app/DriveRegistry.h"

#include <atomic>
#include <mutex>
#include <thread>

#include "app/HostMode.h"
#include "app/HwDiscovery.h"
#include "app/TextFmt.h"
#include "disk/DriveLookup.h"
#include "disk/Partition.h"
#include "runtime/core/Containers.h"
#include "runtime/core/Thread.h"

namespace {

using DriveList = TList<Ref<Disk>>;

constexpr u8 kDynamicPartitionType = 0x42;
// The one option a scan leaves as the device had it.
constexpr u32 kOptionKeptByScan = 0x1000000;

// Two mutexes split the state: mutex covers access to the list, threadMutex the life of the
// discovery thread. startDetection() takes threadMutex first and mutex inside it; code that needs
// both must keep this order.
struct RegistryState {
    // Guards drives, the counts, pending and scanner.
    std::mutex mutex;
    Ref<DriveList> drives = DriveList::create();
    u32 physicalCount = 0;
    u32 volumeCount = 0;
    // The list a running scan builds; only the scanning thread reads or fills it.
    Ref<DriveList> pending;
    std::thread::id scanner;

    std::atomic<bool> ready{true};
    Ref<Sem> scanRequest = Sem::create(0);
    // Holds its one token while no scan is pending. A start value of 0 would block the first
    // requestRescan() for good.
    Ref<Sem> scanDone = Sem::create(1);

    // Guards the discovery thread and its environment.
    std::mutex threadMutex;
    Ref<Thd> thread;
    Ref<HwEnvironment> env;
    std::atomic<bool> stopping{false};

    // The disk model looks hosted volumes' disks up in this registry from its start.
    RegistryState() { DriveLookup::install(&kLookup); }
    static constexpr DriveLookup::Access kLookup{&DriveRegistry::findDisk, &DriveRegistry::size, &DriveRegistry::at};
};

// Built on the first call, which also installs the disk lookup.
RegistryState& state() {
    static RegistryState s;
    return s;
}

// The list this thread sees (lock held): the one it is building while it scans, else
// the current one.
Ref<DriveList> visibleList(RegistryState& s) {
    if (s.pending && s.scanner == std::this_thread::get_id()) return s.pending;
    return s.drives;
}

// Locks the mutex itself, so it must not be called with the mutex held.
bool isScanningThread(RegistryState& s) {
    std::lock_guard lock(s.mutex);
    return s.pending && s.scanner == std::this_thread::get_id();
}

// Readers wait for a running scan, except the scan's own thread.
void waitUnlessReady() {
    RegistryState& s = state();
    // Must run before the caller locks the mutex, because the scan needs that mutex to publish its
    // list and would never finish. The scanning thread skips the wait since the token cannot come
    // back while it is still scanning.
    if (!DriveRegistry::isReady() && !isScanningThread(s)) DriveRegistry::waitForScan();
}

Ref<Disk> findIn(const DriveList& list, s32 number) {
    for (const Ref<Disk>& disk : list) {
        // A host volume's number is its letter index, so C: has number 2, which a physical disk
        // may have too. Skipping logical disks keeps the two apart.
        if (disk && !disk->isLogical() && disk->number() == number) return disk;
    }
    return nullptr;
}

bool hasDynamicPartition(Disk& disk) {
    const u32 n = disk.partitionCount();
    for (u32 i = 0; i < n; ++i) {
        const Ref<Partition> p = disk.partition(i);
        if (p && p->entry().type == kDynamicPartitionType) return true;
    }
    return false;
}

// Native lists are judged by partition type alone. Hosted lists take three passes: physical disks
// by partition type, then volumes on several disks together with those disks, then volumes on a
// disk marked so far. Example: D: lies on disks 0 and 1, E: on disk 1 only. The second pass marks
// D: and both disks, the third marks E:.
void markSpannedIn(const DriveList& list, u32 physicalCount, u32 volumeCount) {
    if (!isW32Host()) {
        for (const Ref<Disk>& disk : list) {
            if (disk && hasDynamicPartition(*disk)) disk->setDynamic(true);
        }
        return;
    }
    // Disks that add() appended lie behind the volumes and stay out of these passes. With 2
    // drives, 3 volumes and 6 entries, i runs from 2 to 4.
    const u32 volumesEnd = std::min<u32>(physicalCount + volumeCount, static_cast<u32>(list.size()));
    for (u32 i = 0; i < physicalCount && i < list.size(); ++i) {
        if (hasDynamicPartition(*list.at(i))) list.at(i)->setDynamic(true);
    }
    for (u32 i = physicalCount; i < volumesEnd; ++i) {
        const Ref<Disk>& volume = list.at(i);
        if (volume->volumeDiskCount() <= 1) continue;
        volume->setDynamic(true);
        for (u32 d = 0; d < volume->volumeDiskCount(); ++d) {
            if (Ref<Disk> disk = findIn(list, volume->volumeDisk(d))) disk->setDynamic(true);
        }
    }
    // A separate loop, because a later volume in the pass above can mark a disk that an earlier
    // volume lies on.
    for (u32 i = physicalCount; i < volumesEnd; ++i) {
        const Ref<Disk>& volume = list.at(i);
        for (u32 d = 0; d < volume->volumeDiskCount(); ++d) {
            const Ref<Disk> disk = findIn(list, volume->volumeDisk(d));
            if (disk && disk->isDynamic()) volume->setDynamic(true);
        }
    }
}

Ref<HwEnvironment> environment() {
    RegistryState& s = state();
    std::lock_guard lock(s.threadMutex);
    // Lets scan() and reset() work without startDetection(): the machine's environment is then
    // created once and kept.
    if (!s.env) s.env = HwEnvironment::machine();
    return s.env;
}

template <class Fn>
void forEachDrive(Fn fn) {
    waitUnlessReady();
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    // fn runs with the mutex held, and std::mutex is not recursive, so fn must not call registry
    // functions that lock it.
    for (const Ref<Disk>& disk : *visibleList(s)) {
        if (disk) fn(*disk);
    }
}

template <class Fn>
void forEachPartition(Fn fn) {
    forEachDrive([&](Disk& disk) {
        const u32 n = disk.partitionCount();
        for (u32 i = 0; i < n; ++i) {
            if (const Ref<Partition> p = disk.partition(i)) fn(*p);
        }
    });
}

}  // namespace

void DriveRegistry::startDetection() { startDetection(HwEnvironment::machine()); }

void DriveRegistry::startDetection(Ref<HwEnvironment> env) {
    RegistryState& s = state();
    std::lock_guard threadLock(s.threadMutex);
    if (s.thread) return;
    {
        std::lock_guard lock(s.mutex);
        s.drives = DriveList::create();
        s.physicalCount = s.volumeCount = 0;
    }
    // Fresh semaphores drop any count left by an earlier run. This and the flags must be in place
    // before the spawn, since the new thread may use them at once.
    s.scanRequest = Sem::create(0);
    s.scanDone = Sem::create(1);
    s.ready.store(true, std::memory_order_release);
    s.stopping.store(false, std::memory_order_release);
    s.env = std::move(env);
    s.thread = Thd::spawn("HW Thread", 8, Thd::kDefaultStack, HwScanJob::create(s.env));
}

void DriveRegistry::stopDetection() {
    RegistryState& s = state();
    Ref<Thd> thread;
    {
        std::lock_guard threadLock(s.threadMutex);
        thread = s.thread;
    }
    if (!thread) return;
    // Set before the post, so that the thread woken by it finds stopping true in
    // waitForScanRequest().
    s.stopping.store(true, std::memory_order_release);
    s.scanRequest->post();
    // Without the thread lock: a scan that is running still looks up its environment.
    thread->join();
    std::lock_guard threadLock(s.threadMutex);
    s.thread = nullptr;
    s.env = nullptr;
    // A request the thread took without scanning must not leave readers waiting.
    if (!s.ready.load(std::memory_order_acquire)) scanFinished();
}

void DriveRegistry::requestRescan() {
    RegistryState& s = state();
    s.ready.store(false, std::memory_order_release);
    // Taking the token before posting keeps requests from piling up: a second caller blocks here
    // until scanFinished() has returned it.
    s.scanDone->wait();
    s.scanRequest->post();
}

void DriveRegistry::waitForScan() {
    RegistryState& s = state();
    s.scanDone->wait();
    // Puts the token straight back for the next reader or rescan; without this, everyone after the
    // first reader would block.
    s.scanDone->post();
}

bool DriveRegistry::isReady() { return state().ready.load(std::memory_order_acquire); }

bool DriveRegistry::waitForScanRequest() {
    RegistryState& s = state();
    s.scanRequest->wait();
    // A post alone does not mean that a scan is wanted, as stopDetection() posts too; false tells
    // the two apart.
    return !s.stopping.load(std::memory_order_acquire);
}

void DriveRegistry::scanFinished() {
    RegistryState& s = state();
    // Set before the post, so a reader released by the token finds ready true. The new list must
    // be swapped in by then, or that reader would get the old one.
    s.ready.store(true, std::memory_order_release);
    s.scanDone->post();
}

u32 DriveRegistry::count() {
    waitUnlessReady();
    return size();
}

Ref<Disk> DriveRegistry::get(u32 index) {
    waitUnlessReady();
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    // count() and get() lock separately, so a rescan between the two calls can make an index
    // stale.
    return visibleList(s)->at(index);
}

Ref<Disk> DriveRegistry::physical(u32 i) {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    return i < s.physicalCount ? visibleList(s)->get(i) : nullptr;
}

Ref<Disk> DriveRegistry::volume(u32 i) {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    // Volumes follow the physical drives: with 2 drives, volume 1 is element 3. The 64-bit sum
    // cannot wrap.
    return i < s.volumeCount ? visibleList(s)->get(u64(s.physicalCount) + i) : nullptr;
}

u32 DriveRegistry::physicalCount() {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    return s.physicalCount;
}

u32 DriveRegistry::volumeCount() {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    return s.volumeCount;
}

s32 DriveRegistry::indexOf(const Disk* disk) {
    waitUnlessReady();
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    const Ref<DriveList> list = visibleList(s);
    for (size_t i = 0; i < list->size(); ++i) {
        // Compares addresses, not drive numbers, so another object for the same drive does not
        // match.
        if (list->at(i).get() == disk) return static_cast<s32>(i);
    }
    return -1;
}

Ref<Disk> DriveRegistry::findDisk(s32 number) {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    return findIn(*visibleList(s), number);
}

u32 DriveRegistry::add(Ref<Disk> disk) {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    const Ref<DriveList> list = visibleList(s);
    // The counts stay as they are, so physical() and volume() do not reach the new disk. The next
    // published list replaces this one and no longer holds it.
    list->append(std::move(disk));
    return static_cast<u32>(list->size() - 1);
}

void DriveRegistry::reset() {
    // Done before the mutex is taken, because environment() locks threadMutex, which comes first
    // in the lock order.
    if (isW32Host()) environment()->releaseHostDrives();
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    s.drives = DriveList::create();
    s.physicalCount = s.volumeCount = 0;
}

u32 DriveRegistry::size() {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    return static_cast<u32>(visibleList(s)->size());
}

Ref<Disk> DriveRegistry::at(u32 index) {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    return visibleList(s)->get(index);
}

u64 DriveRegistry::maxDriveSizeMB() {
    u64 mb = 0;
    forEachDrive([&](Disk& d) { mb = std::max(mb, TextFmt::megabytes(d)); });
    return mb;
}

u64 DriveRegistry::minDriveSizeMB() {
    u64 mb = ~u64(0);
    forEachDrive([&](Disk& d) { mb = std::min(mb, TextFmt::megabytes(d)); });
    return mb;
}

u64 DriveRegistry::maxPartitionSizeMB() {
    u64 mb = 0;
    forEachPartition([&](Partition& p) { mb = std::max(mb, TextFmt::megabytes(p)); });
    return mb;
}

u64 DriveRegistry::minPartitionSizeMB() {
    bool any = false;
    u64 mb = ~u64(0);
    forEachPartition([&](Partition& p) {
        any = true;
        mb = std::min(mb, TextFmt::megabytes(p));
    });
    return any ? mb : kNoPartitionMinMB;
}

void DriveRegistry::markSpanned() {
    RegistryState& s = state();
    std::lock_guard lock(s.mutex);
    markSpannedIn(*visibleList(s), s.physicalCount, s.volumeCount);
}

void DriveRegistry::scan() {
    const Ref<HwEnvironment> env = environment();
    RegistryState& s = state();
    const Ref<DriveList> list = DriveList::create();
    {
        std::lock_guard lock(s.mutex);
        // Set together with scanner, so lookups made on this thread while disks are being opened
        // find the ones already listed. The mutex is then free during the slow part, and other
        // threads can go on reading the old list.
        s.pending = list;
        s.scanner = std::this_thread::get_id();
    }
    u32 physical = 0, volumes = 0;
    if (isW32Host()) {
        env->scanHostDrives(*list, physical, volumes);
    } else {
        forEachNativeDriveName([&](const Ref<String>& name) {
            // A name that does not open is left out of the list.
            if (Ref<Disk> disk = env->openDisk(name)) list->append(std::move(disk));
        });
        for (const Ref<Disk>& disk : *list) {
            if (const Ref<BlockDev> dev = disk->blockDev()) {
                // A device keeps the options it cannot take; the scan goes on either way.
                (void)dev->setOptions(dev->supportedOptions() & ~kOptionKeptByScan);
            }
        }
    }
    markSpannedIn(*list, physical, volumes);
    // List, counts and scan marks change under one lock, so no reader can pair the new list with
    // the old counts.
    std::lock_guard lock(s.mutex);
    s.drives = list;
    s.physicalCount = physical;
    s.volumeCount = volumes;
    s.pending = nullptr;
    s.scanner = {};
}
