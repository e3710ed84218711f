#pragma once
// The MBR work after a single volume was restored onto a whole drive or into free space
// of a disk: boot code when the MBR has none, the signature, and one partition entry
// for the restored volume, typed after the file system found on it.
//
// Every operation works on the whole-disk device (sector 0 is the drive's MBR), never
// on a window onto the volume, whose sector 0 is the volume's boot sector.
#include "filesystems/FileSystem.h"
#include "runtime/blockdev/BlockDev.h"

struct PartitionTableEntry;

class RestoreMbr {
public:
    static constexpr const char* kBootCodeFile = "__bootload.mbr.13.com";
    // Bytes of sector 0 that hold boot code; the disk signature and the table follow.
    static constexpr u32 kBootCodeBytes = 440;
    // Geometry of the CHS start values of new entries.
    static constexpr u32 kChsHeads = 16;
    static constexpr u32 kChsSectors = 63;
    static constexpr u64 kMaxEntryValue = 0xFFFFFFFFull;
    // Type written when no file system is recognised.
    static constexpr u8 kDefaultType = 0x07;

    // The single volume of a whole-drive restore: entry 0 active at start with count
    // sectors, entries 1-3 cleared. False (nothing written) when start does not fit the
    // table, the sector cannot be read or written.
    [[nodiscard]] static bool writeSingleEntry(const Ref<BlockDev>& disk, u64 start, u64 count, u8 type);
    // The same with an entry given whole (a stored one).
    [[nodiscard]] static bool writeEntry(const Ref<BlockDev>& disk, const PartitionTableEntry& entry);
    // The volume restored into free space: the first empty entry gets it (active when no
    // entry is). False when no entry is free (the sector stays unchanged), start does not
    // fit the table, or the sector cannot be read or written.
    [[nodiscard]] static bool addFreeSpaceEntry(const Ref<BlockDev>& disk, u64 start, u64 count, u8 type);

    // Sets the type of the primary entry that starts at start when it differs; false
    // when there is no such entry or the sector cannot be read or written.
    [[nodiscard]] static bool setEntryType(const Ref<BlockDev>& disk, u64 start, u8 type);

    // The partition type of a file system type code (FAT16 by where its partition ends).
    [[nodiscard]] static u8 partitionType(s32 fsType, u64 start, u64 count);
    // The type of the volume that starts at start on disk (probed in a window up to
    // count sectors).
    [[nodiscard]] static u8 probeType(const Ref<BlockDev>& disk, u64 start, u64 count);
    // Fills the entry's CHS start, type, CHS end marker, start and count.
    static void fillEntry(PartitionTableEntry& e, bool active, u64 start, u64 count, u8 type);
    // Boot code from the embedded file into an MBR whose code area is all zero.
    static void addBootCode(u8* sector);
    // The CHS start bytes of lba: 16 heads, 63 sectors per track; past cylinder 1023
    // the last addressable triple 1023/254/63.
    static void chsStart(u8 out[3], u64 lba);
};
