/*
 * Edits a volume's boot sector through a caller's callback and repeats the edit on the backup
 * copy. patch() reads sector 0, lets backupSector() work out from it where the copy lies, then
 * runs patchCopy() on sector 0 and after that on the backup. Each copy is read, changed and
 * written separately, so the callback works on that copy's own bytes.
 */
#include "engine/mbr/BootSectorPatcher.h"

#include <algorithm>
#include <vector>

#include "engine/base/Logger.h"
#include "filesystems/BootAreaChecks.h"
#include "filesystems/VolumeClassifier.h"

namespace {

std::vector<u8> sectorBuffer(const Ref<BlockDev>& volume) {
    // Holds both the whole device sector that read() fills and the struct copied out of it; with
    // smaller sectors the rest stays zero.
    return std::vector<u8>(std::max<size_t>(volume->sectorSize(), sizeof(PartitionBootSector)), 0);
}

// Applies the patch to the sector at lba; 0 written, 1 left alone, -1 failed.
[[nodiscard]] int patchCopy(const Ref<BlockDev>& volume, u64 lba, const BootSectorPatcher::Patch& patch) {
    std::vector<u8> sector = sectorBuffer(volume);
    if (volume->read(lba, 1, sector.data()) != 1) {
        Logger::line(kLogError, "Boot sector at sector ", lba, " of the volume could not be read");
        return -1;
    }
    PartitionBootSector boot;
    Mem::copy(&boot, sector.data(), sizeof boot);
    // A missing signature and a refusing callback both end here, before any write. patch() accepts
    // this 1 for the backup but not for sector 0.
    if (boot.signature != PartitionBootSector::kSignature || !patch(boot)) return 1;
    Mem::copy(sector.data(), &boot, sizeof boot);
    if (volume->write(lba, 1, sector.data()) != 1) {
        Logger::line(kLogError, "Boot sector at sector ", lba, " of the volume could not be written");
        return -1;
    }
    return 0;
}

// Whether lba (0: none) holds a boot sector with the signature.
[[nodiscard]] bool holdsBootSector(const Ref<BlockDev>& volume, u64 lba) {
    if (lba == 0) return false;
    std::vector<u8> sector = sectorBuffer(volume);
    if (volume->read(lba, 1, sector.data()) != 1) return false;
    PartitionBootSector boot;
    Mem::copy(&boot, sector.data(), sizeof boot);
    return boot.signature == PartitionBootSector::kSignature;
}

}  // namespace

s32 BootSectorPatcher::volumeType(const Ref<BlockDev>& volume) { return volume ? classifyVolume(volume) : kFsNone; }

u64 BootSectorPatcher::backupSector(const Ref<BlockDev>& volume, const u8* bootSector) {
    BootAreaInfo info;
    if (checkFatBootArea(bootSector, sizeof(PartitionBootSector), &info)) {
        if (info.type != kFsFat32) return 0;
        FatBootSector fat;
        Mem::copy(&fat, bootSector, sizeof fat);
        // The backup lies in the reserved area; any other place is not a backup.
        const u64 b = fat.fat32.backupBootSector;
        // With 32 reserved sectors a backup at 6 is accepted, while one at 32 or beyond gives 0.
        return b != 0 && b < fat.bpb.reservedSectors && b < volume->sectorCount() ? b : 0;
    }
    if (checkNtfsBootArea(bootSector, sizeof(PartitionBootSector), &info)) {
        NtfsBootSector ntfs;
        Mem::copy(&ntfs, bootSector, sizeof ntfs);
        // The copy lies at the volume's total count of its own sectors, which may be
        // larger than the device's.
        const u32 deviceBytes = volume->sectorSize();
        if (deviceBytes == 0 || ntfs.bytesPerSector % deviceBytes != 0) return 0;
        const u64 scale = ntfs.bytesPerSector / deviceBytes;
        // Dividing the device's count instead of multiplying the volume's total keeps the product
        // below from overflowing.
        if (ntfs.totalSectors == 0 || ntfs.totalSectors > volume->sectorCount() / scale) return 0;
        const u64 b = ntfs.totalSectors * scale;
        // 1000 sectors of 4096 bytes on a device of 512-byte sectors give scale 8 and sector 8000.
        // If the device has exactly 8000 sectors, the check above passes but the copy would lie
        // just past the end, so the answer is 0.
        return b < volume->sectorCount() ? b : 0;
    }
    return 0;
}

bool BootSectorPatcher::patch(const Ref<BlockDev>& volume, const Patch& patch) {
    if (!volume || volume->sectorSize() == 0) return false;
    std::vector<u8> first = sectorBuffer(volume);
    if (volume->read(0, 1, first.data()) != 1) {
        Logger::line(kLogError, "Boot sector of the volume could not be read; left unchanged");
        return false;
    }
    // Located before anything is written, so a callback that alters boot-sector fields cannot
    // shift the place of the backup.
    const u64 backup = backupSector(volume, first.data());
    // NTFS checks that both copies agree: without its copy neither is changed.
    if (checkNtfsBootArea(first.data(), u32(first.size()), nullptr) && !holdsBootSector(volume, backup)) {
        Logger::line(kLogError, "NTFS volume without its alternate boot sector; boot sector left unchanged");
        return false;
    }
    // Sector 0 has to be really written: a refusal (1) stops here just as an error does, and the
    // backup is not touched.
    if (patchCopy(volume, 0, patch) != 0) return false;
    if (backup != 0 && patchCopy(volume, backup, patch) < 0) return false;
    return true;
}
