#pragma once
// The platform's partition manager: lays out a new MBR partition table on a device.
//
// Partitions are appended in order, each placed behind the previous one. Primary
// partitions take slots of the MBR; the first logical partition opens an extended
// partition (one MBR slot) that holds every following logical partition, each behind
// an extended boot record of its own, linked relative to the extended partition's
// start. A primary partition appended after logical ones closes the extended
// partition. Starts are aligned as the first usable sector is: to 2048 sectors when it
// is a multiple of 2048, otherwise to the track. CHS fields are computed for the given
// geometry and clamped to the last addressable cylinder.
//
// Nothing reaches the device before write(), which keeps bytes 0 to 445 of sector 0
// (boot code and disk signature) and replaces its four entries.
#include <vector>

#include "runtime/blockdev/BlockDev.h"

struct PartManEntry {
    u64 start = 0;  // first sector on the device
    u64 size = 0;   // sectors
};

class QRT_API PartMan : public virtual Object {
public:
    static constexpr u32 kMbrSlots = 4;

    // A manager for an empty table on device; the first partition starts at or after
    // firstUsable (at least sector 1). Null for a null device, a geometry with 0 heads
    // or sectors per track, or more than 255 heads or 63 sectors per track.
    [[nodiscard]] static Ref<PartMan> create(Ref<BlockDev> device, u64 firstUsable, u32 sectorsPerTrack, u32 heads);

    // Appends a partition of size sectors; false (nothing changed) when it does not fit,
    // size is 0, no table slot is left, or type is 0 or an extended type.
    [[nodiscard]] bool createPartition(u64 size, u32 type, bool primary, bool bootable);
    [[nodiscard]] u32 partitionCount() const noexcept { return static_cast<u32>(parts_.size()); }
    // The partition's start and size; false for an index past the end or a null out.
    [[nodiscard]] bool partition(u32 index, PartManEntry* out) const noexcept;
    // The largest size a partition appended now could have (0: none fits).
    [[nodiscard]] u64 largestSize(bool primary) const noexcept;
    // Writes sector 0 and every extended boot record; false when a sector could not be
    // read or written.
    [[nodiscard]] bool write();

    // Alignment of partition starts and the last sector a table can address + 1.
    [[nodiscard]] u64 alignment() const noexcept { return align_; }
    [[nodiscard]] u64 end() const noexcept { return end_; }

private:
    struct Part {
        u64 start;
        u64 size;
        u8 type;
        bool primary;
        bool bootable;
        u64 ebr;  // logical: sector of its extended boot record
    };
    PartMan(Ref<BlockDev> device, u64 firstUsable, u32 sectorsPerTrack, u32 heads);

    [[nodiscard]] u64 alignUp(u64 lba) const noexcept;
    // Where the next partition of the kind would start (0: no room or no slot).
    [[nodiscard]] bool nextPlace(bool primary, u64* ebr, u64* start) const noexcept;
    [[nodiscard]] u32 mbrSlotsUsed() const noexcept;
    [[nodiscard]] bool hasLogical() const noexcept;
    [[nodiscard]] bool extendedClosed() const noexcept;
    [[nodiscard]] u64 extendedStart() const noexcept;
    [[nodiscard]] u64 extendedEnd() const noexcept;
    [[nodiscard]] bool writeMbr();
    [[nodiscard]] bool writeEbrs();
    [[nodiscard]] bool writeSector(u64 lba, const u8* sector);

    Ref<BlockDev> device_;
    u32 sectorsPerTrack_;
    u32 heads_;
    u64 align_;
    u64 next_;  // first sector not taken
    u64 end_;
    std::vector<Part> parts_;
};
