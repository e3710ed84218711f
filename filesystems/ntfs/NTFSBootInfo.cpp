/*
 * Turns a boot sector into checked volume geometry and moves cluster data between callers and the
 * device. create() tests the fields before the constructor stores them, so later divisions by
 * sectors per cluster do not meet zero. Cluster reads and writes share the one-cluster buffer that
 * loadCluster() fills; a sector changed by another way must be dropped from it with forget().
 */
#include "filesystems/ntfs/NTFSBootInfo.h"

#include "engine/base/Logger.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

Ref<NTFSBootInfo> NTFSBootInfo::create(Ref<BlockDev> device, const NtfsBootSector& boot) {
    if (!device) return nullptr;
    if (boot.bytesPerSector != device->sectorSize()) {
        Logger::line(kLogError, "NTFS: bytes per sector ", u32(boot.bytesPerSector), " differ from the device's ",
                     device->sectorSize());
        return nullptr;
    }
    const u32 clusterBytes = u32(boot.bytesPerSector) * boot.sectorsPerCluster;
    if (boot.sectorsPerCluster == 0 || clusterBytes > 65536) {
        Logger::line(kLogError, "NTFS: unsupported cluster size ", clusterBytes);
        return nullptr;
    }
    const u32 recordSize = ntfs::recordSizeFromBoot(boot.clustersPerRecord, clusterBytes);
    if (recordSize == 0) {
        Logger::line(kLogError, "NTFS: unsupported MFT record size code ", s32(boot.clustersPerRecord));
        return nullptr;
    }
    // A remainder is dropped: 7999 sectors at 8 per cluster make 999 clusters.
    const u64 clusters = boot.totalSectors / boot.sectorsPerCluster;
    if (clusters == 0 || boot.totalSectors > device->sectorCount()) {
        Logger::line(kLogError, "NTFS: volume of ", boot.totalSectors, " sectors on a device of ",
                     device->sectorCount());
        return nullptr;
    }
    // The first record must fit as a whole, its size rounded up to clusters: 4096 bytes need 8
    // clusters of 512. The order matters, since the subtraction would wrap if the $MFT cluster
    // were not below the count.
    if (boot.mftCluster == 0 || boot.mftCluster >= clusters ||
        (u64(recordSize) + clusterBytes - 1) / clusterBytes > clusters - boot.mftCluster) {
        Logger::line(kLogError, "NTFS: $MFT cluster ", boot.mftCluster, " outside the volume");
        return nullptr;
    }
    return Ref<NTFSBootInfo>(new NTFSBootInfo(std::move(device), boot, recordSize));
}

NTFSBootInfo::NTFSBootInfo(Ref<BlockDev> device, const NtfsBootSector& boot, u32 recordSize)
    : device_(std::move(device)), sectorsPerCluster_(boot.sectorsPerCluster), bytesPerSector_(boot.bytesPerSector),
      clusterBytes_(u32(boot.bytesPerSector) * boot.sectorsPerCluster), recordSize_(recordSize),
      mftCluster_(boot.mftCluster), totalSectors_(boot.totalSectors), clusterBuffer_(clusterBytes_) {}

bool NTFSBootInfo::loadCluster(u64 lcn) {
    if (lcn == cachedCluster_) return true;
    // Cleared before the read, because a failed transfer may leave the buffer half overwritten;
    // the number is set again only once all sectors have arrived.
    cachedCluster_ = kNothing;
    // The cluster that holds the backup boot sector lies behind clusterCount; reads stop
    // at the device's end.
    if (lcn > device_->sectorCount() / sectorsPerCluster_) return false;
    if (device_->read(lcn * sectorsPerCluster_, sectorsPerCluster_, clusterBuffer_.data()) != sectorsPerCluster_)
        return false;
    cachedCluster_ = lcn;
    return true;
}

u32 NTFSBootInfo::readCluster(void* out, u32 length, u64 lcn, u32 offset) {
    if (offset >= clusterBytes_ || !loadCluster(lcn)) return 0;
    // A request stops at the cluster's end, and the caller has to go on with the next cluster:
    // offset 4000 of 4096 gives at most 96 bytes.
    const u32 n = length < clusterBytes_ - offset ? length : clusterBytes_ - offset;
    Mem::copy(out, clusterBuffer_.data() + offset, n);
    return n;
}

u32 NTFSBootInfo::writeCluster(const void* in, u32 length, u64 lcn, u32 offset) {
    if (offset >= clusterBytes_ || !loadCluster(lcn)) return 0;
    const u32 n = length < clusterBytes_ - offset ? length : clusterBytes_ - offset;
    Mem::copy(clusterBuffer_.data() + offset, in, n);
    if (device_->write(lcn * sectorsPerCluster_, sectorsPerCluster_, clusterBuffer_.data()) != sectorsPerCluster_) {
        cachedCluster_ = kNothing; // the device may hold either contents now
        return 0;
    }
    return n;
}

bool NTFSBootInfo::setTotalSectors(u64 sectors) {
    const bool ok = patchSector(0, [&](u8* s) { storeField(s, &NtfsBootSector::totalSectors, sectors); });
    // Changes only after the write succeeded; clusterCount() and backupBootSector() then answer
    // for the new size.
    if (ok) totalSectors_ = sectors;
    return ok;
}

u64 NTFSBootInfo::backupBootSector() const {
    const u64 deviceSectors = device_->sectorCount();
    // A volume of 7999 sectors gives sector 7999, which on a device of 8000 is also the last. A
    // volume that fills the device has no sector behind it, hence the fallback.
    return totalSectors_ < deviceSectors ? totalSectors_ : deviceSectors - 1;
}

void NTFSBootInfo::forget(u64 sector) {
    if (cachedCluster_ != kNothing && sector / sectorsPerCluster_ == cachedCluster_) cachedCluster_ = kNothing;
}
