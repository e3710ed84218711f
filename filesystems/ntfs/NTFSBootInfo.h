#pragma once
// The NTFS analyzer's view of one volume: boot-sector geometry, the block device and a
// one-cluster cache through which every cluster transfer of the analyzer goes.
#include <vector>

#include "filesystems/BootAreaLayouts.h"
#include "runtime/blockdev/BlockDev.h"

class NTFSBootInfo : public virtual Object {
public:
    static constexpr u64 kNothing = ~u64(0);

    // Null (with a log line) when the boot sector describes a volume the analyzer cannot
    // work with on this device: sector size other than the device's, cluster size, record
    // size outside 256 bytes .. 64 KiB, a volume larger than the device, $MFT outside it.
    [[nodiscard]] static Ref<NTFSBootInfo> create(Ref<BlockDev> device, const NtfsBootSector& boot);

    const Ref<BlockDev>& device() const noexcept { return device_; }
    [[nodiscard]] u32 sectorsPerCluster() const noexcept { return sectorsPerCluster_; }
    [[nodiscard]] u32 bytesPerSector() const noexcept { return bytesPerSector_; }
    [[nodiscard]] u32 clusterBytes() const noexcept { return clusterBytes_; }
    [[nodiscard]] u32 recordSize() const noexcept { return recordSize_; }
    [[nodiscard]] u64 mftCluster() const noexcept { return mftCluster_; }
    [[nodiscard]] u64 totalSectors() const noexcept { return totalSectors_; }
    [[nodiscard]] u64 clusterCount() const noexcept { return totalSectors_ / sectorsPerCluster_; }

    [[nodiscard]] bool loadCluster(u64 lcn);
    // Bytes copied (min(length, cluster bytes - offset)); 0 when the cluster is unreadable
    // or outside the device.
    [[nodiscard]] u32 readCluster(void* out, u32 length, u64 lcn, u32 offset);
    // Bytes changed and written back; 0 when the cluster cannot be read or written.
    [[nodiscard]] u32 writeCluster(const void* in, u32 length, u64 lcn, u32 offset);
    // Writes totalSectors := clusters x sectorsPerCluster into the primary boot sector.
    [[nodiscard]] bool setTotalClusters(u64 clusters) { return setTotalSectors(clusters * sectorsPerCluster_); }
    // Writes the total-sectors field of the primary boot sector.
    [[nodiscard]] bool setTotalSectors(u64 sectors);
    // Changes one sector of the volume through fn (read, change, write); false when a
    // transfer fails. Keeps the cluster cache coherent.
    template <class Fn>
    [[nodiscard]] bool patchSector(u64 sector, Fn fn) {
        std::vector<u8> buf(bytesPerSector_);
        if (device_->read(sector, 1, buf.data()) != 1) return false;
        fn(buf.data());
        forget(sector);
        return device_->write(sector, 1, buf.data()) == 1;
    }
    // Sector of the backup boot sector: the sector behind the volume, else the device's last.
    [[nodiscard]] u64 backupBootSector() const;

private:
    NTFSBootInfo(Ref<BlockDev> device, const NtfsBootSector& boot, u32 recordSize);
    void forget(u64 sector);

    Ref<BlockDev> device_;
    u32 sectorsPerCluster_;
    u32 bytesPerSector_;
    u32 clusterBytes_;
    u32 recordSize_;
    u64 mftCluster_;
    u64 totalSectors_;
    std::vector<u8> clusterBuffer_;
    u64 cachedCluster_ = kNothing;
};
