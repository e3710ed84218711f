#pragma once
// The copy engine's handler of NTFS volumes: recognises a volume from its boot sector,
// reports its size, free space, label and 8-byte serial, yields the sectors it really
// uses (allocated clusters that are not bad, short free gaps bridged), forgets bad
// clusters, and grows the file system after its partition was enlarged. It works on
// copies of MFT records and takes no locks: one thread at a time.
#include "filesystems/FileSystem.h"
#include "filesystems/ntfs/NTFSBitmapReader.h"
#include "filesystems/ntfs/NTFSMFTReader.h"

class SIEVRA_API NTFSFileSystem : public virtual AreaSource, public virtual FileSystem {
public:
    static constexpr u32 kDefaultMaxGap = 256;
    static constexpr u64 kMaxSectors = 0x8000000000ull;

    // The volume on the device, or null (with a log line) when it holds no NTFS volume
    // this handler accepts or the volume's metadata is damaged.
    [[nodiscard]] static Ref<FileSystem> create(Ref<BlockDev> device);
    // The same, typed.
    [[nodiscard]] static Ref<NTFSFileSystem> open(Ref<BlockDev> device);
    // The boot-area check over a copy of a volume's first bytes.
    [[nodiscard]] static bool checkBootSector(const u8* buffer, u32 length, BootAreaInfo* out);

    ~NTFSFileSystem() override = default;
    // Writes sectors per track and heads into the primary and the backup boot sector.
    [[nodiscard]] virtual bool setBootGeometry(u16 sectorsPerTrack, u16 heads);

    // FileSystem
    [[nodiscard]] bool clearBadBlocks() override;
    [[nodiscard]] u64 totalSectors() override { return (clusterCount() + 1) * boot_->sectorsPerCluster(); }
    [[nodiscard]] u64 freeSectors() override;
    [[nodiscard]] u32 volumeIdSize() override { return 8; }
    [[nodiscard]] bool getVolumeId(void* buffer, u32 size) override;
    [[nodiscard]] bool setVolumeId(const void* buffer, u32 size) override;
    [[nodiscard]] bool getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
    [[nodiscard]] bool resize(u64 newSectors, u32* progressDone, u32* progressTotal) override;
    s32 getType() override { return kFsNtfs; }
    [[nodiscard]] Ref<String> getLabel() override;

    // AreaSource
    [[nodiscard]] bool nextUsedExtent(SectorExtent* out) override;
    void rewind(bool usedOnly) override;
    [[nodiscard]] u32 getMaxGap() override { return maxGap_; }
    void setMaxGap(u32 units) override { maxGap_ = units; }
    [[nodiscard]] u64 shiftForSize(u64) override { return 0; }

    // Clusters from start on (wrapping, never a run across the wrap), marked used in the
    // bitmap; empty when they cannot all be found (nothing marked then).
    ClusterRunList allocateClusters(u64 start, u32 count, bool allowFragments);
    [[nodiscard]] bool isBadCluster(u64 cluster);
    [[nodiscard]] u64 clusterCount() const { return boot_->clusterCount(); }
    [[nodiscard]] u32 version() const noexcept { return version_; }
    // False when the bitmap marks a system file's cluster free: the used-extent iteration
    // then yields the whole volume, the free space reads 0, and nothing writes the bitmap.
    [[nodiscard]] bool bitmapTrusted() const noexcept { return bitmapTrusted_; }
    const Ref<NTFSBootInfo>& bootInfo() const noexcept { return boot_; }
    const Ref<NTFSMFTReader>& mftReader() const noexcept { return mft_; }

private:
    explicit NTFSFileSystem(Ref<NTFSBootInfo> boot);
    [[nodiscard]] bool complete() const;
    // Refuses (log line) a change of the bitmap when it is not trusted.
    [[nodiscard]] bool bitmapWritable(const char* what) const;
    void readVersion();
    [[nodiscard]] bool isFree(u64 cluster) { return !bitmapReader_->isSet(cluster); }
    // Writes fn's change into both boot sectors.
    template <class Fn>
    [[nodiscard]] bool patchBootSectors(Fn fn);
    [[nodiscard]] bool grow(u64 newSectors, u64 newClusters, u32* progressDone, u32* progressTotal);
    [[nodiscard]] bool shrinkByOne(u64 newSectors, u64 newClusters);
    [[nodiscard]] bool clearBadRun(const ntfs::ClusterRun& run);
    [[nodiscard]] bool writeBitmapRecord(const ClusterRunList& runs, u64 bitmapBytes);
    [[nodiscard]] bool writeBadRecord(const ClusterRunList& runs, u64 newClusters);
    [[nodiscard]] bool writeBootSectors(u64 newSectors);

    Ref<NTFSBootInfo> boot_;
    u64 cursor_ = 0;
    u32 maxGap_ = kDefaultMaxGap;
    bool usedOnly_ = true;
    bool lastSectorPending_ = false; // the partition's last sector follows the backup extent
    bool bitmapTrusted_ = true;
    u32 version_ = 0;
    u64 freeCache_ = ~u64(0);
    Ref<NTFSMFTReader> mft_;
    Ref<NTFSFileRecord> bitmapRecord_;
    Ref<NTFSAttribute> bitmapData_;
    Ref<NTFSFileRecord> badClusRecord_;
    Ref<NTFSAttribute> badData_;
    Ref<NTFSStream> bitmapStream_;
    Ref<NTFSBitmapReader> bitmapReader_;
};
