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
#include "runtime/blockdev/BlockDev.h"
#include "runtime/blockdev/IdentityForwarder.h"
#include "runtime/core/Containers.h"
#include "runtime/core/Mem.h"
#include "runtime/core/String.h"
#include "runtime/partman/PartitionTableLayout.h"

DISK_NS_BEGIN

class Partition;
using PartitionList = TList<Ref<Partition>>;

class Disk : public IdentityForwarder<BlockDev> {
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
    [[nodiscard]] static Ref<Disk> createByName(const Ref<String>& name);
    // Wraps an open device; the same null rules.
    [[nodiscard]] static Ref<Disk> create(Ref<BlockDev> device, Ref<String> name);
    // The disk over a medium's device. A medium that is a partition window holds a
    // volume, not a partition table: its disk gets no partitions.
    [[nodiscard]] static Ref<Disk> createForMedium(const Ref<Medium>& medium);
    ~Disk() override;

    // Drive interface.
    [[nodiscard]] virtual Ref<Partition> partition(u32 index);
    [[nodiscard]] virtual u32 partitionCount();
    virtual DiskGeometry geometry();
    [[nodiscard]] virtual Ref<BlockDev> blockDev();
    // Rewrites the CHS fields of the MBR's entries for a new geometry (the cylinder
    // count is not used); false when a table sector could not be read or written.
    [[nodiscard]] virtual bool writePartitionEntries(u32 cylinders, u32 heads, u32 sectorsPerTrack);
    // Grows the last partition (and the extended partitions around it) to end before
    // newEnd, or with addEntries adds an entry after it.
    [[nodiscard]] virtual bool extendLastPartition(bool addEntries, u64 newEnd);
    // Kept for the interface's shape; reads nothing.
    virtual void readPartitionEntries() {}
    [[nodiscard]] virtual u32 busType();
    virtual void detectBusType();
    [[nodiscard]] virtual Ref<String> deviceName();
    // Moves the end of partition index to newEnd (exclusive); false when nothing was
    // written.
    [[nodiscard]] virtual bool setPartitionEnd(u32 index, u64 newEnd);
    // Adds an entry after the last partition (kAdd*); false when nothing was written.
    [[nodiscard]] virtual bool addPartitionEntry(u32 kind);
    virtual void scanPartitions(bool includeLinks);

    // Block device of the whole drive.
    [[nodiscard]] u32 sectorSize() override { return blockSize_; }
    [[nodiscard]] u64 sectorCount() override { return size_; }
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    void readAhead(u64 lba, u32 count) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] bool setBuffer(Ref<PMem> buffer) override;
    // Hosted, the controller, model and revision are the host's; the other identity
    // answers are always the wrapped device's.
    [[nodiscard]] Ref<String> controllerText() override;
    [[nodiscard]] Ref<String> model() override;
    [[nodiscard]] Ref<String> revision() override;
    [[nodiscard]] u32 auxFlag() override { return 0; }

    // CHS arithmetic with this disk's geometry.
    [[nodiscard]] u32 lbaToCylinder(u64 lba) const noexcept { return geometry_.lbaToCylinder(lba); }
    [[nodiscard]] u32 lbaToHead(u64 lba) const noexcept { return geometry_.lbaToHead(lba); }
    [[nodiscard]] u32 lbaToSector(u64 lba) const noexcept { return geometry_.lbaToSector(lba); }

    void setBusType(u32 type) noexcept { busType_ = type; }
    void setDynamic(bool dynamic) noexcept { dynamic_ = dynamic; }
    [[nodiscard]] bool isDynamic() const noexcept { return dynamic_; }
    [[nodiscard]] bool isWriteLocked();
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
    [[nodiscard]] u32 volumeDiskCount() const noexcept { return static_cast<u32>(volumeDisks_.size()); }
    s32 volumeDisk(u32 i) const noexcept { return i < volumeDisks_.size() ? volumeDisks_[i] : -1; }
    [[nodiscard]] u32 hostFreeMB() const noexcept { return hostFreeMB_; }
    [[nodiscard]] u32 hostSizeMB() const noexcept { return hostSizeMB_; }
    [[nodiscard]] u32 hostDriveType() const noexcept { return hostDriveType_; }
    [[nodiscard]] Ref<String> hostLabel() const { return hostLines_[7]; }
    [[nodiscard]] Ref<String> hostText() const { return hostLines_[6]; }
    // A host volume (drive letter) rather than a physical disk.
    [[nodiscard]] bool isLogical() const;
    [[nodiscard]] bool writeBackSavedMbr();
    [[nodiscard]] Ref<Disk> physicalDiskOfVolume();
    [[nodiscard]] bool isSystemVolume() const;
    [[nodiscard]] bool hasSystemVolume();
    [[nodiscard]] bool sameDisk(const Ref<Disk>& other) const;
    [[nodiscard]] Ref<String> displayName();
    [[nodiscard]] static Ref<String> hostDriveTypeText(u32 type, bool shortForm);
    [[nodiscard]] u32 hostPciSlot() const { return hostPciField(0); }
    [[nodiscard]] u32 hostPciBus() const { return hostPciField(1); }
    [[nodiscard]] u32 hostPciDevice() const { return hostPciField(2); }
    [[nodiscard]] u32 hostPciFunction() const { return hostPciField(3); }
    [[nodiscard]] u32 hostPciVendorId() const { return hostPciField(4); }
    [[nodiscard]] u32 hostPciDeviceId() const { return hostPciField(5); }
#endif

private:
    static constexpr u32 kHostSectorBytes = 512;
    static constexpr size_t kHostLines = 8;
    static constexpr size_t kPciFields = 6;

    friend struct ::Creation;
    Disk(Ref<BlockDev> device, Ref<String> name);
    // Second phase of creation, on a complete object under its own lock.
    void initialize(bool scan);
    void readGeometry();
    [[nodiscard]] bool hosted() const noexcept;
    // Reads or writes one table sector (at least 512 bytes) through the disk itself.
    [[nodiscard]] bool readTableSector(u64 lba, std::vector<u8>& sector);
    [[nodiscard]] bool writeTableSector(u64 lba, const std::vector<u8>& sector);
    [[nodiscard]] size_t tableBufferBytes() const noexcept;

    // Scan steps (PartitionScan.cpp).
    struct ScanState;
    void scanTable(ScanState& s, u64 table, size_t position, std::vector<u64>& next);
    void addFreeSpaceEntries();
    void insertPseudo(ScanState& s, u8 type, u64 first, u64 end, bool unallocated);
    // Update helpers (PartitionTableUpdate.cpp).
    [[nodiscard]] Ref<Partition> addReference(u32 kind);
    [[nodiscard]] bool tableInUse(u64 table);

#if !DISK_ENGINE_BUILD
    // Hosted behaviour (DiskHost.cpp).
    void readHostInfo();
    void detectHostBusType();
    [[nodiscard]] u32 hostPciField(size_t i) const;
    [[nodiscard]] u32 readHostSector0(u64 lba, u32 count, void* dst, u32 offset, bool toBuffer);
    [[nodiscard]] u32 writeHostSector0(u64 lba, u32 count, const void* src, u32 offset, bool fromBuffer);
#endif

    u64 size_ = 100;
    u32 blockSize_ = 512;
    Ref<PartitionList> partitions_;
    Ref<String> deviceName_;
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
