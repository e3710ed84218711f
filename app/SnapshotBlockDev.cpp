/*
 * Serves reads of a live host disk or volume from shadow copies. SnapshotBlockDev::build picks the
 * unlocked volumes of the disk, requests one snapshot set for them and records where each lies;
 * walk then cuts every read at the volume borders. VolumeForwardingBlockDev covers a single volume
 * and passes reads straight to its shadow disk. Construction can fail, so ok() has to be checked
 * before the first read.
 */
#include "app/SnapshotBlockDev.h"

#include "app/DriveRegistry.h"
#include "app/HostVolumes.h"
#include "runtime/io/StdIO.h"
#include "runtime/winhost/W32BlockDevAdmin2.h"

namespace {

void log(std::string_view line) { StdIO::stdOutPrinter()->print(line).eol(); }

std::string letterText(const Disk& volume) { return std::string(1, static_cast<char>('A' + volume.number())); }

}  // namespace

// The base is initialised first and so sees source before it is moved into source_.
SnapshotBlockDev::SnapshotBlockDev(Ref<Disk> source, s32 volumeNumber) : ReadOnlyHostView(source), source_(std::move(source)) {
    ok_ = source_ && build(volumeNumber);
}

bool SnapshotBlockDev::build(s32 volumeNumber) {
    if (source_->isLogical()) return false;
    log("Make VSS DISK");
    std::vector<Ref<Disk>> chosen;
    std::vector<u8> letters;
    for (u32 i = 0; const Ref<Disk> v = DriveRegistry::volume(i); ++i) {
        if (!v->sameDisk(source_)) continue;
        const bool locked = v->isWriteLocked();
        log("Volumes overlaps = " + letterText(*v));
        log(std::string("Volume locked = ") + (locked ? "true" : "false"));
        // A volume skipped here gets no SnapshotVolume, so its sectors are read from the live
        // disk.
        if (locked || (volumeNumber != -1 && volumeNumber != v->number())) continue;
        // A volume spread over several disks has no single place on this one. The test follows the
        // filter, so such a volume matters only when it was chosen.
        if (v->volumeDiskCount() > 1) return false;
        log("Volume added to snapshot set");
        chosen.push_back(v);
        letters.push_back(static_cast<u8>(v->number()));
    }
    const Ref<TList<Ref<Disk>>> shadows = w32volumeSnapshotSet(letters);
    if (!shadows) return false;
    const Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create();
    for (size_t i = 0; i < chosen.size(); ++i) {
        const Ref<TList<Ref<W32VolumeLocation>>> where = admin->location(chosen[i]->deviceName());
        // A shadow copy that did not mount leaves its volume without a frozen image.
        if (i >= shadows->size() || where->size() != 1) return false;
        const Ref<W32VolumeLocation> at = where->at(0);
        volumes_.push_back(makeRef<SnapshotVolume>(shadows->at(i), at->start(), at->count()));
    }
    return true;
}

// Example: with a volume at 100 of length 50, a read of 80 sectors at 90 becomes 10 live sectors,
// shadow sectors 0 to 49, and 20 live sectors from 150. The result adds up what the devices
// report; a short piece does not stop the later ones.
template <class Read>
u32 SnapshotBlockDev::walk(u64 lba, u32 count, Read read) {
    u32 total = 0;
    u64 done = 0;
    while (done < count) {
        const u64 at = lba + done, left = count - done;
        Ref<SnapshotVolume> inside;
        u64 nextStart = at + left;
        for (const Ref<SnapshotVolume>& v : volumes_) {
            // Comparing the distance from start, rather than start + length, cannot overflow.
            if (!inside && v->start <= at && at - v->start < v->length) inside = v;
            if (v->start > at && v->start < nextStart) nextStart = v->start;
        }
        u64 piece;
        if (inside) {
            piece = std::min(left, inside->start + inside->length - at);
            total += read(*inside->shadowDisk, at - inside->start, static_cast<u32>(piece), done);
        } else {
            piece = nextStart - at;
            total += read(*source_, at, static_cast<u32>(piece), done);
        }
        done += piece;
    }
    return total;
}

u32 SnapshotBlockDev::read(u64 lba, u32 count, void* dst) {
    const u32 size = sectorSize();
    return walk(lba, count, [&](BlockDev& dev, u64 at, u32 n, u64 done) {
        return dev.read(at, n, static_cast<u8*>(dst) + done * size);
    });
}

u32 SnapshotBlockDev::readToBuffer(u64 lba, u32 count, u32 offset) {
    const u64 size = sectorSize();
    return walk(lba, count, [&](BlockDev& dev, u64 at, u32 n, u64 done) {
        const u64 off = offset + done * size;
        // The offset is computed in 64 bits. A piece starting past the 32-bit range counts as 0
        // sectors instead of wrapping to the front of the buffer.
        return off <= 0xFFFFFFFFu ? dev.readToBuffer(at, n, static_cast<u32>(off)) : 0u;
    });
}

bool SnapshotBlockDev::setBuffer(Ref<PMem> buffer) {
    // Every device the reads may reach needs the buffer; one that refuses it fails the
    // call (a release, with no buffer, is answered the same way).
    bool ok = true;
    // The call stands left of && so that each shadow disk gets the buffer even after one has
    // refused it.
    for (const Ref<SnapshotVolume>& v : volumes_) ok = v->shadowDisk->setBuffer(buffer) && ok;
    return source_->setBuffer(std::move(buffer)) && ok;
}

VolumeForwardingBlockDev::VolumeForwardingBlockDev(Ref<Disk> volume) : ReadOnlyHostView(volume), volume_(std::move(volume)) {
    if (!volume_ || !volume_->isLogical()) {
        ok_ = false;
        return;
    }
    const s32 registryIndex = DriveRegistry::indexOf(volume_);
    // A volume that is not in the registry has no index to make a shadow from and fails like a
    // failed shadow.
    const s32 index = registryIndex < 0 ? -1 : w32volumeShadow(static_cast<u32>(registryIndex));
    if (index < 0) {
        ok_ = false;
        return;
    }
    shadow_ = DriveRegistry::at(static_cast<u32>(index));
    ok_ = shadow_ != nullptr;
}

bool VolumeForwardingBlockDev::setBuffer(Ref<PMem> buffer) {
    return shadow_ && shadow_->setBuffer(std::move(buffer));
}
