/*
 * Carries one partition table sector through a read, change and write: load fetches and checks it,
 * the caller edits the entry, and store lays the table back over the kept sector, so bytes behind
 * the first 512 survive.
 */
#include "engine/mbr/PartitionTableSlot.h"

#include <algorithm>

#include "engine/base/Logger.h"

bool PartitionTableSlot::load(const Ref<Disk>& disk, const Ref<Partition>& partition) {
    if (!disk || !partition || partition->slot() >= 4) return false;
    disk_ = disk;
    lba_ = partition->tableLba();
    slot_ = partition->slot();
    sector_.assign(std::max<size_t>(disk->sectorSize(), sizeof table_), 0);
    if (disk->sectorSize() == 0 || disk->read(lba_, 1, sector_.data()) != 1) {
        Logger::line(kLogError, "Partition table at sector ", lba_, " could not be read");
        return false;
    }
    Mem::copy(&table_, sector_.data(), sizeof table_);
    if (table_.signature != PartitionTableSector::kSignature) {
        Logger::line(kLogWarning, "Invalid partition table");
        return false;
    }
    const PartitionTableEntry& e = entry();
    const PartitionTableEntry model = partition->entry();
    // The start in the sector counts from the table: a logical partition at 10240 with its table
    // at 8192 must read 2048. For a table in sector 0 both numbers are equal.
    if (e.type != model.type || u64(e.startLba) + lba_ != partition->start()) {
        Logger::line(kLogWarning, "Partition table at sector ", lba_, " no longer holds partition ", partition->number(),
                     " in slot ", slot_);
        return false;
    }
    return true;
}

bool PartitionTableSlot::store() {
    if (!disk_) return false;
    Mem::copy(sector_.data(), &table_, sizeof table_);
    if (disk_->write(lba_, 1, sector_.data()) != 1) {
        Logger::line(kLogError, "Partition table at sector ", lba_, " could not be written");
        return false;
    }
    return true;
}
