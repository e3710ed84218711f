/*
 * Decides, before any block is moved, which image streams are restored, at which sector each one
 * lands and what may grow or shift. analyze() drives it: the streams are measured, the rooms of
 * the targets sized, the image's lead sectors classified for a whole drive, the placements made
 * and a stored partition entry looked up. Each step reads fields set by the ones before, so their
 * order matters. Afterwards grownSizeAt() and tailShift() answer per target from the measured tail
 * and that target's limit.
 */
#include "engine/restore/RestorePlan.h"

#include <algorithm>

#include "disk/Disk.h"
#include "disk/Partition.h"
#include "engine/base/Logger.h"
#include "engine/imagefiles/ImageFileSet.h"

// Keeps the header's order, because a position in this list is also the stream number by which the
// image is opened later. A null header gives an empty list.
std::vector<RestoreStream> RestorePlan::streamsOf(const Ref<ImageHeader>& header) {
    std::vector<RestoreStream> out;
    if (!header) return out;
    for (size_t i = 0; i < header->streamCount(); ++i) {
        const Ref<StreamDescriptor> d = header->getStream(i);
        RestoreStream s;
        s.start = d->start();
        s.length = d->length();
        s.blockCount = d->blockCount();
        s.highestBlock = d->highestBlock();
        s.volume = d->streamType() == kVolumeStream;
        s.incomplete = d->incomplete();
        out.push_back(s);
    }
    return out;
}

void RestorePlan::measureStreams(const std::vector<RestoreStream>& streams) {
    for (u32 i = 0; i < streams.size(); ++i) {
        if (!streams[i].volume) continue;
        ++volumeCount;
        // Picks the volume with the highest start, the only one with room to grow behind it; on
        // equal starts the later stream wins.
        if (volumeIndex == ~0u || streams[i].start >= volumeStart) {
            volumeIndex = i;
            volumeStart = streams[i].start;
        }
    }
    if (volumeIndex == ~0u) return;  // no volume: nothing grows, nothing moves
    for (const RestoreStream& s : streams) {
        if (s.start <= volumeStart) continue;
        tailFirst = std::min(tailFirst, s.start);
        // highestBlock is relative to its stream and inclusive. Tail streams at 1000 (highest 99)
        // and 1200 (highest 49) give tailFirst 1000, tailEnd 1249 and tailLength 250, with the gap
        // between them included.
        tailEnd = std::max(tailEnd, s.start + s.highestBlock);
    }
    if (tailFirst != kNone) tailLength = tailEnd - tailFirst + 1;
}

bool RestorePlan::isBootArea(const RestoreStream& s) {
    // Dense means no block number is skipped: 63 blocks with highest block 62 pass, and place()
    // then puts the volume at sector 63.
    return s.start == 0 && s.blockCount == s.highestBlock + 1 && s.highestBlock < kMaxEntryStart;
}

void RestorePlan::place(const std::vector<RestoreStream>& streams) {
    for (u32 i = 0; i < streams.size(); ++i) {
        const RestoreStream& s = streams[i];
        // Several volumes, an opaque image or one restored as stored: every stream keeps its own
        // start. An opaque image also gets no growth and no tail, so nothing in it moves.
        if (wholeDrive && !specialMbr) {
            const bool grows = !opaque && i == volumeIndex;
            placements.push_back({i, s.start, grows, !opaque && tailFirst != kNone && s.start >= tailFirst});
            continue;
        }
        if (!s.volume) {
            // Only a boot area in front of a single volume comes along (whole drive): a
            // dense area from sector 0, after which the volume follows. A sparse one (the
            // extended boot record of a logical volume) is no boot area of the new drive.
            if (specialMbr && i == 0 && isBootArea(s)) {
                volumeOffset = s.highestBlock + 1;
                placements.push_back({i, s.start, false, false});
            }
            continue;
        }
        if (specialMbr) {
            // Still kNone when no boot area was placed ahead of the volume, so the default first
            // sector is used.
            if (volumeOffset == kNone) volumeOffset = kFirstVolumeSector;
            volumeLast = s.highestBlock;
            placement = volumeOffset;
        } else {
            placement = 0;
        }
        placements.push_back({i, placement, true, false});
        break;  // one volume onto a single volume's room
    }
    if (wholeDrive && !specialMbr) placement = volumeStart;
    for (const RestorePlacement& p : placements) sectorsToCopy += streams[p.index].blockCount;
}

// Room runs from the target's start to the end of the partition around it, or else to the next
// partition or the disk's end. With a start of 206848 in no partition and the next one at 500000,
// the room is 293152 and freeSpace is true.
u64 RestorePlan::roomOnDisk(const Ref<Medium>& medium, bool& freeSpace) {
    freeSpace = false;
    const u64 start = medium->startSector;
    const u64 size = medium->device->sectorCount();
    if (start >= size) return 0;
    u64 room = size - start;
    Ref<Disk> disk = Disk::create(medium->device, String::create());
    // Without a partition to compare with, the rest of the disk is the room and freeSpace stays
    // false.
    if (!disk || disk->partitionCount() == 0) return room;
    bool inside = false;
    for (u32 i = 0; i < disk->partitionCount(); ++i) {
        const Ref<Partition> p = disk->partition(i);
        if (!p) continue;
        const u64 first = p->start();
        const u64 end = first + p->sectorCount();
        if (first <= start && start < end) {
            inside = true;
            // Taking the minimum lets the tightest bound win when partitions nest, as a logical
            // one does in an extended one.
            room = std::min(room, end - start);
        } else if (first > start) {
            room = std::min(room, first - start);
        }
    }
    freeSpace = !inside;
    return room;
}

// The result points into lead, so it is valid only as long as that vector is unchanged.
const PartitionTableSector* RestorePlan::mbrOf(const std::vector<u8>& lead) {
    if (lead.size() < sizeof(PartitionTableSector)) return nullptr;
    const auto* mbr = reinterpret_cast<const PartitionTableSector*>(lead.data());
    return mbr->signature == PartitionTableSector::kSignature ? mbr : nullptr;
}

void RestorePlan::classify(const std::vector<u8>& lead) {
    const PartitionTableSector* mbr = mbrOf(lead);
    bool gpt = false;
    for (u32 i = 0; mbr && i < 4; ++i) gpt = gpt || mbr->entries[i].type == kGptProtective;
    if (gpt) {
        opaque = true;
        Logger::line(kLogInfo, "The image holds a GPT disk: restored as one whole, sector by sector at its own places");
        return;
    }
    if (!specialMbr || volumeIndex == ~0u || volumeStart != 0) return;
    // A single volume that starts at sector 0 was stored without a table in front.
    if (!ImageFileSet::startsWithVolume(lead)) {
        opaque = true;
        Logger::line(kLogInfo, "The image holds a disk stored as one stream: restored at its own place");
        return;
    }
    const u64 needed =
        kFirstVolumeSector + std::max(streams[volumeIndex].highestBlock + 1, ImageFileSet::volumeSectors(lead));
    // The placements are shared by all targets, so a single one that is too small switches the
    // whole restore to the stored layout.
    for (const RestoreTargetRoom& r : rooms) {
        if (r.limit == 0 || r.limit >= needed) continue;  // 0: a refused target
        asStored = true;
        Logger::line(kLogInfo, "A restore target has no room for a partition table in front of the volume: "
                               "restored without one, as it was stored");
        return;
    }
}

void RestorePlan::findStoredEntry(const std::vector<u8>& lead) {
    const PartitionTableSector* mbr = mbrOf(lead);
    if (!specialMbr || !mbr || placements.empty() || placements[0].start != 0 || volumeOffset == kNone) return;
    if (streams[placements[0].index].volume) return;  // the boot area came along
    for (const PartitionTableEntry& e : mbr->entries) {
        // The entry must start exactly where the volume now goes: with volumeOffset 63, only one
        // with startLba 63 still describes it.
        if (e.type == PartitionType::kEmpty || PartitionType::isExtended(e.type) || e.startLba != volumeOffset) continue;
        storedEntry = e;
        hasStoredEntry = true;
        return;
    }
}

void RestorePlan::analyze(const std::vector<RestoreStream>& streams, const std::vector<Ref<Medium>>& targets,
                          const std::vector<Ref<BlockDev>>& devices, const std::vector<u8>& lead) {
    this->streams = streams;
    measureStreams(streams);
    // The first target alone decides whether this is a whole-drive restore.
    wholeDrive = !targets.empty() && targets[0]->isWholeDevice();
    specialMbr = wholeDrive && volumeCount == 1;
    measureRooms(targets, devices);
    if (wholeDrive) classify(lead);
    // Must come before place(), which would otherwise put the volume behind a new partition table.
    if (opaque || asStored) specialMbr = false;
    place(streams);
    findStoredEntry(lead);
}

void RestorePlan::measureRooms(const std::vector<Ref<Medium>>& targets, const std::vector<Ref<BlockDev>>& devices) {
    rooms.assign(targets.size(), {});
    for (size_t t = 0; t < targets.size(); ++t) {
        const Ref<BlockDev>& dev = t < devices.size() ? devices[t] : nullptr;
        RestoreTargetRoom& r = rooms[t];
        // A limit of 0 marks a target without a device, which classify() skips.
        r.limit = dev ? dev->sectorCount() : 0;
        if (!dev || !targets[t]->isPartitionOfDevice()) continue;
        bool free = false;
        r.limit = std::min(r.limit, roomOnDisk(targets[t], free));
        r.freeSpace = free && !wholeDrive && volumeCount == 1;
        r.freeStart = targets[t]->startSector;
    }
}

u64 RestorePlan::grownSizeAt(u64 limit, u64 start) const {
    // The volume can take what its start and the kept tail leave over: limit 1000000, start 2048
    // and no tail give 997952. A result of 0 means there is no room, and larger values are capped
    // to 32 bits.
    const u64 kept = start + keptTail();
    if (limit <= kept) return 0;
    return std::min<u64>(limit - kept, 0xFFFFFFFFull);
}

bool RestorePlan::tailShift(u64 limit, u64& shift) const {
    // Testing for 0 first keeps limit - 1 from wrapping; on false, shift is left untouched.
    if (tailFirst == kNone || limit == 0 || limit - 1 < tailEnd) return false;
    // Moves the tail's last sector onto the target's last one: limit 1000 and tailEnd 899 give a
    // shift of 100.
    shift = limit - 1 - tailEnd;
    return true;
}
