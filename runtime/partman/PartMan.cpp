/*
 * Collects partitions in memory and turns them into a chain of boot records on write().
 * createPartition() asks nextPlace() for an aligned start, appends to parts_ and moves next_
 * behind the new partition, so parts_ is in ascending disk order and never overlaps. The helpers
 * that find slots and the extended range derive their answers from that order each time. write()
 * then renders the list: one record for each logical partition first, sector 0 last.
 */
#include "runtime/partman/PartMan.h"

#include <algorithm>
#include <vector>

#include "runtime/core/Mem.h"
#include "runtime/partman/PartitionTableLayout.h"

namespace {

constexpr u64 kMiBAlignment = 2048;
constexpr u64 kTableLimit = u64(1) << 32;  // table fields are 32 bits
constexpr u32 kMaxCylinder = 1023;
constexpr u8 kExtendedChs = 0x05;
constexpr u8 kExtendedLba = 0x0F;
constexpr u8 kBootable = 0x80;

[[nodiscard]] bool isExtendedType(u32 type) { return type == 0x05 || type == 0x0F || type == 0x85; }

// CHS bytes of lba; past the last addressable cylinder, that cylinder's last sector.
void packChs(u8 out[3], u64 lba, u32 spt, u32 heads) {
    u64 c = lba / (u64(spt) * heads);
    u32 h = u32((lba / spt) % heads);
    u32 s = u32(lba % spt) + 1;
    if (c > kMaxCylinder) {
        c = kMaxCylinder;
        h = heads - 1;
        s = spt;
    }
    out[0] = u8(h);
    // The sector takes the low six bits and cylinder bits 8 and 9 the top two. Cylinder 300,
    // sector 1 gives 0x41 here and 0x2C in the next byte.
    out[1] = u8((s & 0x3F) | ((c >> 2) & 0xC0));
    out[2] = u8(c);
}

}  // namespace

Ref<PartMan> PartMan::create(Ref<BlockDev> device, u64 firstUsable, u32 sectorsPerTrack, u32 heads) {
    if (!device || sectorsPerTrack == 0 || sectorsPerTrack > 63 || heads == 0 || heads > 255) return nullptr;
    if (device->sectorSize() < sizeof(PartitionTableSector)) return nullptr;
    return Ref<PartMan>(new PartMan(std::move(device), firstUsable, sectorsPerTrack, heads));
}

// Relies on create() having refused a null device. end_ reads the member device_, since the
// parameter has been moved from by then; device_ must therefore stay declared before end_. next_
// is at least 1 because sector 0 holds the table.
PartMan::PartMan(Ref<BlockDev> device, u64 firstUsable, u32 sectorsPerTrack, u32 heads)
    : device_(std::move(device)),
      sectorsPerTrack_(sectorsPerTrack),
      heads_(heads),
      align_(firstUsable != 0 && firstUsable % kMiBAlignment == 0 ? kMiBAlignment : sectorsPerTrack),
      next_(std::max<u64>(firstUsable, 1)),
      end_(std::min(device_->sectorCount(), kTableLimit)) {}

u64 PartMan::alignUp(u64 lba) const noexcept { return (lba + align_ - 1) / align_ * align_; }

bool PartMan::hasLogical() const noexcept {
    return std::any_of(parts_.begin(), parts_.end(), [](const Part& p) { return !p.primary; });
}

bool PartMan::extendedClosed() const noexcept {
    bool logicalSeen = false;
    for (const Part& p : parts_) {
        if (!p.primary) logicalSeen = true;
        else if (logicalSeen) return true;
    }
    return false;
}

// All logical partitions share one slot: two primaries and three logicals use 3.
u32 PartMan::mbrSlotsUsed() const noexcept {
    const u32 primaries = u32(std::count_if(parts_.begin(), parts_.end(), [](const Part& p) { return p.primary; }));
    return primaries + (hasLogical() ? 1 : 0);
}

// With alignment 2048 and next_ at 32288, a primary would start at 32768; a logical one would put
// its boot record there and start at 34816. When no slot is available *start stays unset, so
// callers may read it only after true.
bool PartMan::nextPlace(bool primary, u64* ebr, u64* start) const noexcept {
    *ebr = 0;
    if (primary) {
        if (mbrSlotsUsed() >= kMbrSlots) return false;
        *start = alignUp(next_);
    } else {
        if (extendedClosed() || (!hasLogical() && mbrSlotsUsed() >= kMbrSlots)) return false;
        *ebr = alignUp(next_);
        *start = *ebr + align_;
    }
    return *start < end_;
}

u64 PartMan::largestSize(bool primary) const noexcept {
    u64 ebr, start;
    if (!nextPlace(primary, &ebr, &start)) return 0;
    return end_ - start;
}

bool PartMan::createPartition(u64 size, u32 type, bool primary, bool bootable) {
    // The range check precedes the narrowing to u8, or 0x185 would be stored as 0x85.
    if (size == 0 || type == 0 || type > 0xFF || isExtendedType(type)) return false;
    u64 ebr, start;
    // nextPlace() has ensured start < end_, so the subtraction cannot wrap, while start + size
    // could for a huge size.
    if (!nextPlace(primary, &ebr, &start) || size > end_ - start) return false;
    parts_.push_back(Part{start, size, u8(type), primary, bootable, ebr});
    next_ = start + size;
    return true;
}

bool PartMan::partition(u32 index, PartManEntry* out) const noexcept {
    if (!out || index >= parts_.size()) return false;
    out->start = parts_[index].start;
    out->size = parts_[index].size;
    return true;
}

u64 PartMan::extendedStart() const noexcept {
    for (const Part& p : parts_)
        if (!p.primary) return p.ebr;
    return 0;
}

// The last logical partition in the list also ends last on the disk; 0 when there is none.
u64 PartMan::extendedEnd() const noexcept {
    u64 end = 0;
    for (const Part& p : parts_)
        if (!p.primary) end = p.start + p.size;
    return end;
}

namespace {
// Only startLba is relative; the CHS fields stay absolute. relativeTo is 0 in sector 0, the
// partition's own record for a logical one, and the extended start for a link.
void fillEntry(PartitionTableEntry& e, u64 start, u64 size, u8 type, bool bootable, u64 relativeTo, u32 spt, u32 heads) {
    e.bootIndicator = bootable ? kBootable : 0;
    e.type = type;
    packChs(e.startChs, start, spt, heads);
    packChs(e.endChs, start + size - 1, spt, heads);
    e.startLba = u32(start - relativeTo);
    e.sectorCount = u32(size);
}
}  // namespace

bool PartMan::writeSector(u64 lba, const u8* sector) { return device_->write(lba, 1, sector) == 1; }

bool PartMan::writeMbr() {
    std::vector<u8> sector(device_->sectorSize());
    // Reading first preserves the boot code, and whatever follows byte 512 on devices with larger
    // sectors.
    if (device_->read(0, 1, sector.data()) != 1) return false;
    PartitionTableSector r;
    Mem::copy(&r, sector.data(), sizeof r);
    Mem::fill(r.entries, 0, sizeof r.entries);
    r.signature = PartitionTableSector::kSignature;
    u32 slot = 0;
    bool extendedDone = false;
    for (const Part& p : parts_) {
        if (p.primary) {
            fillEntry(r.entries[slot++], p.start, p.size, p.type, p.bootable, 0, sectorsPerTrack_, heads_);
        } else if (!extendedDone) {
            extendedDone = true;
            const u64 start = extendedStart();
            const u64 size = extendedEnd() - start;
            // The last sector decides the type. With 63 sectors and 255 heads, sector 16450559 is
            // still in cylinder 1023; one further needs the LBA type.
            const u64 cylinder = (start + size - 1) / (u64(sectorsPerTrack_) * heads_);
            const u8 type = cylinder > kMaxCylinder ? kExtendedLba : kExtendedChs;
            fillEntry(r.entries[slot++], start, size, type, false, 0, sectorsPerTrack_, heads_);
        }
    }
    Mem::copy(sector.data(), &r, sizeof r);
    return writeSector(0, sector.data());
}

bool PartMan::writeEbrs() {
    std::vector<const Part*> logical;
    for (const Part& p : parts_)
        if (!p.primary) logical.push_back(&p);
    const u64 extStart = extendedStart();
    for (size_t i = 0; i < logical.size(); ++i) {
        const Part& p = *logical[i];
        std::vector<u8> sector(device_->sectorSize(), 0);
        PartitionTableSector r;
        Mem::fill(&r, 0, sizeof r);
        r.signature = PartitionTableSector::kSignature;
        fillEntry(r.entries[0], p.start, p.size, p.type, p.bootable, p.ebr, sectorsPerTrack_, heads_);
        if (i + 1 < logical.size()) {
            const Part& n = *logical[i + 1];
            // The link spans the next record and its partition: record 65536, start 67584 and size
            // 5000 give 7048 sectors. The last record keeps a zeroed second entry, which ends the
            // chain.
            fillEntry(r.entries[1], n.ebr, n.start + n.size - n.ebr, kExtendedChs, false, extStart, sectorsPerTrack_,
                      heads_);
        }
        Mem::copy(sector.data(), &r, sizeof r);
        if (!writeSector(p.ebr, sector.data())) return false;
    }
    return true;
}

// Sector 0 goes last, so a failed boot record write leaves it as it was.
bool PartMan::write() { return writeEbrs() && writeMbr(); }
