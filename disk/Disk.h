#pragma once
// The in-memory model of one whole drive: it wraps the drive's block device, presents
// the drive again as a block device, knows its size, geometry and bus type, and owns
// the list of its partitions.
//
// Built twice (see DiskBuild.h). The main program's build adds the hosted behaviour
// (host information, sector 0 kept in memory, drive-letter names), free-space and
// pseudo entries and volume information; the engine's build lists real partitions only.
#include <array>
#include <vector>

#include "disk/DiskBuild.h"
#include "disk/DiskGeometry.h"
#include "disk/Medium.h"
#include "disk/PartitionTableEntry.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/core/Containers.h"
#include "runtime/core/Mem.h"
#include "runtime/core/String.h"

DISK_NS_BEGIN

class Partition;
using PartitionList = TList<Ref<Partition>>;

class Disk : public virtual Object, public virtual BlockDev {
public:
    // Bus types (busType); 5 and 6 are only ever answered, never stored.
    static constexpr u32 kBusIde = 0;
    static constexpr u32 kBusScsi = 1;
    static constexpr u32 kBusUsb = 2;
    static constexpr u32 kBusFireWire = 3;
    static constexpr u32 kBusAhci = 4;
    static constexpr u32 kBusDynamic = 5;
    static constexpr u32 kBusHostVolume = 6;
    // Kinds of addPartitionEntry.
    static constexpr u32 kAddPlain = 0;
    static constexpr u32 kAddInNewExtendedRecord = 1;
    static constexpr u32 kAddExtended = 2;

    // Opens the published device of that name. Null when it cannot be opened or, not
    // hosted, reports 0 sectors.
    static Ref<Disk> createByName(const Ref<String>& name);
    // Wraps an open device; the same null rules.
    static Ref<Disk> create(Ref<BlockDev> device, Ref<String> name);
    // The disk over a medium's device. A medium that is a partition window holds a
    // volume, not a partition table: its disk gets no partitions.
    static Ref<Disk> createForMedium(const Ref<Medium>& medium);
    ~Disk() override;

    // Drive interface.
    virtual Ref<Partition> partition(u32 index);
    virtual u32 partitionCount();
    virtual DiskGeometry geometry();
    virtual Ref<BlockDev> blockDev();
    // Rewrites the CHS fields of the MBR's entries for a new geometry (the cylinder
    // count is not used); false when a table sector could not be read or written.
    virtual bool writePartitionEntries(u32 cylinders, u32 heads, u32 sectorsPerTrack);
    // Grows the last partition (and the extended partitions around it) to end before
    // newEnd, or with addEntries adds an entry after it.
    virtual bool extendLastPartition(bool addEntries, u64 newEnd);
    // Kept for the interface's shape; reads nothing.
    virtual void readPartitionEntries() {}
    virtual u32 busType();
    virtual void detectBusType();
    virtual Ref<String> deviceName();
    // Moves the end of partition index to newEnd (exclusive); false when nothing was
    // written.
    virtual bool setPartitionEnd(u32 index, u64 newEnd);
    // Adds an entry after the last partition (kAdd*); false when nothing was written.
    virtual bool addPartitionEntry(u32 kind);
    virtual void scanPartitions(bool includeLinks);

    // Block device of the whole drive.
    u32 sectorSize() override { return blockSize_; }
    u64 sectorCount() override { return size_; }
    u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    u32 read(u64 lba, u32 count, void* dst) override;
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    u32 write(u64 lba, u32 count, const void* src) override;
    bool setBuffer(Ref<PMem> buffer) override;
    Ref<String> controllerText() override;
    Ref<String> channelText() override;
    Ref<String> deviceText() override;
    Ref<String> unitText() override;
    Ref<String> model() override;
    Ref<String> serial() override;
    Ref<String> vendor() override;
    Ref<String> revision() override;
    u32 supportedOptions() override;
    u32 options() override;
    u32 setOptions(u32 requested) override;
    u32 cacheSize() override;
    u32 auxFlag() override { return 0; }

    // CHS arithmetic with this disk's geometry.
    u32 lbaToCylinder(u64 lba) const noexcept { return geometry_.lbaToCylinder(lba); }
    u32 lbaToHead(u64 lba) const noexcept { return geometry_.lbaToHead(lba); }
    u32 lbaToSector(u64 lba) const noexcept { return geometry_.lbaToSector(lba); }

    void setBusType(u32 type) noexcept { busType_ = type; }
    void setDynamic(bool dynamic) noexcept { dynamic_ = dynamic; }
    bool isDynamic() const noexcept { return dynamic_; }
    bool isWriteLocked();
    void lockWrite();
    void unlockWrite();
    void updateHostDisk();
    void dismountHostVolume();

#if DISK_ENGINE_BUILD
    // Index of the last partition that holds a volume (not extended, not unallocated);
    // -1 when there is none.
    s32 lastVolumeIndex();
#else
    // Hosted on Windows: what the host tells about the drive (all empty, 0 or -1 when
    // not hosted).
    s32 number() const noexcept { return number_; }
    u32 volumeDiskCount() const noexcept { return static_cast<u32>(volumeDisks_.size()); }
    s32 volumeDisk(u32 i) const noexcept { return i < volumeDisks_.size() ? volumeDisks_[i] : -1; }
    u32 hostFreeMB() const noexcept { return hostFreeMB_; }
    u32 hostSizeMB() const noexcept { return hostSizeMB_; }
    u32 hostDriveType() const noexcept { return hostDriveType_; }
    Ref<String> hostLabel() const { return hostLines_[7]; }
    Ref<String> hostText() const { return hostLines_[6]; }
    // A host volume (drive letter) rather than a physical disk.
    bool isLogical() const;
    bool writeBackSavedMbr();
    Ref<Disk> physicalDiskOfVolume();
    bool isSystemVolume() const;
    bool hasSystemVolume();
    bool sameDisk(const Ref<Disk>& other) const;
    Ref<String> displayName();
    static Ref<String> hostDriveTypeText(u32 type, bool shortForm);
    u32 hostPciSlot() const { return hostPciField(0); }
    u32 hostPciBus() const { return hostPciField(1); }
    u32 hostPciDevice() const { return hostPciField(2); }
    u32 hostPciFunction() const { return hostPciField(3); }
    u32 hostPciVendorId() const { return hostPciField(4); }
    u32 hostPciDeviceId() const { return hostPciField(5); }
#endif

private:
    static constexpr u32 kHostSectorBytes = 512;
    static constexpr size_t kHostLines = 8;
    static constexpr size_t kPciFields = 6;

    Disk(Ref<BlockDev> device, Ref<String> name);
    // Second phase of creation, on a complete object under its own lock.
    void initialize(bool scan);
    void readGeometry();
    bool hosted() const noexcept;
    // Reads or writes one table sector (at least 512 bytes) through the disk itself.
    bool readTableSector(u64 lba, std::vector<u8>& sector);
    bool writeTableSector(u64 lba, const std::vector<u8>& sector);
    size_t tableBufferBytes() const noexcept;

    // Scan steps (PartitionScan.cpp).
    struct ScanState;
    void scanTable(ScanState& s, u64 table, size_t position, std::vector<u64>& next);
    void addFreeSpaceEntries();
    void insertPseudo(ScanState& s, u8 type, u64 first, u64 end, bool unallocated);
    // Update helpers (PartitionTableUpdate.cpp).
    Ref<Partition> addReference(u32 kind);
    bool tableInUse(u64 table);

#if !DISK_ENGINE_BUILD
    // Hosted behaviour (DiskHost.cpp).
    void readHostInfo();
    void detectHostBusType();
    u32 hostPciField(size_t i) const;
    u32 readHostSector0(u64 lba, u32 count, void* dst, u32 offset, bool toBuffer);
    u32 writeHostSector0(u64 lba, u32 count, const void* src, u32 offset, bool fromBuffer);
#endif

    u64 size_ = 100;
    u32 blockSize_ = 512;
    Ref<PartitionList> partitions_;
    Ref<String> deviceName_;
    Ref<BlockDev> device_;
    DiskGeometry geometry_;
    u32 busType_ = kBusIde;
    bool dynamic_ = false;
    bool hosted_ = false;
#if !DISK_ENGINE_BUILD
    std::array<u8, kHostSectorBytes> savedSector0_{};
    bool sector0Saved_ = false;
    Ref<PMem> transferBuffer_;
    std::array<Ref<String>, kHostLines> hostLines_;
    Ref<String> hostController_;
    std::array<Ref<String>, kPciFields> hostPciFields_;
    u32 hostFreeMB_ = 0;
    u32 hostSizeMB_ = 0;
    u32 hostDriveType_ = 0;
    s32 number_ = -1;
    std::vector<s32> volumeDisks_;
#endif
};

DISK_NS_END
