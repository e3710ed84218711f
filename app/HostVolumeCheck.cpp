/*
 * Finds out whether a Windows host volume matches a partition of a physical disk.
 * hostVolumeToPartition() rules out unsuitable volumes by what the disk objects tell, then asks
 * the host for the volume's pieces and compares start sectors. hostVolumeIsPartition() decides
 * from the pieces alone. Both log a numbered mark after passing a step, so the last mark shows
 * which check ended the call.
 */
#include "app/HostVolumeCheck.h"

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "disk/Partition.h"
#include "runtime/io/StdIO.h"
#include "runtime/winhost/W32BlockDevAdmin2.h"

namespace {

constexpr u8 kGptProtectiveType = 0xEE;

CharPrinter& out() { return *StdIO::stdOutPrinter(); }

// The check's progress marks in the log, so a field report shows where it stopped.
void trace(u32 mark) { out().print(".\\vek").print(" : ").print(mark).eol(); }

// The host's first line of a drive: what kind of drive it is.
void logType(const Disk& disk) { out().print("type = ").print(disk.isLogical() ? "logical" : "physical").eol(); }

Ref<TList<Ref<W32VolumeLocation>>> locationOf(const Ref<Disk>& volume) {
    const Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create();
    // Null without an admin object; both callers then answer false.
    return admin ? admin->location(volume->deviceName()) : nullptr;
}

}  // namespace

bool hasGptProtectiveEntry(const Ref<Disk>& disk) {
    if (!disk) return false;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        if (p && p->entry().type == kGptProtectiveType) return true;
    }
    return false;
}

// The outputs count only when the result is true. Example: a volume in one piece from sector 2048,
// on a disk whose partition 1 has startLba 2048, gives that disk's index and partition 1.
bool hostVolumeToPartition(u32 drive, s32 partition, s32* physicalDrive, s32* physicalPartition) {
    trace(2225);
    if (!isW32Host()) return false;
    trace(2228);
    if (partition != -1) return false;
    trace(2231);
    const Ref<Disk> volume = DriveRegistry::at(drive);
    if (!volume) return false;
    logType(*volume);
    if (!volume->isLogical()) return false;
    trace(2236);
    if (volume->isDynamic() || hasGptProtectiveEntry(volume)) return false;
    trace(2240);
    if (volume->volumeDiskCount() != 1) return false;
    trace(2243);
    const Ref<Disk> physical = volume->physicalDiskOfVolume();
    if (!physical) return false;
    trace(2247);
    const Ref<TList<Ref<W32VolumeLocation>>> pieces = locationOf(volume);
    if (!pieces) return false;
    trace(2252);
    if (pieces->size() != 1) return false;
    trace(2255);
    const u64 start = (*pieces)[0]->start();
    // Refused before the search, where 0 would match an entry whose startLba is 0.
    if (start == 0) return false;
    trace(2261);
    for (u32 i = 0; i < physical->partitionCount(); ++i) {
        trace(2265);
        const Ref<Partition> p = physical->partition(i);
        if (!p || u64(p->entry().startLba) != start) continue;
        trace(2269);
        *physicalDrive = DriveRegistry::indexOf(physical);
        *physicalPartition = static_cast<s32>(i);
        // indexOf() answers -1 when the registry does not hold this very disk object, so the match
        // is then reported as false.
        return *physicalDrive >= 0;
    }
    return false;
}

bool hostVolumeIsPartition(u32 drive) {
    if (!isW32Host()) return false;
    trace(2354);
    trace(2357);
    const Ref<Disk> volume = DriveRegistry::at(drive);
    if (!volume) return false;
    logType(*volume);
    if (!volume->isLogical()) return false;
    for (u32 mark : {2362u, 2366u, 2369u, 2373u}) trace(mark);
    const Ref<TList<Ref<W32VolumeLocation>>> pieces = locationOf(volume);
    if (!pieces) return false;
    trace(2378);
    // Several pieces are enough, wherever they start. A single piece is decided by its start: 0
    // gives false, 2048 gives true. An empty list gives false.
    if (pieces->size() > 1) return true;
    if (pieces->size() != 1) return false;
    trace(2384);
    return (*pieces)[0]->start() != 0;
}
