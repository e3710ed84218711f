/*
 * Rewrites the metadata of a FAT volume on its device so that it covers a larger number of
 * sectors. The entry point obtains a layout, flushes the volume and then runs one of two paths:
 * growth within the type, or conversion from FAT16 to FAT32. Both work from the geometry saved at
 * the start and the new layout, and both bring the FAT copies up to date before the boot sector
 * announces the new size. A failed write is remembered in the result while the remaining writes
 * still go on in most steps. The progress counters are shared by the writing helpers.
 */
#include "filesystems/fat/FatResize.h"

#include <algorithm>
#include <cstring>

#include "engine/base/Logger.h"
#include "filesystems/ext/ResizeProgress.h"
#include "filesystems/LayoutField.h"
#include "filesystems/fat/FatLayout.h"

namespace {

constexpr u32 kFat16FirstSpecial = 0xFFF5;  // reserved, bad and end-of-chain values from here
// Added to a 16-bit special value to give its 28-bit counterpart: 0xFFF7 becomes 0x0FFFFFF7 and
// 0xFFFF becomes 0x0FFFFFFF.
constexpr u32 kFat32SpecialBase = 0x0FFF0000;
constexpr u32 kFsInfoSector = 1;
constexpr u32 kBackupBootSector = 6;
// A boot sector whose jump would land inside the FAT32 fields gets this code behind
// them: "int 18h" (no bootable volume: the firmware tries the next device), then halt.
constexpr u8 kNoBootCode[] = {0xCD, 0x18, 0xF4, 0xEB, 0xFD};

}  // namespace

bool FatResize::resize(FatVolume& volume, u64 newSectors, u32* progressDone, u32* progressTotal) {
    FatResizeLayout layout;
    if (!FatResizePlan::layoutFor(volume.geometry(), newSectors, &layout)) {
        Logger::line(kLogWarning, "FAT volume cannot grow to ", newSectors, " sectors");
        return false;
    }
    // The work below reads the FAT and boot sector straight from the device, so changes the volume
    // still holds must reach it first.
    if (!volume.flush()) {
        Logger::line(kLogError, "FAT volume could not be written back before resizing");
        return false;
    }
    Logger::line(kLogInfo, "New FAT size: ", layout.fatSize);
    FatResize work(volume, newSectors, layout, progressDone, progressTotal);
    return layout.converts(volume.geometry()) ? work.convert() : work.grow();
}

// The geometry is copied, so the old values stay available after the volume adopts the new ones.
// freeBefore_ is computed from geo_, so geo_ must stay declared ahead of it in the class.
FatResize::FatResize(FatVolume& volume, u64 newSectors, const FatResizeLayout& layout, u32* done, u32* total)
    : newSectors_(newSectors),
      volume_(volume),
      device_(volume.device()),
      geo_(volume.geometry()),
      layout_(layout),
      done_(done),
      total_(total),
      freeBefore_(volume.freeSectors() / geo_.sectorsPerCluster) {}

void FatResize::advance(u64 sectors) {
    progress_ += sectors;
    // Clamped because some writes, such as the zeroing of reserved sectors during conversion, are
    // not part of the announced total.
    storeProgress(done_, u32(std::min<u64>(progress_, loadProgress(total_))));
}

bool FatResize::readSectors(u64 first, u32 count, std::vector<u8>& out) {
    out.assign(size_t(count) * geo_.bytesPerSector, 0);
    // A short read counts as a failure; the buffer has its full size in either case.
    if (device_->read(first, count, out.data()) == count) return true;
    Logger::line(kLogError, "Read error at sector ", first, " while resizing FAT");
    return false;
}

// Does not advance the progress; callers do that for the writes that were counted in the total.
bool FatResize::writeSectors(u64 first, u32 count, const u8* data) {
    const u32 written = device_->write(first, count, data);
    if (written == count) return true;
    Logger::line(kLogWarning, "Write error while updating FAT. # of errors: ", count - written);
    return false;
}

bool FatResize::writeZeros(u64 first, u64 count) {
    const std::vector<u8> zeros(size_t(kPieceSectors) * geo_.bytesPerSector, 0);
    bool ok = true;
    while (count) {
        const u32 n = u32(std::min<u64>(count, kPieceSectors));
        // The write stands before "&& ok" so that it is still attempted after an earlier piece has
        // failed.
        ok = writeSectors(first, n, zeros.data()) && ok;
        advance(n);
        first += n;
        count -= n;
    }
    return ok;
}

// The sector holding firstEntry may also hold entries in use, so it is read, cleared from that
// entry on and written back; the sectors after it are simply zeroed. For FAT16 with 512-byte
// sectors, entry 1000 lies at byte 2000: sector 3 of the copy is cleared from offset 464.
bool FatResize::clearFatTail(u32 copy, u32 firstEntry) {
    const u64 start = layout_.reserved + u64(copy) * layout_.fatSize;
    const u64 byte = u64(firstEntry) * geo_.entryBits() / 8;
    const u64 sector = start + byte / geo_.bytesPerSector;
    std::vector<u8> s;
    if (!readSectors(sector, 1, s)) return false;
    std::fill(s.begin() + byte % geo_.bytesPerSector, s.end(), 0);
    bool ok = writeSectors(sector, 1, s.data());
    advance(1);
    return writeZeros(sector + 1, start + layout_.fatSize - sector - 1) && ok;
}

// The added clusters all count as free: 100 free before and growth from 5000 to 8000 clusters
// gives 3100.
u32 FatResize::newFreeClusters() const {
    return u32(freeBefore_ + layout_.clusterCount - geo_.clusterCount);
}

bool FatResize::writeBootSector(const std::vector<u8>& sector, bool withBackup) {
    bool ok = writeSectors(0, 1, sector.data());
    if (withBackup) {
        const u16 backup = loadField(sector.data() + fat::kBootTailAt, &Fat32BootTail::backupBootSector);
        // The backup position comes from the sector being written. It is used only inside the
        // reserved area, as any other number would hit the main boot sector or a FAT.
        if (backup != 0 && backup < layout_.reserved) ok = writeSectors(backup, 1, sector.data()) && ok;
    }
    return ok;
}

bool FatResize::updateFsInfo(u32 freeClusters) {
    std::vector<u8> s;
    // A volume without an FSInfo sector has nothing to update and counts as success; a failed read
    // does not.
    if (geo_.fsInfoSector == 0 || !readSectors(geo_.fsInfoSector, 1, s)) return geo_.fsInfoSector == 0;
    storeField(s.data(), &FatFsInfo::freeClusters, freeClusters);
    return writeSectors(geo_.fsInfoSector, 1, s.data());
}

// FAT16 growing within its type, or FAT32 growing.
bool FatResize::grow() {
    // Cluster numbers start at 2, so this is the first entry behind the last old cluster.
    const u32 tailEntry = geo_.clusterCount + 2;
    // Counts the partly used sector as a whole one, matching what clearFatTail reports for each
    // copy.
    const u64 tailSectors = layout_.fatSize - u64(tailEntry) * geo_.entryBits() / 8 / geo_.bytesPerSector;
    storeProgress(total_, u32(tailSectors * geo_.fatCount));
    storeProgress(done_, 0);
    bool ok = true;
    for (u32 k = 0; k < geo_.fatCount; ++k) ok = clearFatTail(k, tailEntry) && ok;

    // Read and patched rather than built anew, which keeps the boot code and the fields that do
    // not change. By now the entries of the added clusters have been cleared to free.
    std::vector<u8> boot;
    if (!readSectors(0, 1, boot)) return false;
    const bool fat32 = geo_.type == FatType::Fat32;
    // One of the two totals holds the size: the 16-bit one whenever it fits (FAT16).
    const bool small = !fat32 && newSectors_ <= 0xFFFF;
    storeField(boot.data(), &FatBiosParams::totalSectors16, small ? u16(newSectors_) : 0);
    storeField(boot.data(), &FatBiosParams::totalSectors32, small ? 0 : u32(newSectors_));
    // The 16-bit field is wide enough for FAT16: the plan switches to FAT32 once a FAT would
    // exceed 0xFFFF sectors.
    if (fat32) storeField(boot.data() + fat::kBootTailAt, &Fat32BootTail::fatSize32, layout_.fatSize);
    else storeField(boot.data(), &FatBiosParams::fatSize16, u16(layout_.fatSize));
    ok = writeBootSector(boot, fat32) && ok;
    if (fat32) ok = updateFsInfo(newFreeClusters()) && ok;
    storeProgress(done_, loadProgress(total_));
    // After any failure the volume object keeps describing its old layout.
    if (ok) volume_.adoptGrowth(u32(newSectors_), layout_.fatSize, layout_.firstDataSector, layout_.clusterCount,
                                newFreeClusters());
    return ok;
}

std::vector<u32> FatResize::convertedFat(const std::vector<u8>& oldFat, u32 rootClusters, u32* rootFirst,
                                         u32* freeCount) const {
    std::vector<u32> fat(size_t(layout_.clusterCount) + 2, 0);
    // Entry 0 repeats the media byte in its low eight bits: 0xF8 gives 0x0FFFFFF8. Entry 1 has all
    // 28 bits set, which includes the clean and error-free flags.
    fat[0] = 0x0FFFFF00 | geo_.media;
    fat[1] = fat::kFat32End;
    u32 used = 0;
    for (u32 c = 2; c <= geo_.clusterCount + 1; ++c) {
        u16 v;
        std::memcpy(&v, oldFat.data() + size_t(c) * 2, sizeof v);
        // Bad-cluster and end-of-chain marks keep their meaning.
        fat[c] = v < kFat16FirstSpecial ? v : v + kFat32SpecialBase;
        // Bad clusters are counted as used too, so they never enter the free count.
        if (v) ++used;
    }
    // The root directory's chain: in the new clusters behind the old ones first, where
    // no data lies.
    u32 prev = 0, found = 0;
    *rootFirst = 0;
    // Starts at the first added cluster and wraps round to the old ones. With 60000 old and 70000
    // new clusters it tries 60002 to 70001, then 2 onwards.
    for (u64 i = 0; i < layout_.clusterCount && found < rootClusters; ++i) {
        const u32 c = u32((u64(geo_.clusterCount) + i) % layout_.clusterCount + 2);
        if (fat[c] != 0) continue;
        // Each cluster is marked as the end when taken and relinked only when a successor is
        // found, so the chain is terminated at every step.
        fat[c] = fat::kFat32End;
        if (prev) fat[prev] = c;
        else *rootFirst = c;
        prev = c;
        ++found;
    }
    *freeCount = layout_.clusterCount - used - found;
    // Zero is no valid data cluster and tells the caller that the chain is incomplete and the
    // table must not be written.
    if (found < rootClusters) *rootFirst = 0;
    return fat;
}

bool FatResize::convert() {
    const u32 ss = geo_.bytesPerSector, spc = geo_.sectorsPerCluster;
    const u32 rootSectors = geo_.rootDirSectors;
    Logger::line(kLogInfo, "new_clustercount: ", layout_.clusterCount);
    // Where the copy left the old root directory (just in front of the new data area)
    // and the old first FAT (at the new reserved area's end); both are overwritten below.
    std::vector<u8> root, oldFat, boot;
    if (!readSectors(layout_.firstDataSector - rootSectors, rootSectors, root) ||
        !readSectors(layout_.reserved, geo_.fatSize, oldFat) || !readSectors(0, 1, boot))
        return false;
    // Rounded up to whole clusters: 32 root sectors need four clusters of 8 sectors, or one of 64.
    // At least one is required, as a FAT32 root directory is a cluster chain.
    const u32 rootClusters = std::max<u32>(1, (rootSectors + spc - 1) / spc);
    u32 rootFirst = 0, freeCount = 0;
    std::vector<u32> fat = convertedFat(oldFat, rootClusters, &rootFirst, &freeCount);
    // Nothing has been written up to here, so giving up leaves the device as the copy left it.
    if (!rootFirst) {
        Logger::line(kLogError, "No room for the root directory of the converted FAT volume");
        return false;
    }
    Logger::line(kLogInfo, "First cluster of root dir: ", rootFirst);
    // Pads the table to the full size of a FAT copy, because the loop below writes whole sectors
    // from this buffer.
    fat.resize(size_t(layout_.fatSize) * ss / 4, 0);

    storeProgress(total_, geo_.fatCount * layout_.fatSize + rootClusters * spc);
    storeProgress(done_, 0);
    bool ok = true;
    // The host is little-endian, so the table in memory already has its on-disk form.
    const u8* bytes = reinterpret_cast<const u8*>(fat.data());
    for (u32 k = 0; k < geo_.fatCount; ++k) {
        const u64 start = layout_.reserved + u64(k) * layout_.fatSize;
        for (u32 s = 0; s < layout_.fatSize; s += kPieceSectors) {
            const u32 n = std::min(kPieceSectors, layout_.fatSize - s);
            ok = writeSectors(start + s, n, bytes + size_t(s) * ss) && ok;
            advance(n);
        }
    }
    // The root directory's entries, in whole clusters padded with free entries.
    const u32 clusterBytes = spc * ss;
    root.resize(size_t(rootClusters) * clusterBytes, 0);
    u32 c = rootFirst;
    // Follows the chain just built, since its clusters need not be adjacent. The last step loads
    // the end mark into c, which is not used again.
    for (u32 i = 0; i < rootClusters; ++i, c = fat[c]) {
        ok = writeSectors(layout_.firstDataSector + u64(c - 2) * spc, spc,
                          root.data() + size_t(i) * clusterBytes) && ok;
        advance(spc);
    }

    // The reserved sectors the copy did not fill, then FSInfo and the boot sector.
    ok = writeZeros(geo_.firstFatSector, layout_.reserved - geo_.firstFatSector) && ok;
    std::vector<u8> info(ss, 0);
    storeField(info.data(), &FatFsInfo::leadSignature, fat::kFsInfoLeadSignature);
    storeField(info.data(), &FatFsInfo::structSignature, fat::kFsInfoStructSignature);
    storeField(info.data(), &FatFsInfo::freeClusters, freeCount);
    // All ones means that no hint is given for where to look for a free cluster.
    storeField(info.data(), &FatFsInfo::nextFree, 0xFFFFFFFF);
    storeField(info.data(), &FatFsInfo::trailSignature, fat::kFsInfoTrailSignature);
    // Has to follow the zeroing above, which covers this sector and the backup's when the old FAT
    // began in front of them.
    ok = writeSectors(kFsInfoSector, 1, info.data()) && ok;
    convertBootSector(boot, rootFirst);
    // The boot sector goes last, when the structures it describes have been written. The backup is
    // attempted only if the main sector was written.
    ok = writeSectors(0, 1, boot.data()) && writeSectors(kBackupBootSector, 1, boot.data()) && ok;
    storeProgress(done_, loadProgress(total_));
    return ok;
}

void FatResize::convertBootSector(std::vector<u8>& boot, u32 rootCluster) const {
    // The FAT16 and FAT32 tails share the same bytes, so the old sector is kept aside: clearing
    // the new tail would otherwise wipe the drive number, serial and label carried over below.
    FatBootSector old;
    std::memcpy(&old, boot.data(), sizeof old);
    FatBootSector b = old;
    b.bpb.reservedSectors = u16(layout_.reserved);
    // A zero root entry count and a zero 16-bit FAT size are what mark the fields behind them as
    // FAT32.
    b.bpb.rootEntries = 0;
    b.bpb.totalSectors16 = 0;
    b.bpb.fatSize16 = 0;
    b.bpb.totalSectors32 = u32(newSectors_);
    Fat32BootTail& t = b.fat32;
    std::memset(&t, 0, sizeof t);
    t.fatSize32 = layout_.fatSize;
    t.rootCluster = rootCluster;
    t.fsInfoSector = kFsInfoSector;
    t.backupBootSector = kBackupBootSector;
    t.driveNumber = old.fat16.driveNumber;
    t.reserved1 = old.fat16.reserved;
    t.bootSignature = old.fat16.bootSignature;
    t.serial = old.fat16.serial;
    std::memcpy(t.label, old.fat16.label, sizeof t.label);
    std::memcpy(t.fsTypeName, "FAT32   ", sizeof t.fsTypeName);
    // Only the header bytes are replaced; the boot code behind them stays.
    std::memcpy(boot.data(), &b, sizeof b);
    // A short jump into the fields just written would run them as code.
    const bool shortJump = old.bpb.jump[0] == 0xEB;
    // A short jump counts from the byte after its two-byte instruction: 0xEB 0x3C leads to offset
    // 62, which lies within the FAT32 fields.
    const u32 target = shortJump ? 2u + old.bpb.jump[1] : 0u;
    if (shortJump && target < sizeof(FatBootSector)) {
        boot[0] = 0xEB;
        // Aims the jump just behind the fields, where the replacement code is copied. The two
        // bytes of the instruction are subtracted for the same reason as above.
        boot[1] = u8(sizeof(FatBootSector) - 2);
        boot[2] = 0x90;
        std::memcpy(boot.data() + sizeof(FatBootSector), kNoBootCode, sizeof kNoBootCode);
    }
}
