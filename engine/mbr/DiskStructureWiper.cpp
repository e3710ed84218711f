/*
 * Overwrites with zeros the sectors by which volumes and partition tables are recognised.
 * wipeMedium() walks the partitions, wipeVolume() picks the sectors by file system and zero() does
 * the writing. Volumes come before the table. A failed write does not end the run: it is
 * remembered in the result while the remaining areas are still tried.
 */
#include "engine/mbr/DiskStructureWiper.h"

#include <algorithm>
#include <vector>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/base/Logger.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/copy/MultiSievraTask.h"
#include "filesystems/BootAreaLayouts.h"
#include "filesystems/FileSystem.h"
#include "filesystems/VolumeClassifier.h"

namespace {
constexpr u64 kZeroChunkSectors = 256;
constexpr u64 kRawWipeSectors = 256;
// A GPT: the protective MBR, the header and 32 sectors of entries, mirrored at the end.
constexpr u8 kGptProtective = 0xEE;
constexpr u64 kGptAreaSectors = 34;
constexpr u64 kUsualFat32Backup = 6;

std::vector<u8> readSector(const Ref<BlockDev>& device, u64 lba) {
    std::vector<u8> s(std::max<size_t>(device->sectorSize(), 512), 0);
    // An empty vector signals a failed read. wipeVolume() then cannot locate the backup and zeroes
    // sector 0 alone.
    if (device->read(lba, 1, s.data()) != 1) s.clear();
    return s;
}
}  // namespace

bool DiskStructureWiper::zero(const Ref<BlockDev>& device, u64 first, u64 count) {
    const u64 total = device->sectorCount();
    // A range that starts past the end counts as success, since nothing is there to wipe. The test
    // also keeps total - first from wrapping below.
    if (first >= total) return true;
    count = std::min(count, total - first);
    // One buffer of at most 256 sectors serves all writes: 600 sectors go out as 256, 256 and 88.
    std::vector<u8> zeros(size_t(std::min(count, kZeroChunkSectors)) * device->sectorSize(), 0);
    bool ok = true;
    for (u64 done = 0; done < count;) {
        const u32 n = u32(std::min(count - done, kZeroChunkSectors));
        if (device->write(first + done, n, zeros.data()) != n) {
            Logger::line(kLogError, "Sectors from ", first + done, " could not be wiped");
            ok = false;
        }
        // Advances after a failed write too, so one bad stretch neither stops the wipe nor loops
        // forever.
        done += n;
    }
    return ok;
}

bool DiskStructureWiper::wipeVolume(const Ref<BlockDev>& volume) {
    if (!volume || volume->sectorSize() == 0) return false;
    switch (classifyVolume(volume)) {
    case kFsFat12:
    case kFsFat16: return zero(volume, 0, 1);
    case kFsFat32: {
        // Has to be read before sector 0 is zeroed, because the place of the backup is known only
        // from its fields.
        const std::vector<u8> boot = readSector(volume, 0);
        bool ok = true;
        if (!boot.empty()) {
            FatBootSector fat;
            Mem::copy(&fat, boot.data(), sizeof fat);
            const u64 backup = fat.fat32.backupBootSector;
            if (backup < volume->sectorCount()) ok = zero(volume, backup, 1);
            // Sector 6 is wiped as well when the boot sector names another place. zero() stands
            // left of the && so that an earlier failure does not skip it.
            if (backup != kUsualFat32Backup) ok = zero(volume, kUsualFat32Backup, 1) && ok;
        }
        return zero(volume, 0, 1) && ok;
    }
    case kFsNtfs: {
        const std::vector<u8> boot = readSector(volume, 0);
        bool ok = zero(volume, 0, 1);
        if (!boot.empty()) {
            NtfsBootSector ntfs;
            Mem::copy(&ntfs, boot.data(), sizeof ntfs);
            Logger::line(kLogInfo, "(uword)fs->getTotalBlocks()", ": ", ntfs.totalSectors);
            if (ntfs.totalSectors < volume->sectorCount()) ok = zero(volume, ntfs.totalSectors, 1) && ok;
        }
        return ok;
    }
    // Whatever is not FAT or NTFS, ext volumes included, loses its first 256 sectors, or the whole
    // volume if it is shorter.
    default: return zero(volume, 0, kRawWipeSectors);
    }
}

bool DiskStructureWiper::wipeMedium(const Ref<Medium>& medium) {
    if (!medium || !medium->device) return false;
    if (!medium->isWholeDevice()) {
        // A partition's boot sector is no partition table: only its volume is wiped.
        return wipeVolume(MultiSievraTask::openMedium(medium, true));
    }
    const Ref<BlockDev> device = WindowBlockDev::create(medium->device, true, 0, WindowBlockDev::kAll);
    const Ref<Disk> disk = Disk::create(device, String::create());
    // Without a table or partitions the disk is treated as a single volume that starts at sector
    // 0.
    if (!disk || disk->partitionCount() == 0) return wipeVolume(device);
    bool ok = true;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        // An extended partition is a container for logical ones and holds no file system of its
        // own.
        if (p && !p->isExtended())
            ok = wipeVolume(WindowBlockDev::create(device, true, p->start(), p->sectorCount())) && ok;
    }
    const Ref<Partition> first = disk->partition(0);
    if (first && first->entry().type == kGptProtective) {
        ok = zero(device, 0, kGptAreaSectors) && ok;
        const u64 total = device->sectorCount();
        // On 1000 sectors this clears 966 to 999. A device of 34 sectors or fewer starts at 0
        // instead, so the subtraction cannot wrap.
        return zero(device, total > kGptAreaSectors ? total - kGptAreaSectors : 0, kGptAreaSectors) && ok;
    }
    return zero(device, 0, 1) && ok;
}
