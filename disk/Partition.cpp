/*
 * Builds a partition from a table entry, fits it to its disk and its neighbours, and then serves
 * as a block device whose sector 0 is the partition's start. Creation goes through createAt and
 * acceptOn, which may shorten this partition or an earlier one, or refuse the new one. Later
 * sector access is bounded by the size that resulted and forwarded to the disk. The disk is held
 * by a weak reference, so calls that need it fetch it anew and answer 0, null or false once it is
 * gone. The boot sector patches use this same read and write path.
 */
#include "disk/Partition.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "disk/DiskLog.h"
#include "disk/PartitionBootSector.h"
#include "disk/PartitionTypeNames.h"
#include "disk/VolumeProbe.h"

DISK_NS_BEGIN

Partition::Partition(const Ref<Disk>& disk, u32 number, const PartitionTableEntry& entry, u64 start, u64 size, u64 base,
                     u64 tableLba, u32 slot, bool unallocated)
    : IdentityForwarder(WeakRef<Disk>(disk)),
      entry_(entry),
      size_(size),
      number_(number),
      start_(start),
      declaredSize_(size),
      base_(base),
      tableLba_(tableLba),
      slot_(slot),
      unallocated_(unallocated) {}

Ref<Partition> Partition::create(const Ref<Disk>& disk, u32 number, const PartitionTableEntry* entry, u64 base, u64 tableLba,
                                 u32 slot) {
    if (!entry) return nullptr;
    return createAt(disk, number, entry, entry->startLba, base, tableLba, slot);
}

// Takes the absolute start separately because it may need more than 32 bits. The caller's entry is
// copied, not changed; the copy's startLba receives the absolute start or the marker
// kStartPast32Bits, while start_ keeps the full value.
Ref<Partition> Partition::createAt(const Ref<Disk>& disk, u32 number, const PartitionTableEntry* entry, u64 start,
                                   u64 base, u64 tableLba, u32 slot) {
    if (!disk || !entry) return nullptr;
    PartitionTableEntry e = *entry;
    e.startLba = start > 0xFFFFFFFFu ? kStartPast32Bits : static_cast<u32>(start);
    Ref<Partition> p = Creation::make<Partition>(disk, number, e, start, entry->sectorCount, base, tableLba, slot, false);
    if (!p || !p->acceptOn(disk)) return nullptr;
#if !DISK_ENGINE_BUILD
    p->takeVolumeFacts();
#endif
    return p;
}

bool Partition::acceptOn(const Ref<Disk>& disk) {
    // Has to come before any cutting, because the end CHS describes the declared size and would
    // not match a shortened one.
    if (disk->busType() == Disk::kBusIde) checkChs(disk);
    const u64 diskSize = disk->sectorCount();
    if (start_ >= diskSize) return false;
    if (start_ + size_ > diskSize) {
        diskLog("Partition %u (type %02X) runs past the disk's end: %llu of its %llu sectors are on the disk", number_,
                entry_.type, static_cast<unsigned long long>(diskSize - start_),
                static_cast<unsigned long long>(size_));
        // On a disk of 1000 sectors, a partition at 900 with 200 sectors is cut to 100.
        cutTo(diskSize - start_);
    }
    const u32 n = disk->partitionCount();
    for (u32 i = 0; i < n; ++i) {
        const Ref<Partition> other = disk->partition(i);
        // Pseudo entries stand for no table entry, so they never block a real one.
        if (!other || other.get() == this || other->isExtended() || other->isPseudo()) continue;
        if (!makeRoomBeside(other)) return false;
    }
    return true;
}

// Settles an overlap in favour of the newcomer only if the other partition was already cut and
// starts earlier. If the other starts at 500, was cut to 500 sectors and this one starts at 700,
// the other shrinks to 200. In the remaining overlaps the newcomer is refused unless it is
// extended.
bool Partition::makeRoomBeside(const Ref<Partition>& other) {
    if (!overlaps(other)) return true;
    if (other->isCut() && other->start() < start_) {
        diskLog("Partition %u is cut at sector %llu, where partition %u begins", other->number_,
                static_cast<unsigned long long>(start_), number_);
        other->cutTo(start_ - other->start());
        return true;
    }
    // An extended entry holds other partitions; only a cut one gives way to it.
    return isExtended();
}

// Keeps the entry's sector count in step with size_. declaredSize_ is left alone, so the size from
// the table remains known.
void Partition::cutTo(u64 sectors) {
    cut_ = true;
    size_ = sectors;
    entry_.sectorCount = static_cast<u32>(sectors);
}

namespace {

[[nodiscard]] bool isOneOf(u32 v, std::initializer_list<u32> values) { return std::find(values.begin(), values.end(), v) != values.end(); }

// Whether a packed CHS triple addresses expected for one of the head counts and
// cylinder candidates that translating BIOSes and partitioning tools have used.
[[nodiscard]] bool chsMatches(const u8 chs[3], u64 expected, const DiskGeometry& g, const std::vector<u64>& cylinders) {
    const u32 h = g.heads;
    const u64 spt = g.sectorsPerTrack;
    for (u32 heads : {h, 16u, 255u, 2 * h, 4 * h, 8 * h, 16 * h}) {
        const u64 H = heads % 256;
        for (u64 C : cylinders) {
            // CHS sectors count from 1, hence the minus one: cylinder 0, head 1, sector 1 with 63
            // sectors per track gives (0 + 1) * 63 + 1 - 1 = 63.
            if ((C * H + Chs::head(chs)) * spt + Chs::sector(chs) - 1 == expected) return true;
        }
    }
    return false;
}

}  // namespace

// Only marks a mismatch and never refuses the partition. Packed values on the two lists, among
// them the FF FF FF that packOrMarker writes, are not tested because they need not address the
// real sector.
void Partition::checkChs(const Ref<Disk>& disk) {
    const u32 startValue = Chs::packedValue(entry_.startChs);
    const u32 endValue = Chs::packedValue(entry_.endChs);
    bool testStart = !isOneOf(startValue, {0xFFFF0F, 0xFFFF0E, 0xFFC100, 0xFFFFFF, 0xEFFF0F});
    bool testEnd = !isOneOf(endValue, {0xFFFF0F, 0xFFFF0E, 0xFFFFFF, 0xFFFFEF});
    if (startValue == 0xFFC100 && endValue == 0xFFFFFF) testStart = testEnd = false;
    const DiskGeometry g = disk->geometry().usable();
    if (testStart) {
        const u64 c = Chs::cylinder(entry_.startChs);
        // The entry stores just 10 bits of the cylinder, so larger ones are tried by adding
        // multiples of 1024: cylinder 1500 is stored as 476, and 476 + 1024 finds it again.
        const std::vector<u64> candidates{c, 1022, 1023, c + 1024, c + 2048, c + 4096, c + 8192, c + 16384};
        if (!chsMatches(entry_.startChs, start_, g, candidates)) markChsMismatch();
    }
    if (testEnd) {
        const u64 c = Chs::cylinder(entry_.endChs);
        const std::vector<u64> candidates{c, 2 * c, 4 * c, 1022, 1023, c + 1024, c + 2048, c + 4096, c + 8192, c + 16384};
        // The end CHS names the last sector inside the partition: start 63 with 1000 sectors ends
        // at 1062.
        const u64 last = start_ + size_ - 1;
        if (!chsMatches(entry_.endChs, last, g, candidates)) markChsMismatch();
    }
}

PartitionTableEntry Partition::entry() { return entry_; }
u64 Partition::base() { return base_; }
u64 Partition::tableLba() { return tableLba_; }
u32 Partition::slot() { return slot_; }

// Both ends are inclusive, so a partition ending at 1062 does not overlap one starting at 1063.
// Device names are compared last, since equal sector numbers on different devices are no conflict.
bool Partition::overlaps(const Ref<Partition>& other) {
    if (!other) return false;
    const u64 s = start_;
    const u64 sEnd = s + size_ - 1;
    const u64 os = other->start();
    const u64 oEnd = os + other->sectorCount() - 1;
    if (!((os <= s && s <= oEnd) || (s <= os && os <= sEnd))) return false;
    const Ref<String> mine = deviceName();
    const Ref<String> theirs = other->deviceName();
    return sv(mine) == sv(theirs);
}

bool Partition::isExtended() { return PartitionType::isExtended(entry_.type); }
// Numbers 0 to 3 are the primary ones and logical partitions start at 4; an extended entry is
// neither, whatever its number.
bool Partition::isLogical() { return !isExtended() && number_ > 3; }
bool Partition::isPrimary() { return !isExtended() && number_ < 4; }
bool Partition::isPseudo() { return pseudo_; }
u32 Partition::number() { return number_; }
void Partition::markPseudo() { pseudo_ = true; }
void Partition::markChsMismatch() { chsMismatch_ = true; }
bool Partition::isUnallocated() { return unallocated_; }

u32 Partition::busType() {
    const Ref<Disk> d = disk();
    return d ? d->busType() : 0;
}

Ref<String> Partition::deviceName() {
    const Ref<Disk> d = disk();
    return d ? d->deviceName() : nullptr;
}

// Changes only the entry in memory. The offset shifts both ends alike, and a head or sector count
// of 0 falls back to 16 and 63. With that geometry a first sector of 63 becomes head 1, sector 1,
// cylinder 0, packed as 01 01 00.
void Partition::setEntryChs(u32 cylinders, u32 heads, u32 sectorsPerTrack, u32 offset) {
    const DiskGeometry g = DiskGeometry{sectorsPerTrack, cylinders, heads}.usable();
    const u32 first = entry_.startLba + offset;
    const u32 last = entry_.startLba + entry_.sectorCount + offset - 1;
    Chs::packOrMarker(entry_.startChs, first, g);
    Chs::packOrMarker(entry_.endChs, last, g);
}

// Boot-sector patches.

template <class Patch>
bool Partition::patchBootSector(Patch patch) {
    // At least as large as the structure, so the copies below stay in bounds even if sectorSize()
    // is 0 or small.
    std::vector<u8> sector(std::max<size_t>(sectorSize(), sizeof(PartitionBootSector)));
    if (read(0, 1, sector.data()) != 1) {
        diskLog("Boot sector of partition %u could not be read; left unchanged", number_);
        return false;
    }
    PartitionBootSector boot;
    Mem::copy(&boot, sector.data(), sizeof boot);
    // A patch that returns false ends the call before anything is written. After an accepted one,
    // the bytes beyond the structure go back exactly as they were read.
    if (!patch(boot)) return false;
    Mem::copy(sector.data(), &boot, sizeof boot);
    if (write(0, 1, sector.data()) != 1) {
        diskLog("Boot sector of partition %u could not be written", number_);
        return false;
    }
    return true;
}

namespace {
// Replaces the jump only if the bytes match the known pattern exactly, and fills its full length
// with no-operations so the code after it keeps its position.
void patchGeometryJump(PartitionBootSector& boot) {
    if (Mem::compare(boot.geometryJump, PartitionBootSector::kGeometryJump, sizeof boot.geometryJump) == 0)
        Mem::fill(boot.geometryJump, PartitionBootSector::kNoOperation, sizeof boot.geometryJump);
}
}  // namespace

bool Partition::writeHiddenSectors(u32, u32, bool patchBootCode) {
    return patchBootSector([&](PartitionBootSector& boot) {
        // The field takes the partition's absolute start on the disk, not an offset within the
        // partition.
        boot.fat.bpb.hiddenSectors = static_cast<u32>(start_);
        if (patchBootCode) patchGeometryJump(boot);
        return true;
    });
}

bool Partition::writeBootSectorGeometry(u32, u32, bool patchBootCode) {
    return patchBootSector([&](PartitionBootSector& boot) {
        // The sector-count fields at 19 and 32 are FAT's; other file systems keep
        // other data there.
        if (!boot.isFat()) {
            diskLog("Partition %u holds no FAT volume; boot sector geometry left unchanged", number_);
            return false;
        }
        boot.fat.bpb.hiddenSectors = static_cast<u32>(start_);
        // 65535 sectors still fit the 16-bit field; from 65536 on it is 0, which sends readers to
        // the 32-bit count.
        boot.fat.bpb.totalSectors16 = size_ < 65536 ? static_cast<u16>(size_) : 0;
        boot.fat.bpb.totalSectors32 = static_cast<u32>(size_);
        if (patchBootCode) patchGeometryJump(boot);
        return true;
    });
}

// Block device of the partition: bounded, then the disk's own operation (so hosted
// behaviour applies) at start + lba.

u32 Partition::sectorSize() {
    const Ref<Disk> d = disk();
    return d ? d->sectorSize() : 0;
}

// The result can be less than count when the request runs past the partition's end. With start
// 2048, sector 10 is read from disk sector 2058.
u32 Partition::readToBuffer(u64 lba, u32 count, u32 offset) {
    const Ref<Disk> d = disk();
    const u32 n = bounded(lba, count);
    return d && n ? d->readToBuffer(start_ + lba, n, offset) : 0;
}

void Partition::readAhead(u64 lba, u32 count) {
    const Ref<Disk> d = disk();
    if (const u32 n = bounded(lba, count); d && n) d->readAhead(start_ + lba, n);
}

u32 Partition::read(u64 lba, u32 count, void* dst) {
    const Ref<Disk> d = disk();
    const u32 n = bounded(lba, count);
    return d && n ? d->read(start_ + lba, n, dst) : 0;
}

u32 Partition::writeFromBuffer(u64 lba, u32 count, u32 offset) {
    const Ref<Disk> d = disk();
    const u32 n = bounded(lba, count);
    return d && n ? d->writeFromBuffer(start_ + lba, n, offset) : 0;
}

u32 Partition::write(u64 lba, u32 count, const void* src) {
    const Ref<Disk> d = disk();
    const u32 n = bounded(lba, count);
    return d && n ? d->write(start_ + lba, n, src) : 0;
}

// The partition keeps no buffer of its own: it goes to the disk, which also carries out
// readToBuffer and writeFromBuffer.
bool Partition::setBuffer(Ref<PMem> buffer) {
    const Ref<Disk> d = disk();
    return d ? d->setBuffer(std::move(buffer)) : false;
}

DISK_NS_END
