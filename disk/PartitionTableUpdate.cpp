// Changing a disk's partition table in place: CHS fields for a new geometry, the end
// of a partition, a new entry after the last partition, growing the last partition.
#include <algorithm>

#include "disk/Disk.h"
#include "disk/DiskLog.h"
#include "disk/Partition.h"

// Edits partition tables on disk while keeping the in-memory partition list in step. An edit reads
// the table sector afresh, changes one slot in a copy and writes the sector back, so the other
// slots keep what the disk holds. Resizing and adding first build a Partition object, whose
// creation rejects a start past the disk's end or an overlap, and only then write. The list takes
// the new object once the write has succeeded. extendLastPartition drives the others: it rescans
// with links included, then picks which entries to resize or add.
DISK_NS_BEGIN

namespace {

constexpr u64 kMax32 = 0xFFFFFFFFu;
// Where the partition of a new extended boot record starts, relative to the record.
constexpr u32 kNewRecordPartitionOffset = 32;

unsigned long long ull(u64 v) { return static_cast<unsigned long long>(v); }

// The end is exclusive: start 2048 with 1000 sectors gives 3048, the first sector after the
// partition. The count is the reachable one, which is smaller than the declared one for a cut
// entry.
[[nodiscard]] u64 endOf(const Ref<Partition>& p) { return p->start() + p->sectorCount(); }

PartitionTableSector tableOf(const std::vector<u8>& sector) {
    PartitionTableSector t;
    Mem::copy(&t, sector.data(), sizeof t);
    return t;
}

// Overwrites only the table structure's bytes; anything beyond them in a larger sector stays as it
// was read. The vector must hold at least sizeof t bytes.
void storeTable(std::vector<u8>& sector, const PartitionTableSector& t) { Mem::copy(sector.data(), &t, sizeof t); }

}  // namespace

// A failed read or write skips that partition and makes the result false, but the remaining ones
// are still tried. Only entries of the MBR are handled, not those in extended boot records.
bool Disk::writePartitionEntries(u32 cylinders, u32 heads, u32 sectorsPerTrack) {
    if (!partitions_) return false;
    bool ok = true;
    for (u32 i = 0; i < partitionCount(); ++i) {
        const Ref<Partition> p = partition(i);
        // Pseudo entries stand for no table entry; writing one would overwrite slot 0.
        if (p->tableLba() != 0 || p->slot() >= 4 || p->isPseudo()) continue;
        p->setEntryChs(cylinders, heads, sectorsPerTrack, static_cast<u32>(p->base()));
        // Read again for each partition, so the slots written by earlier rounds are carried along.
        std::vector<u8> sector;
        if (!readTableSector(0, sector)) {
            diskLog("MBR could not be read; CHS of partition %u not written", p->number());
            ok = false;
            continue;
        }
        PartitionTableSector t = tableOf(sector);
        t.entries[p->slot()] = p->entry();
        storeTable(sector, t);
        if (!writeTableSector(0, sector)) {
            diskLog("MBR could not be written; CHS of partition %u not written", p->number());
            ok = false;
        }
    }
    return ok;
}

// newEnd is exclusive: with start 2048, a newEnd of 206848 stores 204800 sectors and an end CHS
// for sector 206847. On failure the old object goes back to the same index, and on success the new
// one takes that index, so callers may keep using indexes while looping.
bool Disk::setPartitionEnd(u32 index, u64 newEnd) {
    const Ref<Partition> p = partition(index);
    if (!p || p->isPseudo()) return false;
    PartitionTableEntry e = p->entry();
    const u64 start = p->start();
    if (newEnd <= start) return false;
    if (newEnd > size_) {
        diskLog("New end %llu of partition %u lies past the disk's end %llu; not changed", ull(newEnd), p->number(), ull(size_));
        return false;
    }
    // The table's count field has 32 bits, so a longer partition cannot be stored.
    if (newEnd - start > kMax32) return false;
    std::vector<u8> sector;
    if (!readTableSector(p->tableLba(), sector)) {
        diskLog("Partition table at sector %llu could not be read; partition %u not changed", ull(p->tableLba()), p->number());
        return false;
    }
    PartitionTableSector t = tableOf(sector);
    const PartitionTableEntry stored = t.entries[p->slot()];
    // Guards against a list that no longer matches the disk: the slot must still carry the same
    // type under a valid signature, or another entry would be resized.
    if (stored.type != e.type || t.signature != PartitionTableSector::kSignature) {
        diskLog("Partition table at sector %llu no longer holds partition %u; not changed", ull(p->tableLba()), p->number());
        return false;
    }
    e.sectorCount = static_cast<u32>(newEnd - start);
    // The changed partition must fit among the others before anything is written.
    partitions_->remove(index);
    const Ref<Partition> changed =
        Partition::createAt(Ref<Disk>(this), p->number(), &e, start, p->base(), p->tableLba(), p->slot());
    if (!changed) {
        partitions_->insert(index, p);
        diskLog("New end %llu of partition %u overlaps another partition; not changed", ull(newEnd), p->number());
        return false;
    }
    // The table keeps its own relative start; only the size and the end CHS change.
    // The end CHS addresses the partition's last sector on the disk, as every reader
    // of the table (our own CHS check included) expects.
    PartitionTableEntry written = stored;
    written.sectorCount = e.sectorCount;
    Chs::packClamped(written.endChs, newEnd - 1, geometry_);
    t.entries[p->slot()] = written;
    storeTable(sector, t);
    if (!writeTableSector(p->tableLba(), sector)) {
        partitions_->insert(index, p);
        diskLog("Partition table at sector %llu could not be written; partition %u not changed", ull(p->tableLba()), p->number());
        return false;
    }
    partitions_->insert(index, changed);
    return true;
}

// Picks the entry with the highest start as the anchor for a new one; on equal starts the first
// listed wins. Null when the list holds nothing but pseudo entries or, for a new extended record,
// no extended entry.
Ref<Partition> Disk::addReference(u32 kind) {
    Ref<Partition> r;
    for (const Ref<Partition>& p : *partitions_) {
        if (p->isPseudo()) continue;
        if (kind == kAddInNewExtendedRecord) {
            // The extended entry that leads to the last record of the chain.
            if (p->isExtended() && (!r || p->start() > r->start())) r = p;
        } else if (!r || p->start() > r->start()) {
            r = p;
        }
    }
    return r;
}

// A sector counts as used when a listed entry was read from it or a non-extended partition covers
// it. Extended entries are left out of the range test because the sector asked about is the start
// of one and would always lie inside it.
bool Disk::tableInUse(u64 table) {
    for (const Ref<Partition>& p : *partitions_) {
        if (p->isPseudo()) continue;
        if (p->tableLba() == table) return true;
        if (!p->isExtended() && p->start() <= table && table < endOf(p)) return true;
    }
    return false;
}

bool Disk::addPartitionEntry(u32 kind) {
    if (!partitions_ || kind > kAddExtended) return false;
    const Ref<Partition> r = addReference(kind);
    if (!r) return false;
    // The start of the MBR's extended partition: links between extended boot records
    // count from there.
    u64 extendedBase = r->base();
    for (const Ref<Partition>& p : *partitions_) {
        if (p->isExtended() && p->tableLba() == 0) extendedBase = p->start();
    }
    // A plain entry goes into the MBR, an extended link into the table that holds the reference,
    // and a new record into the sector where the last extended entry starts.
    const u64 table = kind == kAddPlain ? 0 : kind == kAddExtended ? r->tableLba() : r->start();
    if (kind == kAddInNewExtendedRecord && (table >= size_ || tableInUse(table))) {
        diskLog("Sector %llu already holds a table or data; no extended boot record added", ull(table));
        return false;
    }
    std::vector<u8> sector;
    if (!readTableSector(table, sector)) {
        diskLog("Partition table at sector %llu could not be read; no entry added", ull(table));
        return false;
    }
    PartitionTableSector t = tableOf(sector);
    u32 slot = 0;
    if (kind == kAddInNewExtendedRecord) {
        // A new record starts with four empty slots, whatever the sector held before, and uses
        // slot 0.
        Mem::fill(t.entries, 0, sizeof t.entries);
        t.signature = PartitionTableSector::kSignature;
    } else {
        while (slot < 4 && t.entries[slot].type != PartitionType::kEmpty) ++slot;
        if (slot == 4) return false;
    }
    const u64 absStart = kind == kAddInNewExtendedRecord ? table + kNewRecordPartitionOffset : endOf(r);
    const u64 limit = std::min<u64>(size_, kMax32);
    // Leaves room for at least one sector, as the limit's last sector stays unused. With a limit
    // of 1000000 and a start of 200000, the count is 799999 and the last sector 999998.
    if (absStart + 1 >= limit) {
        diskLog("No room after sector %llu for a new entry", ull(absStart));
        return false;
    }
    PartitionTableEntry e{};
    e.type = kind == kAddExtended ? PartitionType::kDosExtended : PartitionType::kFat16Lba;
    e.startLba = static_cast<u32>(absStart);
    e.sectorCount = static_cast<u32>(limit - absStart - 1);
    Chs::packOrMarker(e.startChs, absStart, geometry_);
    Chs::packOrMarker(e.endChs, absStart + e.sectorCount - 1, geometry_);

    const bool inMbr = table == 0;
    u32 number = inMbr ? slot : r->number();
    if (!inMbr && kind != kAddExtended) {
        // A partition of an extended boot record is logical: numbered after all others.
        number = 4;
        for (const Ref<Partition>& p : *partitions_) {
            if (!p->isExtended()) number = std::max(number, p->number() + 1);
        }
    }
    const Ref<Partition> added = Partition::create(Ref<Disk>(this), number, &e, inMbr ? 0 : extendedBase, table, slot);
    if (!added) {
        diskLog("New entry at sector %llu overlaps a partition; not added", ull(absStart));
        return false;
    }
    // The object keeps the absolute start, while the disk gets a relative one outside the MBR. A
    // link at 1500000 with the extended partition at 1000000 is stored as 500000; a new record's
    // partition is stored relative to the record itself.
    PartitionTableEntry written = e;
    if (kind == kAddInNewExtendedRecord) written.startLba = kNewRecordPartitionOffset;
    else if (!inMbr) written.startLba = static_cast<u32>(absStart - (kind == kAddExtended ? extendedBase : table));
    t.entries[slot] = written;
    storeTable(sector, t);
    if (!writeTableSector(table, sector)) {
        diskLog("Partition table at sector %llu could not be written; no entry added", ull(table));
        return false;
    }
    if (number > 3) {
        partitions_->append(added);
    } else {
        size_t primaries = 0;
        for (const Ref<Partition>& p : *partitions_) primaries += p->isPrimary() && !p->isPseudo() ? 1 : 0;
        partitions_->insert(std::min(primaries, partitions_->size()), added);
    }
    return true;
}

// The scan with links lists nested extended entries too and adds no pseudo entries, so the counts
// and loops below see only real table entries.
bool Disk::extendLastPartition(bool addEntries, u64 newEnd) {
    scanPartitions(true);
    if (addEntries) {
        u32 primaries = 0;
        u32 extended = 0;
        s64 lastExtended = -1;
        for (u32 i = 0; i < partitionCount(); ++i) {
            const Ref<Partition> p = partition(i);
            if (p->isPrimary()) ++primaries;
            if (p->isExtended() && p->tableLba() == 0) {
                ++extended;
                lastExtended = i;
            }
        }
        if (primaries >= 4) return false;
        if (primaries + extended != 4) return addPartitionEntry(kAddPlain);
        // MBR entries are listed first, in order of start, so index 3 means that the extended
        // partition is the last of the four on the disk.
        if (lastExtended != 3) return false;
        const Ref<Partition> outer = partition(3);
        const u64 outerStart = outer->start();
        const u64 outerEnd = endOf(outer);
        bool ok = true;
        for (u32 i = 0; i < partitionCount(); ++i) {
            const Ref<Partition> q = partition(i);
            // The call stands before "&& ok" so that an earlier failure does not keep the
            // remaining entries from being resized.
            if (q->isExtended() && q->start() >= outerStart && endOf(q) <= outerEnd) ok = setPartitionEnd(i, newEnd) && ok;
        }
        // The order matters: the first call adds the link, which then has the highest start among
        // the extended entries, and the second finds it there and builds the record at its start.
        return ok && addPartitionEntry(kAddExtended) && addPartitionEntry(kAddInNewExtendedRecord);
    }

    s64 last = -1;
    for (u32 i = 0; i < partitionCount(); ++i) {
        const Ref<Partition> p = partition(i);
        if (!p->isExtended() && (last < 0 || p->start() >= partition(static_cast<u32>(last))->start())) last = i;
    }
    if (last < 0) {
        diskLog("No partition to extend");
        return false;
    }
    const Ref<Partition> l = partition(static_cast<u32>(last));
    const u64 lStart = l->start();
    const u64 lEnd = endOf(l);
    bool ok = true;
    if (l->isLogical()) {
        for (u32 i = 0; i < partitionCount(); ++i) {
            const Ref<Partition> q = partition(i);
            if (!q->isExtended()) continue;
            const bool aroundLast = q->start() <= lStart && endOf(q) >= lEnd;
            // A logical partition can't outgrow the extended entries around it, so these are moved
            // to the new end before the partition itself.
            if ((!kDiskEngineBuild && q->tableLba() == 0) || aroundLast) ok = setPartitionEnd(i, newEnd) && ok;
        }
    }
    ok = setPartitionEnd(static_cast<u32>(last), newEnd) && ok;
    // Rebuilds the list from the disk without the nested links that the first scan brought in.
    if constexpr (kDiskEngineBuild) scanPartitions(false);
    return ok;
}

#if DISK_ENGINE_BUILD
// Goes by list order, not by start sector, and gives -1 when no entry qualifies. The signed
// counter lets an empty list start at -1 and skip the loop.
s32 Disk::lastVolumeIndex() {
    for (s64 i = s64(partitionCount()) - 1; i >= 0; --i) {
        const Ref<Partition> p = partition(static_cast<u32>(i));
        if (!p->isExtended() && !p->isUnallocated()) return static_cast<s32>(i);
    }
    return -1;
}
#endif

DISK_NS_END
