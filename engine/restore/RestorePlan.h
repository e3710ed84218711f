#pragma once
// Where a container image's streams go on the restore targets, worked out once from the
// image's stream descriptors and the target media before anything is written; the copy,
// the verification and the post-processing all follow the same plan.
//
// Cases: a single volume onto a whole drive (the drive gets a new partition table, the
// volume goes to sector 63 or right after the image's boot area); an image with more
// volumes onto a whole drive (every stream at its own start); a volume onto a partition
// (from the partition's sector 0) or into free space of a disk (from the medium's start,
// never past the room up to the next partition or the disk's end).
#include <vector>

#include "disk/Medium.h"
#include "engine/imaging/ImageHeader.h"
#include "runtime/partman/PartitionTableLayout.h"

struct RestoreStream {
    u64 start = 0;
    u64 length = 0;
    u64 blockCount = 0;
    u64 highestBlock = 0;
    bool volume = false;
    bool incomplete = false;
};

// One stream to write: its index in the image and where its block 0 lands.
struct RestorePlacement {
    u32 index = 0;
    u64 start = 0;
    bool growing = false;  // the volume that resizeToTarget grows
    bool tail = false;     // an area after that volume, moved to the target's end
};

// What is known of one target before the copy.
struct RestoreTargetRoom {
    // Sectors the restore may write from the target device's sector 0.
    u64 limit = 0;
    // A volume restored into free space of this disk (the medium's device is the disk).
    bool freeSpace = false;
    u64 freeStart = 0;
};

class RestorePlan {
public:
    static constexpr u64 kNone = ~u64(0);
    static constexpr u64 kFirstVolumeSector = 63;
    static constexpr u32 kVolumeStream = 1;

    static std::vector<RestoreStream> streamsOf(const Ref<ImageHeader>& header);

    // target0 decides the case; every target's room is measured on its own medium. lead:
    // the leading bytes of the stream that starts at sector 0 (ImageFileSet::leadingBytes),
    // empty when unknown.
    void analyze(const std::vector<RestoreStream>& streams, const std::vector<Ref<Medium>>& targets,
                 const std::vector<Ref<BlockDev>>& devices, const std::vector<u8>& lead = {});

    // The room of a medium that is a partition of its device (looked up by start) or
    // free space on it: up to the end of the partition holding start, else up to the next
    // partition's start or the device's end. freeSpace tells which.
    [[nodiscard]] static u64 roomOnDisk(const Ref<Medium>& medium, bool& freeSpace);

    // The size the volume grows to on a target that allows limit sectors from sector 0;
    // 0 when it cannot grow there. The same value for the copy's FAT growth and for the
    // file-system resize afterwards.
    [[nodiscard]] u64 grownSize(u64 limit) const { return grownSizeAt(limit, placement); }
    // The same for a volume that starts at start.
    [[nodiscard]] u64 grownSizeAt(u64 limit, u64 start) const;
    // The displacement of the tail areas on a target of limit sectors; false when the
    // tail cannot end on the target's last sector.
    [[nodiscard]] bool tailShift(u64 limit, u64& shift) const;

    bool wholeDrive = false;
    bool specialMbr = false;
    u32 volumeCount = 0;
    u64 sectorsToCopy = 0;
    u32 volumeIndex = ~0u;
    u64 volumeStart = 0;
    u64 tailFirst = kNone;
    u64 tailEnd = 0;
    u64 tailLength = 0;
    // Special restore: where the volume goes and its highest block.
    u64 volumeOffset = kNone;
    u64 volumeLast = kNone;
    // Where the growing volume lands on the targets.
    u64 placement = 0;
    // The image is a disk restored as one whole: every stream at its own start, its
    // table as stored, nothing grown or moved (a GPT disk, or a disk stored as one
    // stream because its table could not be read).
    bool opaque = false;
    // The single volume goes back without a table in front (it was stored without one
    // and a target has no room for one).
    bool asStored = false;
    // Special restore with the image's own boot area: the stored table's entry of the
    // volume, kept as it was (its size changes only when the volume grows).
    bool hasStoredEntry = false;
    PartitionTableEntry storedEntry{};
    std::vector<RestoreStream> streams;
    std::vector<RestorePlacement> placements;
    std::vector<RestoreTargetRoom> rooms;

private:
    static constexpr u64 kMaxEntryStart = 0xFFFFFFFFull;
    [[nodiscard]] static bool isBootArea(const RestoreStream& s);
    static constexpr u8 kGptProtective = 0xEE;
    // The MBR in lead, or null.
    [[nodiscard]] static const PartitionTableSector* mbrOf(const std::vector<u8>& lead);
    // Settles opaque, asStored and specialMbr from the image's leading bytes.
    void classify(const std::vector<u8>& lead);
    void findStoredEntry(const std::vector<u8>& lead);
    void measureRooms(const std::vector<Ref<Medium>>& targets, const std::vector<Ref<BlockDev>>& devices);
    void measureStreams(const std::vector<RestoreStream>& streams);
    void place(const std::vector<RestoreStream>& streams);
    // Sectors of tail kept free after the growing volume (only a whole-drive restore
    // writes the tail).
    [[nodiscard]] u64 keptTail() const { return wholeDrive && !specialMbr ? tailLength : 0; }
};
