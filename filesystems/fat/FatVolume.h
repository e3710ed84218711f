#pragma once
// Read/write driver of a FAT12, FAT16 or FAT32 volume on a block device: the engine's
// file-system questions and used-extent iteration, the FAT table behind per-copy
// caches, cluster chains, and file and directory access for image files.
//
// Every FAT access, chain walk, allocation and data transfer of one volume runs under
// the volume's monitor, so several threads may write different files of one volume.
// Nothing is written to the device before the first change: a volume that is only read
// (probed, listed, iterated) leaves its device untouched.
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "filesystems/ExtentList.h"
#include "filesystems/FileSystem.h"
#include "filesystems/fat/FatCache.h"
#include "filesystems/fat/FatDataBuffer.h"
#include "filesystems/fat/FatGeometry.h"
#include "runtime/core/Thread.h"

class FATDirBase;
class FatFile;

class SIEVRA_API FatVolume : public virtual AreaSource, public virtual FileSystem {
public:
    // Kinds of special FAT entry values.
    enum class Special : u32 { Free = 0, EndOfChain = 1, Bad = 2, EndMark = 3 };
    // Flags of openFile and openDirectory.
    static constexpr u32 kOpenRead = 0x1;
    static constexpr u32 kOpenWrite = 0x2;
    static constexpr u32 kOpenCreate = 0x8;
    // Deepest path (directory levels) that openFile and openDirectory follow; callers
    // that walk directory trees use the same bound.
    static constexpr u32 kMaxPathDepth = 64;
    static constexpr u32 kDefaultMaxGap = 32;

    // The volume on the device as its FileSystem, or null when the device holds none.
    [[nodiscard]] static Ref<FileSystem> open(Ref<BlockDev> device);
    // The same, typed.
    [[nodiscard]] static Ref<FatVolume> openVolume(Ref<BlockDev> device);
    // Type 0/1/2 of the volume on the device, or -1.
    static s32 readBootBlock(Ref<BlockDev> device);
    // The boot-area check over a copy of a volume's first bytes.
    [[nodiscard]] static bool checkBootSector(const u8* buffer, u32 length, BootAreaInfo* out);
    // Writes an empty FAT32 file system on the device (at most maxSectors sectors).
    [[nodiscard]] static bool format(Ref<BlockDev> device, Ref<String> label, bool fat32, u32 maxSectors);

    ~FatVolume() override;

    // FileSystem
    [[nodiscard]] bool clearBadBlocks() override;
    [[nodiscard]] u64 totalSectors() override { return geo_.totalSectors; }
    [[nodiscard]] u64 freeSectors() override;
    [[nodiscard]] u32 volumeIdSize() override { return 4; }
    [[nodiscard]] bool getVolumeId(void* buffer, u32 size) override;
    [[nodiscard]] bool setVolumeId(const void* buffer, u32 size) override;
    [[nodiscard]] bool getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) override;
    [[nodiscard]] bool resize(u64 newSectors, u32* progressDone, u32* progressTotal) override;
    s32 getType() override { return s32(geo_.type); }
    [[nodiscard]] Ref<String> getLabel() override;

    // AreaSource
    [[nodiscard]] bool nextUsedExtent(SectorExtent* out) override;
    void rewind(bool usedOnly) override;
    [[nodiscard]] u32 getMaxGap() override { return maxGap_; }
    void setMaxGap(u32 units) override { maxGap_ = units; }
    [[nodiscard]] u64 shiftForSize(u64 newSectors) override;

    // Files and directories. Paths are relative to the root, elements separated by "/".
    [[nodiscard]] Ref<FatFile> openFile(Ref<String> path, u32 flags);
    [[nodiscard]] Ref<FATDirBase> openDirectory(Ref<String> path, u32 flags);
    // Writes back the data window and every FAT copy.
    [[nodiscard]] bool flush();
    // After an in-place growth within the volume's type (FatResize): the volume answers
    // with the grown total, FAT size, data area, cluster count and free space.
    void adoptGrowth(u32 totalSectors, u32 fatSize, u32 firstDataSector, u32 clusterCount, u64 freeClusters);
    [[nodiscard]] virtual bool isDirty() = 0;

    // The FAT table.
    [[nodiscard]] virtual u32 specialValue(Special kind) const = 0;
    [[nodiscard]] bool isEndOfChain(u32 value) const { return value >= specialValue(Special::EndOfChain); }
    // False (with a log line) when the FAT window cannot be read or the cluster lies
    // outside the table.
    [[nodiscard]] bool readEntry(u32 cluster, u32* value);
    // False and nothing changed for a value or cluster out of range.
    [[nodiscard]] bool writeEntry(u32 cluster, u32 value);
    [[nodiscard]] u32 serialOffset() const { return FatBootCheck::serialOffset(geo_.type); }
    [[nodiscard]] virtual u32 minClusterCount() const = 0;
    [[nodiscard]] bool setBootGeometry(u16 sectorsPerTrack, u16 heads, u32 hiddenSectors);

    // Cluster chains.
    ExtentList readChain(u32 firstCluster);
    // Adds count clusters behind lastCluster (0: a new chain); empty when the volume
    // cannot give them all (nothing stays allocated then).
    ExtentList allocateClusters(u32 count, u32 lastCluster, u32 startHint);
    // Frees the runs' clusters; newLastCluster (>= 2) becomes the chain's end.
    void freeClusters(const ExtentList& runs, u32 newLastCluster);
    // Transfers inside the clusters consecutive clusters from cluster on (the count is cut
    // at their end), so that a file's contiguous run moves in one piece. tailFree: the
    // bytes behind the write up to its sector's end hold nothing (past the file's end).
    [[nodiscard]] u32 readClusterBytes(u32 cluster, u32 offset, void* buffer, u32 count, u32 clusters = 1);
    [[nodiscard]] u32 writeClusterBytes(u32 cluster, u32 offset, const void* buffer, u32 count, u32 clusters = 1,
                                        bool tailFree = false);
    // Byte transfers through the data window (the fixed root area uses them).
    [[nodiscard]] bool readBytes(u64 byteOffset, void* buffer, u32 count);
    [[nodiscard]] bool writeBytes(u64 byteOffset, const void* buffer, u32 count);

    [[nodiscard]] u64 clusterToSector(u32 cluster) const noexcept { return geo_.clusterToSector(cluster); }
    const FatGeometry& geometry() const noexcept { return geo_; }
    Mon& monitor() noexcept { return *mon_; }
    const Ref<BlockDev>& device() const noexcept { return device_; }
    [[nodiscard]] Ref<FATDirBase> rootDirectory();

    // Open-node table: the live object for an entry, keyed by its parent and index.
    [[nodiscard]] Ref<FatFile> findNode(u64 key);
    void addNode(u64 key, const Ref<FatFile>& node);

protected:
    FatVolume(Ref<BlockDev> device, const FatGeometry& geo);
    // Builds the root directory and reads what the type keeps beside the FAT.
    [[nodiscard]] virtual bool init();
    [[nodiscard]] virtual bool readRawEntry(u32 cluster, u32* value) = 0;
    [[nodiscard]] virtual bool writeRawEntry(u32 cluster, u32 value) = 0;
    // Before the first write to the device (FAT32: mark FSInfo counters unknown).
    virtual void beforeFirstWrite() {}
    // Where a new chain's search starts, and what an allocation leaves behind.
    [[nodiscard]] virtual u32 allocationStart() { return 2; }
    virtual void allocationDone(u32 nextCluster) { (void)nextCluster; }
    [[nodiscard]] bool wroteAnything() const noexcept { return wrote_; }
    void noteWrite();
    // Byte offset and value of a FAT entry inside copy 0, through the caches.
    [[nodiscard]] u8* fatByte(u32 copy, u64 byteOffset);
    void markFatDirty(u32 copy) { caches_[copy]->markDirty(); }
    [[nodiscard]] u32 fatCopies() const noexcept { return u32(caches_.size()); }
    // Changes the boot sector (and its backup) through fn; false when a transfer fails.
    [[nodiscard]] bool patchBootSector(const std::function<void(u8*)>& fn);

    Ref<BlockDev> device_;
    FatGeometry geo_;
    Ref<Mon> mon_;
    std::vector<std::unique_ptr<FatCache>> caches_;
    std::unique_ptr<FatDataBuffer> data_;
    Ref<FATDirBase> root_;
    u64 freeCache_ = ~u64(0);
    u32 highestUsed_ = ~u32(0);

private:
    [[nodiscard]] static Ref<FatVolume> build(const Ref<BlockDev>& device);
    [[nodiscard]] u32 findFree(u32 from);
    // The volume byte offset of offset inside the run; cuts count at the run's end (0 for
    // a run outside the data area or an offset past it).
    [[nodiscard]] u64 runBytes(u32 cluster, u32 clusters, u32 offset, u32& count) const noexcept;
    void forgetHighest() { highestUsed_ = ~u32(0); }
    [[nodiscard]] u32 highestUsedCluster();
    void adjustFree(s64 clusters);
    [[nodiscard]] bool entryUsedForCopy(u32 cluster);
    // Whether cluster belongs to the FAT32 root directory's chain as the iteration found
    // it at rewind: such clusters are copied whatever their own entries say.
    [[nodiscard]] bool inRootChain(u32 cluster) const;

    bool wrote_ = false;
    // Used-extent iteration.
    u32 phase_ = 0;
    u32 cursor_ = 2;
    u32 maxGap_ = kDefaultMaxGap;
    bool usedOnly_ = true;
    u64 lastReported_ = ~u64(0);
    ExtentList rootChain_;
    std::unordered_map<u64, WeakRef<FatFile>> nodes_;
};

class SIEVRA_API Fat12Volume : public FatVolume {
public:
    Fat12Volume(Ref<BlockDev> device, const FatGeometry& geo) : FatVolume(std::move(device), geo) {}
    [[nodiscard]] bool isDirty() override { return false; }
    [[nodiscard]] u32 specialValue(Special kind) const override;
    [[nodiscard]] u32 minClusterCount() const override { return 2; }

protected:
    [[nodiscard]] bool readRawEntry(u32 cluster, u32* value) override;
    [[nodiscard]] bool writeRawEntry(u32 cluster, u32 value) override;
};

class SIEVRA_API Fat16Volume : public FatVolume {
public:
    Fat16Volume(Ref<BlockDev> device, const FatGeometry& geo) : FatVolume(std::move(device), geo) {}
    [[nodiscard]] bool isDirty() override;
    [[nodiscard]] u32 specialValue(Special kind) const override;
    [[nodiscard]] u32 minClusterCount() const override { return 4086; }

protected:
    [[nodiscard]] bool readRawEntry(u32 cluster, u32* value) override;
    [[nodiscard]] bool writeRawEntry(u32 cluster, u32 value) override;
};

class SIEVRA_API Fat32Volume : public FatVolume {
public:
    Fat32Volume(Ref<BlockDev> device, const FatGeometry& geo) : FatVolume(std::move(device), geo) {}
    ~Fat32Volume() override;
    [[nodiscard]] bool isDirty() override;
    [[nodiscard]] u32 specialValue(Special kind) const override;
    [[nodiscard]] u32 minClusterCount() const override { return 65526; }

protected:
    [[nodiscard]] bool init() override;
    [[nodiscard]] bool readRawEntry(u32 cluster, u32* value) override;
    [[nodiscard]] bool writeRawEntry(u32 cluster, u32 value) override;
    void beforeFirstWrite() override;
    [[nodiscard]] u32 allocationStart() override;
    void allocationDone(u32 nextCluster) override { nextFree_ = nextCluster; }

private:
    [[nodiscard]] bool writeFsInfo(u32 freeClusters, u32 nextFree);

    bool fsInfoValid_ = false;
    u32 nextFree_ = ~u32(0);
};
