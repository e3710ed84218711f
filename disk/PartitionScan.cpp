// Turning the MBR and the chain of extended boot records into the partition list.
#include <array>
#include <set>

#include "disk/Disk.h"
#include "disk/DiskLog.h"
#include "disk/Partition.h"

DISK_NS_BEGIN

namespace {

constexpr size_t kTablesPerPass = 4;

struct SlotEntry {
    PartitionTableEntry entry;
    u32 slot;
};

// The four entries by start field, ascending; each remembers its slot.
std::array<SlotEntry, 4> sortedEntries(const PartitionTableSector& table) {
    std::array<SlotEntry, 4> e;
    for (u32 i = 0; i < 4; ++i) e[i] = SlotEntry{table.entries[i], i};
    for (size_t i = 0; i < 4; ++i) {
        for (size_t j = i; j < 4; ++j) {
            if (e[i].entry.startLba > e[j].entry.startLba) std::swap(e[i], e[j]);
        }
    }
    return e;
}

}  // namespace

struct Disk::ScanState {
    bool includeLinks = false;
    std::array<u64, kTablesPerPass> base{};
    u32 number = 0;
    size_t insertAt = 0;
    // Entries of the MBR that became partitions, extended entries included.
    u32 acceptedInMbr = 0;
    // Every table sector read or queued in this scan; a chain that leads back to one
    // of them ends there.
    std::set<u64> seen;
};

void Disk::scanPartitions(bool includeLinks) {
    partitions_ = PartitionList::create();
    if (!inner_ || size_ == 0 || blockSize_ == 0) return;
    ScanState s;
    s.includeLinks = includeLinks;
    std::vector<u64> tables{0};
    s.seen.insert(0);
    while (!tables.empty()) {
        std::vector<u64> next;
        for (size_t i = 0; i < tables.size(); ++i) scanTable(s, tables[i], i, next);
        // Partitions of extended boot records are numbered from 4 on.
        if (s.number < 4) s.number = 4;
        tables = std::move(next);
    }
    if (includeLinks) return;
    if constexpr (!kDiskEngineBuild) addFreeSpaceEntries();
}

void Disk::scanTable(ScanState& s, u64 table, size_t position, std::vector<u64>& next) {
    const Ref<Disk> self(this);
    std::vector<u8> sector;
    if (!readTableSector(table, sector)) {
        diskLog("Partition table at sector %llu could not be read", static_cast<unsigned long long>(table));
        return;
    }
    PartitionTableSector t;
    Mem::copy(&t, sector.data(), sizeof t);
    const bool appList = !kDiskEngineBuild && !s.includeLinks && table == 0;
    if (t.signature != PartitionTableSector::kSignature) {
        if (appList) insertPseudo(s, PartitionType::kWholeDisk, 0, size_, true);
        return;
    }
    if (table == 0) s.number = 0;
    for (SlotEntry& se : sortedEntries(t)) {
        PartitionTableEntry& e = se.entry;
        if (e.bootIndicator & 0x7F) continue;
        if (PartitionType::isExtended(e.type)) {
            // On a disk over 2 TiB an extended boot record can lie past 32 bits.
            const u64 start = u64(e.startLba) + s.base[position];
            if (s.includeLinks || table == 0) {
                const Ref<Partition> p = Partition::createAt(self, s.number, &e, start, 0, table, se.slot);
                if (p) {
                    ++s.number;
                    if (table == 0) {
                        s.base[position] = start;
                        ++s.acceptedInMbr;
                    }
                    // The main program lists extended entries only when asked for the links.
                    if (kDiskEngineBuild || s.includeLinks) partitions_->insert(s.insertAt++, p);
                }
            }
            if (start >= size_ || start == table) continue;
            if (!s.seen.insert(start).second) {
                diskLog("Extended boot record chain loops back to sector %llu; chain ended there",
                        static_cast<unsigned long long>(start));
            } else if (next.size() == kTablesPerPass) {
                diskLog("More than %zu extended boot records in one pass; sector %llu ignored", kTablesPerPass,
                        static_cast<unsigned long long>(start));
            } else {
                next.push_back(start);
            }
        } else if (e.type != PartitionType::kEmpty) {
            // A logical partition of a disk over 2 TiB can start past 32 bits.
            const u64 start = u64(e.startLba) + table;
            const Ref<Partition> p =
                Partition::createAt(self, s.number, &e, start, table == 0 ? 0 : s.base[position], table, se.slot);
            if (p) {
                ++s.number;
                if (table == 0) ++s.acceptedInMbr;
                partitions_->insert(s.insertAt++, p);
            }
        }
    }
    // A volume directly on the disk: the MBR's place holds a boot sector whose entry
    // bytes describe nothing. An MBR with only an extended entry is a partition table.
    if (appList && s.acceptedInMbr == 0) insertPseudo(s, PartitionType::kSuperFloppy, 0, size_, false);
}

void Disk::insertPseudo([[maybe_unused]] ScanState& s, [[maybe_unused]] u8 type, [[maybe_unused]] u64 first,
                        [[maybe_unused]] u64 end, [[maybe_unused]] bool unallocated) {
#if !DISK_ENGINE_BUILD
    const Ref<Partition> p = Partition::createPseudo(Ref<Disk>(this), 0, first, end, type, unallocated);
    if (p) partitions_->insert(s.insertAt++, p);
#endif
}

void Disk::addFreeSpaceEntries() {
#if !DISK_ENGINE_BUILD
    constexpr u64 kFirstUsableSector = 63;
    // Free runs of this many sectors or fewer are not worth showing.
    constexpr u64 kSmallestShownGap = 128;
    struct Gap {
        u64 first;
        u64 end;
        bool wholeDisk;
    };
    std::vector<Ref<Partition>> byStart;
    for (const Ref<Partition>& p : *partitions_) {
        if (p->isExtended()) continue;
        auto at = byStart.begin();
        while (at != byStart.end() && (*at)->start() <= p->start()) ++at;
        byStart.insert(at, p);
    }
    // The walk steps one sector past each partition's end; the gaps it shows have
    // always been measured that way.
    std::vector<Gap> gaps;
    u64 pos = kFirstUsableSector;
    for (const Ref<Partition>& p : byStart) {
        if (pos < p->start()) gaps.push_back(Gap{pos, p->start(), false});
        pos = p->start() + p->sectorCount() + 1;
    }
    if (pos < size_) gaps.push_back(Gap{pos, size_, pos == kFirstUsableSector});
    const Ref<Disk> self(this);
    for (const Gap& g : gaps) {
        if (g.end - g.first <= kSmallestShownGap) continue;
        const u8 type = g.wholeDisk ? PartitionType::kWholeDisk : PartitionType::kFreeSpace;
        const Ref<Partition> p = Partition::createPseudo(self, static_cast<u32>(partitions_->size()), g.wholeDisk ? 0 : g.first,
                                                         g.end, type, true);
        if (p) partitions_->append(p);
    }
#endif
}

DISK_NS_END
