/*
 * Opens an ext2/3/4 volume, lists the sectors in use, and reads or replaces its UUID. Opening runs
 * in a fixed order: boot area check, geometry check, group descriptors, then the bad-block inode,
 * each step relying on the one before. Iteration is a small state machine over group_, runs_ and
 * cursor_: nextUsedExtent hands out the current group's runs and calls nextGroup for more, which
 * fills runs_ through analyzeBlockGroup. Where a bitmap contradicts the group's own metadata, the
 * code errs towards copying too much and reports the whole group as used.
 */
#include "filesystems/ext/EXT2FileSystem.h"

#include <algorithm>
#include <cstring>

#include "engine/base/Logger.h"
#include "filesystems/BootAreaChecks.h"

namespace {

// Rounds up, so a partly filled last sector counts: 204 bytes in 512-byte sectors give 1, and 1228
// bytes give 3. sectorSize must not be zero.
[[nodiscard]] u32 sectorsFor(u32 bytes, u32 sectorSize) { return (bytes + sectorSize - 1) / sectorSize; }

// Divides out base as long as it goes in evenly; a power of base ends at 1. For base 3, 27 goes 9,
// 3, 1 and passes, while 45 goes 15, 5 and stops there.
[[nodiscard]] bool isPowerOf(u32 n, u32 base) {
    while (n > 1 && n % base == 0) n /= base;
    // Zero skips the loop and gives false; 1 counts as a power of any base.
    return n == 1;
}

// Groups that hold a superblock copy on a volume with sparse copies.
[[nodiscard]] bool sparseGroup(u32 g) { return g <= 1 || isPowerOf(g, 3) || isPowerOf(g, 5) || isPowerOf(g, 7); }

}  // namespace

bool EXT2FileSystem::checkMountable(const u8* buffer, u32 length, BootAreaInfo* out) {
    return checkExtBootArea(buffer, length, out);
}

// The checks form one chain in which later ones rely on earlier ones: the divisions by sectorSize
// and the limits taken from blockSize are reached only once both are known to be usable. The first
// failure gives the reason that is logged.
bool EXT2FileSystem::saneGeometry(const ExtSuperblock& sb, u32 sectorSize, u64 deviceSectors) {
    const char* why = nullptr;
    // The exponent is bounded before the shift, and 0 marks a refused size. An exponent of 2 gives
    // 1024 << 2 = 4096 bytes.
    const u32 blockSize = sb.logBlockSize <= ext::kMaxLogBlockSize ? 1024u << sb.logBlockSize : 0;
    if (!blockSize) why = "block size";
    else if (sectorSize == 0 || blockSize < sectorSize || blockSize % sectorSize) why = "block size below the sector size";
    // No tool makes groups of fewer than 256 blocks; tiny groups would only inflate the
    // group table.
    else if (sb.blocksPerGroup < 256 || sb.blocksPerGroup % 8 || sb.blocksPerGroup > blockSize * 8)
        why = "blocks per group";
    else if (sb.inodesPerGroup == 0) why = "inodes per group";
    else if (sb.firstDataBlock != (blockSize == 1024 ? 1u : 0u)) why = "first data block";
    else if (sb.inodeSize < 128 || sb.inodeSize > blockSize || (sb.inodeSize & (sb.inodeSize - 1))) why = "inode size";
    else if (sb.blocksCount <= u64(sb.firstDataBlock) + 1) why = "blocks count";
    else if (u64(sb.blocksCount) * blockSize / sectorSize > deviceSectors) why = "volume larger than its device";
    if (!why) return true;
    Logger::line(kLogWarning, "Refusing ext2/3/4 volume: bad ", why);
    return false;
}

Ref<EXT2FileSystem> EXT2FileSystem::create(Ref<BlockDev> device) {
    if (!device) return nullptr;
    // The sector size is a divisor in sectorsFor below, so zero has to be turned away first.
    const u32 sectorSize = device->sectorSize();
    if (sectorSize == 0) return nullptr;
    const u32 count = sectorsFor(kExtBootAreaBytes, sectorSize);
    std::vector<u8> head(size_t(count) * sectorSize);
    if (device->read(0, count, head.data()) != count) return nullptr;
    if (!checkMountable(head.data(), u32(head.size()), nullptr)) return nullptr;
    ExtSuperblock sb;
    // Copied out rather than cast in place, since the byte buffer promises no alignment for the
    // structure.
    std::memcpy(&sb, head.data() + ext::kSuperblockOffset, sizeof sb);
    // Must come before the constructor, which shifts by logBlockSize unchecked, and before the
    // group table, whose size is computed from these fields.
    if (!saneGeometry(sb, sectorSize, device->sectorCount())) return nullptr;
    Ref<EXT2FileSystem> fs(new EXT2FileSystem(std::move(device), sb));
    if (!fs->readGroupTable()) return nullptr;
    // Needs groups_, which locates the inode table. An inode that cannot be read leaves an empty
    // list and the volume still opens.
    fs->badBlocks_ = fs->readInode(ext::kBadBlockInodeIndex);
    return fs;
}

// device_ is declared first and so initialised first; sectorSize_ must ask the member, because the
// parameter has been moved from by then.
EXT2FileSystem::EXT2FileSystem(Ref<BlockDev> device, const ExtSuperblock& sb)
    : device_(std::move(device)),
      sectorSize_(device_->sectorSize()),
      blockSize_(1024u << sb.logBlockSize),
      blocksCount_(sb.blocksCount),
      freeBlocks_(sb.freeBlocksCount),
      firstDataBlock_(sb.firstDataBlock),
      blocksPerGroup_(sb.blocksPerGroup),
      inodesPerGroup_(sb.inodesPerGroup),
      inodeSize_(sb.inodeSize),
      sb_(sb) {}

// Gives out exactly one block in size even on failure, filled with zeros when the number lies
// outside the volume. The range check lets callers pass block numbers straight from disk.
bool EXT2FileSystem::readBlock(u64 block, std::vector<u8>& out) {
    out.assign(blockSize_, 0);
    if (block >= blocksCount_) return false;
    const u32 count = blockSize_ / sectorSize_;
    return device_->read(blockToSector(block), count, out.data()) == count;
}

bool EXT2FileSystem::readGroupTable() {
    // The last group may be shorter than the others; it has a descriptor all the same.
    const u64 whole = (blocksCount_ - firstDataBlock_ + blocksPerGroup_ - 1) / blocksPerGroup_;
    // The uninitialised flag counts only on volumes with one of the checksum features; elsewhere
    // the bit is ignored and the bitmap is read as usual.
    const bool checksums = sb_.featureRoCompat & (ext::kRoCompatGdtCsum | ext::kRoCompatMetadataCsum);
    groups_.resize(whole);
    std::vector<u8> block;
    // A value no table block can have, so the first pass always reads.
    u64 inHand = ~u64(0);
    for (u64 i = 0; i < whole; ++i) {
        // The table starts in the block behind the superblock's. With 1024-byte blocks, 32
        // descriptors fit in one: group 40 lies at byte 1280 of the table, so in block 1 + 1 + 1 =
        // 3 at offset 256. Neighbouring groups share a block, which is read once.
        const u64 tableBlock = firstDataBlock_ + 1 + i * sizeof(ExtGroupDescriptor) / blockSize_;
        if (tableBlock != inHand && !readBlock(tableBlock, block)) {
            Logger::line(kLogError, "Failed to read group descriptor #", i);
            return false;
        }
        inHand = tableBlock;
        ExtGroupDescriptor d;
        std::memcpy(&d, block.data() + i * sizeof d % blockSize_, sizeof d);
        groups_[i] = {d.blockBitmap, d.inodeBitmap, d.inodeTable, checksums && (d.flags & ext::kGroupBlockUninit)};
    }
    return true;
}

// index counts from zero, one less than the inode number. A failure is logged and gives an empty
// list, which callers cannot tell from an inode without blocks.
ExtBlockRuns EXT2FileSystem::readInode(u32 index) {
    ExtBlockRuns runs;
    const u32 group = index / inodesPerGroup_;
    if (group >= groups_.size()) {
        Logger::line(kLogError, "Couldn't read inode #", index);
        return runs;
    }
    // The inode size is a power of two no larger than a block, so an inode does not straddle two
    // blocks and one read is enough. Inode index 10 of 256 bytes is at byte 2560, which is block
    // 2, offset 512, with 1024-byte blocks.
    const u64 byte = u64(index % inodesPerGroup_) * inodeSize_;
    std::vector<u8> block;
    if (!readBlock(groups_[group].inodeTableBlock + byte / blockSize_, block)) {
        Logger::line(kLogError, "Couldn't read inode #", index);
        return runs;
    }
    ExtInodeHead inode;
    std::memcpy(&inode, block.data() + byte % blockSize_, sizeof inode);
    // Every block number read counts against the volume's block count, so a damaged map
    // (indirect blocks pointing at one another) cannot make the walk endless.
    u64 budget = blocksCount_;
    // Level 0 numbers name the blocks themselves; each higher level adds one layer of list blocks
    // to go through. The four calls share one budget and run in map order, which lets appendBlock
    // join neighbours.
    addBlockList(runs, inode.direct, 12, 0, budget);
    if (inode.singleIndirect) addBlockList(runs, &inode.singleIndirect, 1, 1, budget);
    if (inode.doubleIndirect) addBlockList(runs, &inode.doubleIndirect, 1, 2, budget);
    if (inode.tripleIndirect) addBlockList(runs, &inode.tripleIndirect, 1, 3, budget);
    return runs;
}

// Recurses one level down for each list block, so the depth is at most three below the inode. A
// zero number ends the current list, and an exhausted budget ends the walk at every level, because
// it is passed by reference.
void EXT2FileSystem::addBlockList(ExtBlockRuns& runs, const u32* numbers, u32 count, u32 level, u64& budget) {
    for (u32 i = 0; i < count && numbers[i] != 0; ++i) {
        if (budget == 0) return;
        --budget;
        const u64 n = numbers[i];
        if (level == 0) {
            // A number outside the volume is dropped, but it has already been paid for from the
            // budget.
            if (n < blocksCount_) appendBlock(runs, n);
            continue;
        }
        std::vector<u8> block;
        if (!readBlock(n, block)) {
            Logger::line(kLogError, "Couldn't read indirect block list block #", blockToSector(n));
            // Only the branch below this list block is lost; the walk goes on with the next
            // number.
            continue;
        }
        std::vector<u32> list(blockSize_ / 4);
        std::memcpy(list.data(), block.data(), blockSize_);
        addBlockList(runs, list.data(), u32(list.size()), level - 1, budget);
    }
}

bool EXT2FileSystem::hasSuperblockCopy(u32 g) const {
    return g == 0 || !(sb_.featureRoCompat & ext::kRoCompatSparseSuper) || sparseGroup(g);
}

std::vector<EXT2FileSystem::Metadata> EXT2FileSystem::groupMetadata(u32 g) const {
    const Group& group = groups_[g];
    // Widened to 64 bits before multiplying, then rounded up to whole blocks: 2048 inodes of 128
    // bytes fill 256 blocks of 1024 bytes.
    const u64 tableBlocks = (u64(inodesPerGroup_) * inodeSize_ + blockSize_ - 1) / blockSize_;
    std::vector<Metadata> meta = {{"block bitmap", group.bitmapBlock, 1},
                                  {"inode bitmap", group.inodeBitmapBlock, 1},
                                  {"inode table", group.inodeTableBlock, tableBlocks}};
    if (hasSuperblockCopy(g)) {
        // The copy covers the descriptors of the whole volume, not just this group's: 100 groups
        // take 3200 bytes, so 4 blocks of 1024 bytes.
        const u64 descriptorBlocks = (groups_.size() * sizeof(ExtGroupDescriptor) + blockSize_ - 1) / blockSize_;
        meta.push_back({"superblock", groupFirstBlock(g), 1});
        meta.push_back({"group descriptors", groupFirstBlock(g) + 1, descriptorBlocks});
    }
    return meta;
}

// Has to pass before bitmapMarksMetadata, which turns these block numbers into bitmap positions
// without a range check of its own.
bool EXT2FileSystem::metadataInsideGroup(u32 g, const std::vector<Metadata>& meta) const {
    const u64 first = groupFirstBlock(g), end = first + groupBlocks(g);
    for (const Metadata& m : meta) {
        if (m.first >= first && m.count <= end - first && m.first + m.count <= end) continue;
        Logger::line(kLogError, "ext2/3: the ", m.what, " of block group ", g, " at block ", m.first,
                     " lies outside the group");
        return false;
    }
    for (size_t i = 0; i < meta.size(); ++i) {
        for (size_t k = i + 1; k < meta.size(); ++k) {
            const Metadata &a = meta[i], &b = meta[k];
            // Both ranges exclude their end, so ranges that merely touch do not overlap: blocks 3
            // to 4 and a table starting at 5 are fine.
            if (a.first >= b.first + b.count || b.first >= a.first + a.count) continue;
            Logger::line(kLogError, "ext2/3: the ", a.what, " and the ", b.what, " of block group ", g,
                         " overlap at block ", std::max(a.first, b.first));
            return false;
        }
    }
    return true;
}

// One metadata block marked free is enough to reject the bitmap, since its other bits are then no
// better evidence of what is in use.
bool EXT2FileSystem::bitmapMarksMetadata(u32 g, const std::vector<Metadata>& meta, const u8* bitmap) const {
    const u64 first = groupFirstBlock(g);
    for (const Metadata& m : meta) {
        for (u64 b = m.first; b < m.first + m.count; ++b) {
            const u64 j = b - first;
            // Bits are numbered from the lowest of each byte: block first + 13 is bit 5 of byte 1.
            if ((bitmap[j / 8] >> (j % 8)) & 1) continue;
            Logger::line(kLogError, "ext2/3: the block bitmap of block group ", g, " marks its ", m.what, " (block ", b,
                         ") free");
            return false;
        }
    }
    return true;
}

void EXT2FileSystem::takeGroupWhole(u32 g) {
    Logger::line(kLogError, "ext2/3: block group ", g, " is not trusted and is used whole");
    const u64 first = groupFirstBlock(g);
    const bool leading = g == 0 && firstDataBlock_ > 0;  // the boot block in front of group 0
    // Bad blocks are not cut out here. With 1024-byte blocks and 8192 blocks per group, group 0
    // starts at block 1 and the run becomes 0 to 8192.
    runs_.push_back({leading ? 0 : first, first + groupBlocks(g) - 1});
}

// Replaces runs_ and restarts cursor_, so the previous group's runs must have been handed out.
// Unreadable leaves runs_ empty, which nextGroup relies on when it ends the iteration.
EXT2FileSystem::GroupResult EXT2FileSystem::analyzeBlockGroup(u32 g) {
    runs_.clear();
    cursor_ = 0;
    const Group& group = groups_[g];
    const u64 first = groupFirstBlock(g);
    const bool leading = g == 0 && firstDataBlock_ > 0;  // the boot block in front of group 0
    // Tested before the metadata, because a group flagged this way has no bitmap to compare
    // against. It is used whole without an error line.
    if (group.bitmapUnset) {
        runs_.push_back({leading ? 0 : first, first + groupBlocks(g) - 1});
        return GroupResult::Runs;
    }
    const std::vector<Metadata> meta = groupMetadata(g);
    if (!metadataInsideGroup(g, meta)) {
        // Group 0's inode table also gave the bad-block list, which then means nothing.
        if (g == 0) return GroupResult::Unreadable;
        takeGroupWhole(g);
        return GroupResult::Runs;
    }
    std::vector<u8> bitmap;
    if (!readBlock(group.bitmapBlock, bitmap)) return GroupResult::Unreadable;
    if (!bitmapMarksMetadata(g, meta, bitmap.data())) {
        takeGroupWhole(g);
        return GroupResult::Runs;
    }
    runs_ = scanBitmap(bitmap.data(), groupBlocks(g), first, maxGap_, badBlocks_, leading);
    return GroupResult::Runs;
}

// Sets the same state as a new object has, apart from the chosen mode, so a first pass over used
// blocks needs no call. The maximum gap is kept.
void EXT2FileSystem::rewind(bool usedOnly) {
    usedOnly_ = usedOnly;
    group_ = 0;
    runs_.clear();
    cursor_ = 0;
    wholePending_ = true;
}

bool EXT2FileSystem::extentOfBlocks(u64 first, u64 last, SectorExtent* out) {
    // The last sector is found from the start of the following block, as extents include their
    // end: blocks 3 to 5 of 1024 bytes on 512-byte sectors are sectors 6 to 11.
    if (out) *out = {blockToSector(first), blockToSector(last + 1) - 1};
    return true;
}

// True means that out already holds the final extent. False means either that runs_ was refilled,
// perhaps with nothing, or that the groups are used up and group_ is -1.
bool EXT2FileSystem::nextGroup(SectorExtent* out) {
    if (group_ == s64(groupCount())) {
        group_ = -1;
        return false;
    }
    const u32 g = u32(group_);
    if (analyzeBlockGroup(g) == GroupResult::Unreadable) {
        // Nothing is known about this group or any later one: all of it is copied.
        Logger::line(kLogError, "Couldn't analyze block group #", g + 1);
        group_ = -1;
        return extentOfBlocks(g == 0 ? 0 : groupFirstBlock(g), blocksCount_ - 1, out);
    }
    ++group_;
    return false;
}

bool EXT2FileSystem::nextUsedExtent(SectorExtent* out) {
    if (out) *out = SectorExtent::none();
    // The whole volume is a single extent, given once per rewind.
    if (!usedOnly_) {
        if (!wholePending_) return false;
        wholePending_ = false;
        return extentOfBlocks(0, blocksCount_ - 1, out);
    }
    // A loop, because a group without used blocks yields no runs and the next one has to be tried.
    while (cursor_ >= runs_.size()) {
        if (group_ < 0) return false;
        if (nextGroup(out)) return true;
    }
    const ExtBlockRun r = runs_[cursor_++];
    return extentOfBlocks(r.first, r.last, out);
}

bool EXT2FileSystem::getVolumeId(void* buffer, u32 size) {
    if (!buffer || size != sizeof sb_.uuid) return false;
    std::memcpy(buffer, sb_.uuid, sizeof sb_.uuid);
    return true;
}

std::vector<u64> EXT2FileSystem::superblockOffsets() const {
    // The primary copy sits at byte 1024 whatever the block size; the others start at the first
    // byte of their group. With 1024-byte blocks and 8192 per group, group 1's copy is at 8193 *
    // 1024 = 8389632.
    std::vector<u64> offsets{ext::kSuperblockOffset};
    const bool sparse = sb_.featureRoCompat & ext::kRoCompatSparseSuper;
    for (u64 g = 1; g < groups_.size(); ++g)
        if (!sparse || sparseGroup(u32(g))) offsets.push_back(groupFirstBlock(u32(g)) * blockSize_);
    return offsets;
}

// Devices are written in whole sectors, so the sectors around the copy are read, the 16 UUID bytes
// replaced and everything written back. On 4096-byte sectors the primary is at offset 1024 of
// sector 0, and the bytes before it must survive.
bool EXT2FileSystem::patchSuperblockCopy(u64 byteOffset, const u8* uuid) {
    const u64 sector = byteOffset / sectorSize_;
    const u32 within = u32(byteOffset % sectorSize_);
    const u32 count = sectorsFor(within + sizeof(ExtSuperblock), sectorSize_);
    std::vector<u8> buf(size_t(count) * sectorSize_);
    if (device_->read(sector, count, buf.data()) != count) return false;
    ExtSuperblock copy;
    std::memcpy(&copy, buf.data() + within, sizeof copy);
    // A place where no copy of this volume's superblock lies is left alone.
    if (copy.magic != ext::kMagic || std::memcmp(copy.uuid, sb_.uuid, sizeof copy.uuid) != 0) return true;
    std::memcpy(buf.data() + within + offsetof(ExtSuperblock, uuid), uuid, sizeof copy.uuid);
    return device_->write(sector, count, buf.data()) == count;
}

bool EXT2FileSystem::setVolumeId(const void* buffer, u32 size) {
    if (!buffer || size != sizeof sb_.uuid) return false;
    if (sb_.featureRoCompat & (ext::kRoCompatGdtCsum | ext::kRoCompatMetadataCsum)) {
        // The checksums cover the UUID: a new one would make every descriptor invalid.
        Logger::line(kLogWarning, "Not changing the UUID of an ext2/3/4 volume with checksums");
        return false;
    }
    u8 uuid[sizeof sb_.uuid];
    std::memcpy(uuid, buffer, sizeof uuid);
    bool ok = true;
    // A failed copy does not stop the others from being tried.
    for (u64 offset : superblockOffsets()) {
        if (patchSuperblockCopy(offset, uuid)) continue;
        Logger::line(kLogError, "Couldn't write the UUID into the superblock at byte ", offset);
        ok = false;
    }
    // sb_.uuid must keep the old value until here, because patchSuperblockCopy recognises this
    // volume's copies by it. After a partial failure it stays old, so a repeated call still finds
    // the copies left unchanged.
    if (ok) std::memcpy(sb_.uuid, uuid, sizeof uuid);
    return ok;
}

bool EXT2FileSystem::getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
    // The minimum is the present size, so shrinking is not offered.
    if (minimum) *minimum = totalSectors();
    if (maximum) *maximum = kMaxSectors;
    if (hardMaximum) *hardMaximum = kMaxSectors;
    return true;
}

bool EXT2FileSystem::resize(u64, u32*, u32*) {
    Logger::line(kLogWarning, "EXT2FileSystem::resize unsupported without external executable");
    return false;
}

// Only the journal feature decides, so an ext4 volume with a journal is reported as ext3 too.
s32 EXT2FileSystem::getType() { return (sb_.featureCompat & ext::kCompatJournal) ? kFsExt3 : kFsExt2; }

Ref<String> EXT2FileSystem::getLabel() {
    const u8* name = sb_.volumeName;
    // A label of the full 16 bytes has no terminating zero, so the length is bounded by the field.
    size_t n = 0;
    while (n < sizeof sb_.volumeName && name[n] != 0) ++n;
    return String::create(name, n);
}
