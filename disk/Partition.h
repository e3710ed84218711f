#pragma once
// One entry of a disk's partition table (or one pseudo entry for free space or a
// whole disk) presented as a block device: sector 0 is the partition's first sector,
// and nothing outside the partition can be read or written through it.
#include "disk/Disk.h"
#include "disk/DiskBuild.h"
#include "runtime/blockdev/BlockDev.h"
#include "runtime/blockdev/IdentityForwarder.h"
#include "runtime/core/Object.h"
#include "runtime/partman/PartitionTableLayout.h"

DISK_NS_BEGIN

class Partition : public IdentityForwarder<BlockDev, WeakRef<Disk>> {
public:
    // Volume status values.
    static constexpr u32 kStatusUsable = 0;
    static constexpr u32 kStatusNotSupported = 3;

    // A partition for a table entry whose start is already absolute; null when the
    // entry is rejected (it starts past the disk's end or overlaps a listed partition).
    [[nodiscard]] static Ref<Partition> create(const Ref<Disk>& disk, u32 number, const PartitionTableEntry* entry, u64 base, u64 tableLba,
                                 u32 slot);
    // As create, for an entry whose absolute start is given apart: a logical partition
    // of a disk over 2 TiB can start past 32 bits. The entry copy's start field then
    // holds kStartPast32Bits; start() holds the real start.
    static constexpr u32 kStartPast32Bits = 0xFFFFFFFFu;
    [[nodiscard]] static Ref<Partition> createAt(const Ref<Disk>& disk, u32 number, const PartitionTableEntry* entry, u64 start,
                                   u64 base, u64 tableLba, u32 slot);
#if !DISK_ENGINE_BUILD
    // A pseudo entry over [first, end) of type 0x30, 0x31 or 0x32.
    [[nodiscard]] static Ref<Partition> createPseudo(const Ref<Disk>& disk, u32 number, u64 first, u64 end, u8 type, bool unallocated);
    // The table name of type (0x30 and 0x31 as numbered texts), "unknown" when unlisted.
    [[nodiscard]] static Ref<String> typeName(u8 type);
#endif

    // Partition interface.
    virtual PartitionTableEntry entry();
    [[nodiscard]] virtual u64 base();
    [[nodiscard]] virtual u64 tableLba();
    [[nodiscard]] virtual u32 slot();
    [[nodiscard]] virtual bool overlaps(const Ref<Partition>& other);
    [[nodiscard]] virtual bool isExtended();
    [[nodiscard]] virtual bool isLogical();
    [[nodiscard]] virtual bool isPrimary();
    [[nodiscard]] virtual bool isPseudo();
    [[nodiscard]] virtual Ref<String> description();
    [[nodiscard]] virtual u32 number();
    // Stores the start in the boot sector's hidden-sectors field; the two numbers are
    // not used. False when the boot sector could not be read or written.
    [[nodiscard]] virtual bool writeHiddenSectors(u32, u32, bool patchBootCode);
    // As writeHiddenSectors, plus the FAT sector-count fields; only on FAT volumes.
    [[nodiscard]] virtual bool writeBootSectorGeometry(u32, u32, bool patchBootCode);
    // Recomputes the entry's CHS bytes for a geometry (cylinders is not used).
    virtual void setEntryChs(u32 cylinders, u32 heads, u32 sectorsPerTrack, u32 offset);
    [[nodiscard]] virtual u32 busType();
    virtual void markPseudo();
    virtual void markChsMismatch();
    [[nodiscard]] virtual Ref<String> deviceName();
    [[nodiscard]] virtual bool isUnallocated();
#if !DISK_ENGINE_BUILD
    [[nodiscard]] virtual Ref<String> label();
    [[nodiscard]] virtual Ref<String> fileSystemName();
    [[nodiscard]] virtual u32 writeStatus();
    [[nodiscard]] virtual u32 readStatus();
    [[nodiscard]] virtual u64 freeBytes();
    [[nodiscard]] virtual bool isDirty();
#endif

    [[nodiscard]] bool chsMismatch() const noexcept { return chsMismatch_; }
    [[nodiscard]] u64 start() const noexcept { return start_; }
    // The entry ran past the disk's end (or into the partition after it) and was cut to
    // what can really be reached; declaredSectors() is the count the table gives.
    [[nodiscard]] bool isCut() const noexcept { return cut_; }
    [[nodiscard]] u64 declaredSectors() const noexcept { return declaredSize_; }
    [[nodiscard]] Ref<Disk> disk() const { return inner_.lock(); }

    // Block device of the partition.
    [[nodiscard]] u32 sectorSize() override;
    [[nodiscard]] u64 sectorCount() override { return size_; }
    [[nodiscard]] u32 readToBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 read(u64 lba, u32 count, void* dst) override;
    void readAhead(u64 lba, u32 count) override;
    [[nodiscard]] u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override;
    [[nodiscard]] u32 write(u64 lba, u32 count, const void* src) override;
    [[nodiscard]] bool setBuffer(Ref<PMem> buffer) override;
    // The identity answers are the disk's, but for the model: the description.
    [[nodiscard]] Ref<String> model() override { return description(); }
    [[nodiscard]] u32 auxFlag() override { return 0; }

private:
    friend struct ::Creation;
    Partition(const Ref<Disk>& disk, u32 number, const PartitionTableEntry& entry, u64 start, u64 size, u64 base,
              u64 tableLba, u32 slot, bool unallocated);
    // Entry checks of create (CHS markers, disk end, overlaps).
    [[nodiscard]] bool acceptOn(const Ref<Disk>& disk);
    // Whether other may stay beside this one; a cut entry that reaches into it is cut
    // again at its start, since the entry inside the disk is the one to trust.
    [[nodiscard]] bool makeRoomBeside(const Ref<Partition>& other);
    void cutTo(u64 sectors);
    void checkChs(const Ref<Disk>& disk);
    // Sectors of [lba, lba+count) inside the partition; 0 when lba is outside.
    [[nodiscard]] u32 bounded(u64 lba, u32 count) const noexcept { return BlockDev::clip(lba, count, size_); }
    // Reads the boot sector, lets patch change it and writes it back.
    template <class Patch>
    [[nodiscard]] bool patchBootSector(Patch patch);
#if !DISK_ENGINE_BUILD
    void takeVolumeFacts();
#endif

    PartitionTableEntry entry_;
    bool chsMismatch_ = false;
    u64 size_;
    u32 number_;
    u64 start_;
    bool pseudo_ = false;
    bool cut_ = false;
    u64 declaredSize_;
    u64 base_;
    u64 tableLba_;
    u32 slot_;
    bool unallocated_;
#if !DISK_ENGINE_BUILD
    Ref<String> label_;
    Ref<String> fileSystemName_;
    u32 writeStatus_ = kStatusNotSupported;
    u32 readStatus_ = kStatusNotSupported;
    u64 freeBytes_ = 0;
    bool dirty_ = false;
#endif
};

DISK_NS_END
