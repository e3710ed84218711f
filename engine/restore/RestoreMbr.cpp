/*
 * Edits sector 0 of a disk as read, change, write back: each public writer loads the sector,
 * alters the boot code, signature or entries in memory and stores it with one write, so a failed
 * check or read leaves the disk untouched. Start values are checked before the read, as an entry
 * holds 32-bit sector numbers. Type and CHS helpers supply the bytes of a new entry.
 */
#include "engine/restore/RestoreMbr.h"

#include <algorithm>
#include <vector>

#include "disk/DiskGeometry.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "runtime/core/Mem.h"
#include "runtime/io/EmbFile.h"
#include "runtime/partman/PartitionTableLayout.h"

namespace {

constexpr u8 kActive = 0x80;
// Packed form of cylinder 1023, head 254, sector 63; fillEntry writes it whatever the real end is,
// so readers must rely on the LBA fields.
constexpr u8 kChsEndMarker[3] = {0xFE, 0xFF, 0xFF};
constexpr u64 kChsCylinderSectors = u64(RestoreMbr::kChsHeads) * RestoreMbr::kChsSectors;

// Sector 0 of a 512-byte-sector disk, or false with a log line.
[[nodiscard]] bool readMbr(const Ref<BlockDev>& disk, std::vector<u8>& sector) {
    if (!disk || disk->sectorSize() != sizeof(PartitionTableSector)) {
        Logger::line(kLogError, "Restore target has no 512-byte sectors: partition table not written");
        return false;
    }
    sector.assign(sizeof(PartitionTableSector), 0);
    if (disk->read(0, 1, sector.data()) == 1) return true;
    Logger::line(kLogError, "Couldn't read the MBR of the restore target");
    return false;
}

[[nodiscard]] bool writeMbr(const Ref<BlockDev>& disk, const std::vector<u8>& sector) {
    if (disk->write(0, 1, sector.data()) == 1) return true;
    Logger::line(kLogError, "Couldn't write the MBR of the restore target");
    return false;
}

[[nodiscard]] bool fitsTable(u64 start) {
    if (start <= RestoreMbr::kMaxEntryValue) return true;
    Logger::line(kLogError, "Restored volume starts beyond what a partition table can address: ", start);
    return false;
}

PartitionTableSector& table(std::vector<u8>& sector) {
    return *reinterpret_cast<PartitionTableSector*>(sector.data());
}

}  // namespace

void RestoreMbr::chsStart(u8 out[3], u64 lba) {
    // With 1008 sectors per cylinder, LBA 1032192 is the first one past cylinder 1023.
    if (lba / kChsCylinderSectors > Chs::kMaxCylinder) {
        Chs::pack(out, Chs::kMaxCylinder, 254, kChsSectors);
        return;
    }
    // LBA 2048 gives cylinder 2 with 32 sectors left over, so head 0 and sector 33; CHS sectors
    // count from 1.
    Chs::pack(out, static_cast<u32>(lba / kChsCylinderSectors), static_cast<u32>((lba % kChsCylinderSectors) / kChsSectors),
              static_cast<u32>(lba % kChsSectors + 1));
}

void RestoreMbr::fillEntry(PartitionTableEntry& e, bool active, u64 start, u64 count, u8 type) {
    e.bootIndicator = active ? kActive : 0;
    chsStart(e.startChs, start);
    e.type = type;
    Mem::copy(e.endChs, kChsEndMarker, sizeof kChsEndMarker);
    e.startLba = static_cast<u32>(std::min(start, kMaxEntryValue));
    // A count too large for the field is capped at 0xFFFFFFFF, since a plain cast would wrap it to
    // a small number.
    e.sectorCount = static_cast<u32>(std::min(count, kMaxEntryValue));
}

void RestoreMbr::addBootCode(u8* sector) {
    const bool empty = std::all_of(sector, sector + kBootCodeBytes, [](u8 b) { return b == 0; });
    if (empty) {
        Ref<EmbFile> code = EmbFile::open(kBootCodeFile);
        if (code) {
            // Only the code area: an MBR image of 512 bytes must not bring its own table.
            Mem::copy(sector, code->data(), std::min<u32>(code->size(), kBootCodeBytes));
        } else {
            Logger::line(kLogWarning, "MBR code file not available; target won't be bootable");
        }
    }
    // Set even when the code area was filled already or the code file is missing, because the
    // table is not recognised without it.
    putLe16(sector + offsetof(PartitionTableSector, signature), PartitionTableSector::kSignature);
}

u8 RestoreMbr::partitionType(s32 fsType, u64 start, u64 count) {
    switch (fsType) {
        case kFsFat12: return 0x01;
        // 0x06 needs the partition to end within the first 1024 cylinders (1032192 sectors): start
        // 63 with 1000000 sectors qualifies, while one that ends later gets the LBA type 0x0E.
        case kFsFat16: return start + count <= (u64(Chs::kMaxCylinder) + 1) * kChsCylinderSectors ? 0x06 : 0x0E;
        case kFsFat32: return 0x0C;
        case kFsNtfs: return 0x07;
        case kFsExt2:
        case kFsExt3: return 0x83;
        default: return kDefaultType;
    }
}

u8 RestoreMbr::probeType(const Ref<BlockDev>& disk, u64 start, u64 count) {
    Ref<BlockDev> volume = WindowBlockDev::create(disk, false, start, count);
    Ref<FileSystem> fs = volume ? FileSystem::probe(volume) : nullptr;
    return partitionType(fs ? fs->getType() : kFsNone, start, count);
}

bool RestoreMbr::writeSingleEntry(const Ref<BlockDev>& disk, u64 start, u64 count, u8 type) {
    if (!fitsTable(start)) return false;
    PartitionTableEntry e{};
    fillEntry(e, true, start, count, type);
    return writeEntry(disk, e);
}

bool RestoreMbr::writeEntry(const Ref<BlockDev>& disk, const PartitionTableEntry& entry) {
    std::vector<u8> sector;
    if (!readMbr(disk, sector)) return false;
    addBootCode(sector.data());
    PartitionTableSector& t = table(sector);
    // Clears the table only; the disk signature between the boot code and the table stays as read.
    Mem::fill(t.entries, 0, sizeof t.entries);
    t.entries[0] = entry;
    return writeMbr(disk, sector);
}

bool RestoreMbr::addFreeSpaceEntry(const Ref<BlockDev>& disk, u64 start, u64 count, u8 type) {
    std::vector<u8> sector;
    if (!fitsTable(start) || !readMbr(disk, sector)) return false;
    PartitionTableSector& t = table(sector);
    bool anyActive = false;
    // A leftover active flag in an empty entry does not count, or the new volume would wrongly
    // stay inactive.
    for (const PartitionTableEntry& e : t.entries) anyActive = anyActive || (e.type != 0 && e.bootIndicator == kActive);
    for (PartitionTableEntry& e : t.entries) {
        if (e.type != PartitionType::kEmpty) continue;
        addBootCode(sector.data());
        fillEntry(e, !anyActive, start, count, type);
        return writeMbr(disk, sector);
    }
    Logger::line(kLogError, "No free partition table entry for the restored volume");
    return false;
}

bool RestoreMbr::setEntryType(const Ref<BlockDev>& disk, u64 start, u8 type) {
    std::vector<u8> sector;
    if (!fitsTable(start) || !readMbr(disk, sector)) return false;
    for (PartitionTableEntry& e : table(sector).entries) {
        if (e.type == PartitionType::kEmpty || e.startLba != start) continue;
        // An entry that already has the type needs no write, and an extended one keeps its type
        // because that marks it as the container of logical volumes; both count as success.
        if (e.type == type || PartitionType::isExtended(e.type)) return true;
        e.type = type;
        return writeMbr(disk, sector);
    }
    return false;
}
