#pragma once
// The table sector that holds one partition's entry (sector 0 for a primary partition,
// its extended boot record for a logical one), read, checked and written back.
#include <vector>

#include "disk/Disk.h"
#include "disk/Partition.h"

class PartitionTableSlot {
public:
    // Reads the partition's table sector. False, with a log line, when it cannot be
    // read, carries no table signature, or its entry at the partition's slot is no
    // longer the partition's (so nothing is ever written over another entry).
    [[nodiscard]] bool load(const Ref<Disk>& disk, const Ref<Partition>& partition);
    // The entry as it stands in the sector (its start is relative to the table).
    PartitionTableEntry& entry() noexcept { return table_.entries[slot_]; }
    // Writes the sector back; false, with a log line, when the write fails.
    [[nodiscard]] bool store();

private:
    Ref<Disk> disk_;
    u64 lba_ = 0;
    u32 slot_ = 0;
    std::vector<u8> sector_;
    PartitionTableSector table_{};
};
