/*
 * Opens a FAT volume from its boot sector, then serves its cluster chains, free space, raw data
 * and used-extent iteration. build reads the geometry and picks the class for the FAT type; those
 * classes supply readRawEntry and writeRawEntry, on which the chain, allocation and counting code
 * rests. Each FAT copy has its own cache and file contents share one data window; flush writes
 * both back. Methods that hold mon_ call others that take it again, so the monitor has to stay
 * re-enterable. An iteration starts with rewind and steps through nextUsedExtent, and shiftForSize
 * answers for the extent last given.
 */
#include "filesystems/fat/FatVolume.h"

#include "filesystems/LayoutField.h"
#include "filesystems/fat/FatResize.h"
#include "filesystems/fat/FatResizeLayout.h"

#include <algorithm>
#include <vector>

#include "engine/base/Logger.h"
#include "filesystems/BootAreaChecks.h"
#include "filesystems/FileSystemDrivers.h"
#include "filesystems/fat/FatDirectory.h"
#include "filesystems/fat/FatFile.h"
#include "runtime/core/Mem.h"

[[nodiscard]] Ref<FileSystem> openFatFileSystem(Ref<BlockDev> device) { return FatVolume::open(std::move(device)); }

// ---- opening -------------------------------------------------------------------------

bool FatVolume::checkBootSector(const u8* buffer, u32 length, BootAreaInfo* out) {
    return checkFatBootArea(buffer, length, out);
}

s32 FatVolume::readBootBlock(Ref<BlockDev> device) {
    if (!device) return -1;
    std::vector<u8> sector(device->sectorSize());
    if (sector.empty() || device->read(0, 1, sector.data()) != 1) {
        Logger::line(kLogError, "Couldn't read boot block");
        return -1;
    }
    BootAreaInfo info;
    if (!checkBootSector(sector.data(), u32(sector.size()), &info) || info.type > kFsFat32) return -1;
    return s32(info.type);
}

Ref<FatVolume> FatVolume::build(const Ref<BlockDev>& device) {
    const u32 sectorSize = device->sectorSize();
    if (sectorSize < 512 || sectorSize > 4096) return nullptr;
    std::vector<u8> sector(sectorSize);
    if (device->read(0, 1, sector.data()) != 1) {
        Logger::line(kLogError, "Couldn't read boot block");
        return nullptr;
    }
    FatGeometry geo;
    const char* why = nullptr;
    if (!FatBootCheck::geometry(sector.data(), sectorSize, sectorSize, device->sectorCount(), &geo, &why)) {
        // Not being FAT is the normal case for the probe; a damaged FAT deserves a line.
        if (checkFatBootArea(sector.data(), sectorSize, nullptr)) Logger::line(kLogError, why);
        return nullptr;
    }
    Ref<FatVolume> vol;
    switch (geo.type) {
        case FatType::Fat12: vol = makeRef<Fat12Volume>(device, geo); break;
        case FatType::Fat16: vol = makeRef<Fat16Volume>(device, geo); break;
        case FatType::Fat32: vol = makeRef<Fat32Volume>(device, geo); break;
    }
    // init is virtual and hands a reference to the volume to its root directory, so it runs here,
    // on the finished object, and not in the constructor.
    if (!vol || !vol->init()) return nullptr;
    return vol;
}

Ref<FatVolume> FatVolume::openVolume(Ref<BlockDev> device) {
    if (!device) return nullptr;
    Ref<FatVolume> vol = build(device);
    // The mark only causes a warning; the volume is opened all the same.
    if (vol && vol->isDirty()) Logger::line(kLogWarning, "FAT file system marked dirty");
    return vol;
}

Ref<FileSystem> FatVolume::open(Ref<BlockDev> device) { return openVolume(std::move(device)); }

FatVolume::FatVolume(Ref<BlockDev> device, const FatGeometry& geo)
    : device_(std::move(device)), geo_(geo), mon_(Mon::create()) {
    for (u32 i = 0; i < geo_.fatCount; ++i) {
        auto cache = std::make_unique<FatCache>(device_);
        // With the first FAT at sector 32 and 1000 sectors per copy, the bounds are 32 and 1032
        // for copy 0, then 1032 and 2032 for copy 1.
        const u64 first = u64(geo_.firstFatSector) + u64(i) * geo_.fatSize;
        cache->setDomain(first, first + geo_.fatSize);
        caches_.push_back(std::move(cache));
    }
    data_ = std::make_unique<FatDataBuffer>(device_, geo_.totalSectors);
}

FatVolume::~FatVolume() { (void)flush(); }  // a failed write is logged there

bool FatVolume::init() {
    root_ = FatRootDir::create(Ref<FatVolume>(this));
    return root_ != nullptr;
}

Ref<FATDirBase> FatVolume::rootDirectory() {
    MonGuard g(*mon_);
    return root_;
}

bool FatVolume::flush() {
    MonGuard g(*mon_);
    bool ok = data_->flush();
    // The flush call stands left of the && so that the remaining copies are still written after
    // one has failed.
    for (auto& c : caches_) ok = c->flush() && ok;
    return ok;
}

// Pending writes go out first, while the caches and the window still have their old bounds. The
// first FAT sector stays where it was; later copies move up because fatSize grows.
void FatVolume::adoptGrowth(u32 totalSectors, u32 fatSize, u32 firstDataSector, u32 clusterCount, u64 freeClusters) {
    MonGuard g(*mon_);
    (void)flush();
    geo_.totalSectors = totalSectors;
    geo_.fatSize = fatSize;
    geo_.firstDataSector = firstDataSector;
    geo_.clusterCount = clusterCount;
    for (u32 i = 0; i < caches_.size(); ++i) {
        const u64 first = u64(geo_.firstFatSector) + u64(i) * geo_.fatSize;
        caches_[i]->setDomain(first, first + geo_.fatSize);
    }
    // The old window may hold sectors the resize rewrote behind it.
    data_ = std::make_unique<FatDataBuffer>(device_, geo_.totalSectors);
    // The argument counts clusters, the cached value sectors.
    freeCache_ = freeClusters * geo_.sectorsPerCluster;
    forgetHighest();
    lastReported_ = ~u64(0);
}

void FatVolume::noteWrite() {
    if (wrote_) return;
    // The flag is set before the hook runs, so a hook that itself writes through this class does
    // not start the hook again.
    wrote_ = true;
    beforeFirstWrite();
}

// ---- FAT entries ----------------------------------------------------------------------

u8* FatVolume::fatByte(u32 copy, u64 byteOffset) {
    // With 512-byte sectors, the first FAT at 32 and 1000 sectors per copy, offset 1030 in copy 1
    // lies in sector 32 + 1000 + 2 = 1034, at byte 6.
    const u64 sector = u64(geo_.firstFatSector) + u64(copy) * geo_.fatSize + byteOffset / geo_.bytesPerSector;
    u8* p = caches_[copy]->getBlock(sector);
    return p ? p + byteOffset % geo_.bytesPerSector : nullptr;
}

bool FatVolume::readEntry(u32 cluster, u32* value) {
    MonGuard g(*mon_);
    // Cluster numbers start at 2, so a volume of 100 clusters has entries 0 to 101. The sum is
    // taken in 64 bits so that it cannot wrap.
    if (u64(cluster) >= u64(geo_.clusterCount) + 2) return false;
    u32 v = 0;
    if (!readRawEntry(cluster, &v)) return false;
    if (value) *value = v;
    return true;
}

bool FatVolume::writeEntry(u32 cluster, u32 value) {
    MonGuard g(*mon_);
    // Refused before noteWrite, so a bad argument does not count as the first change of the
    // volume.
    if (u64(cluster) >= u64(geo_.clusterCount) + 2 || value > specialValue(Special::EndMark)) return false;
    noteWrite();
    // Any changed entry can raise or lower the highest used cluster.
    forgetHighest();
    return writeRawEntry(cluster, value);
}

bool FatVolume::patchBootSector(const std::function<void(u8*)>& fn) {
    MonGuard g(*mon_);
    std::vector<u8> sector(geo_.bytesPerSector);
    std::vector<u64> copies{0};
    // A zero backup sector means that there is none. Each copy is read and patched by itself, so
    // other differences between the two stay. When the backup fails, the main sector has already
    // been changed.
    if (geo_.backupBootSector) copies.push_back(geo_.backupBootSector);
    for (u64 at : copies) {
        if (device_->read(at, 1, sector.data()) != 1) return false;
        fn(sector.data());
        if (device_->write(at, 1, sector.data()) != 1) return false;
    }
    return true;
}

bool FatVolume::getVolumeId(void* buffer, u32 size) {
    if (!buffer || size < 4) return false;
    std::vector<u8> sector(geo_.bytesPerSector);
    MonGuard g(*mon_);
    if (device_->read(0, 1, sector.data()) != 1) return false;
    Mem::copy(buffer, sector.data() + serialOffset(), 4);
    return true;
}

bool FatVolume::setVolumeId(const void* buffer, u32 size) {
    if (!buffer || size != 4) return false;
    return patchBootSector([&](u8* s) { Mem::copy(s + serialOffset(), buffer, 4); });
}

bool FatVolume::setBootGeometry(u16 sectorsPerTrack, u16 heads, u32 hiddenSectors) {
    return patchBootSector([&](u8* s) {
        storeField(s, &FatBiosParams::sectorsPerTrack, sectorsPerTrack);
        storeField(s, &FatBiosParams::heads, heads);
        storeField(s, &FatBiosParams::hiddenSectors, hiddenSectors);
    });
}

// ---- space ----------------------------------------------------------------------------

u64 FatVolume::freeSectors() {
    MonGuard g(*mon_);
    // All ones stands for unknown, and a count above the volume's total cannot be right; both lead
    // to a scan of the whole table. Later calls answer from the cached value, which adjustFree
    // keeps current.
    if (freeCache_ == ~u64(0) || freeCache_ > geo_.totalSectors) {
        u64 count = 0;
        for (u32 k = 2; k <= geo_.clusterCount + 1; ++k) {
            u32 v;
            // An unreadable entry is never counted as free.
            if (readRawEntry(k, &v) && v == specialValue(Special::Free)) ++count;
        }
        freeCache_ = count * geo_.sectorsPerCluster;
    }
    return freeCache_;
}

void FatVolume::adjustFree(s64 clusters) {
    if (freeCache_ == ~u64(0)) return;
    const s64 sectors = clusters * s64(geo_.sectorsPerCluster);
    // Taking away more than the cached count proves the count wrong, so it becomes unknown and
    // freeSectors scans again. With 16 sectors cached, allocating 3 clusters of 8 sectors (-24)
    // does this.
    if (sectors < 0 && u64(-sectors) > freeCache_) freeCache_ = ~u64(0);
    else freeCache_ = u64(s64(freeCache_) + sectors);
}

u32 FatVolume::highestUsedCluster() {
    if (highestUsed_ == ~u32(0)) {
        highestUsed_ = 1;
        for (u32 k = geo_.clusterCount + 1; k >= 2; --k) {
            u32 v;
            // An unreadable entry counts as used, and so does a bad one, so the minimum size is
            // not set below a cluster that may hold data. The result stays 1 when every cluster is
            // free.
            if (!readRawEntry(k, &v) || v != specialValue(Special::Free)) {
                highestUsed_ = k;
                break;
            }
        }
    }
    return highestUsed_;
}

bool FatVolume::clearBadBlocks() {
    MonGuard g(*mon_);
    s64 freed = 0;
    for (u32 k = 2; k <= geo_.clusterCount + 1; ++k) {
        u32 v;
        if (readRawEntry(k, &v) && v == specialValue(Special::Bad) && writeEntry(k, specialValue(Special::Free))) ++freed;
    }
    adjustFree(freed);
    return true;
}

bool FatVolume::getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
    MonGuard g(*mon_);
    const u64 spc = geo_.sectorsPerCluster;
    // Below 4085 clusters the volume is FAT12, which cannot be resized: all three limits become
    // the size of its data clusters and the result is false.
    if (geo_.clusterCount < 4085) {
        const u64 all = u64(geo_.clusterCount) * spc;
        if (minimum) *minimum = all;
        if (maximum) *maximum = all;
        if (hardMaximum) *hardMaximum = all;
        return false;
    }
    // The larger of two needs decides: the highest used cluster or the type's smallest cluster
    // count. On FAT16 with 4 sectors per cluster and 5000 as the highest used cluster, max(5001,
    // 4088) * 4 gives 20004 sectors.
    if (minimum) *minimum = std::max<u64>(u64(highestUsedCluster()) + 1, u64(minClusterCount()) + 2) * spc;
    // The growth plan bounds what a resize can reach (32-bit total, cluster counts).
    const u64 largest = FatResizePlan::largestSize(geo_);
    if (maximum) *maximum = std::min<u64>(spc << 26, largest);
    if (hardMaximum) *hardMaximum = std::min<u64>(spc << 28, largest);
    return true;
}

bool FatVolume::resize(u64 newSectors, u32* progressDone, u32* progressTotal) {
    return FatResize::resize(*this, newSectors, progressDone, progressTotal);
}

u64 FatVolume::shiftForSize(u64 newSectors) {
    MonGuard g(*mon_);
    // The answer concerns the last sector of the extent nextUsedExtent gave most recently, so it
    // has to be asked before the next extent is fetched. Before the first extent there is nothing
    // to move.
    if (lastReported_ == ~u64(0)) return 0;
    return FatResizePlan::shiftForSize(geo_, newSectors, lastReported_);
}

Ref<String> FatVolume::getLabel() {
    Ref<FATDirBase> root = rootDirectory();
    return root ? root->label() : String::create();
}

// ---- used-extent iteration ------------------------------------------------------------

void FatVolume::rewind(bool usedOnly) {
    // Starts a new pass. Skipping it before the first pass would leave rootChain_ empty, and root
    // clusters marked free would then not be recognised.
    MonGuard g(*mon_);
    usedOnly_ = usedOnly;
    phase_ = 0;
    cursor_ = 2;
    lastReported_ = ~u64(0);
    // A damaged FAT may mark the root directory's own clusters free; the root is copied
    // all the same, as the fixed root area of FAT12/16 is.
    const bool chainedRoot = geo_.type == FatType::Fat32 && geo_.isDataCluster(geo_.rootCluster);
    rootChain_ = chainedRoot ? readChain(geo_.rootCluster) : ExtentList();
    for (const ClusterRun& r : rootChain_.runs()) {
        for (u32 i = 0; i < r.count; ++i) {
            u32 v;
            if (readRawEntry(r.first + i, &v) && v == specialValue(Special::Free))
                Logger::line(kLogWarning, "FAT32 root directory cluster ", r.first + i, " is marked free; copied all the same");
        }
    }
}

bool FatVolume::inRootChain(u32 cluster) const {
    // Comparing the difference with the count avoids the sum first + count, which could overflow
    // 32 bits.
    for (const ClusterRun& r : rootChain_.runs())
        if (cluster >= r.first && cluster - r.first < r.count) return true;
    return false;
}

bool FatVolume::entryUsedForCopy(u32 cluster) {
    u32 v;
    if (!readRawEntry(cluster, &v)) return true;  // unknown content is copied, never skipped
    return (v != specialValue(Special::Free) && v != specialValue(Special::Bad)) || inRootChain(cluster);
}

bool FatVolume::nextUsedExtent(SectorExtent* out) {
    MonGuard g(*mon_);
    // Stays empty unless a phase below fills it; leaving the loop with it empty ends the
    // iteration.
    SectorExtent e;
    const u32 fatPhases = geo_.fatCount;
    const bool fixedRoot = geo_.type != FatType::Fat32 && geo_.rootDirSectors != 0;
    for (;;) {
        // With two FAT copies, phase 1 is the reserved area, 2 and 3 are the FATs, 4 is the fixed
        // root area and 5 the data area. The data phase sets the counter back to 4, so the next
        // call arrives at 5 again.
        ++phase_;
        if (phase_ == 1) {
            e = {0, u64(geo_.firstFatSector) - 1};
            break;
        }
        if (phase_ <= 1 + fatPhases) {
            const u64 first = u64(geo_.firstFatSector) + u64(phase_ - 2) * geo_.fatSize;
            e = {first, first + geo_.fatSize - 1};
            break;
        }
        if (phase_ == 2 + fatPhases) {
            if (!fixedRoot) continue;
            e = {geo_.rootDirFirstSector(), u64(geo_.firstDataSector) - 1};
            break;
        }
        // Data area: stay in this phase until the clusters run out.
        phase_ = 2 + fatPhases;
        if (!usedOnly_) {
            // A cursor of 0 marks the data area as done, since no data cluster has that number. A
            // full pass gives one extent that runs to the end of the device, not just to the end
            // of the volume.
            if (cursor_ == 0) break;
            cursor_ = 0;
            const u64 last = device_->sectorCount() - 1;
            e = {geo_.firstDataSector, last};
            break;
        }
        const u32 endCluster = geo_.clusterCount + 2;
        u32 k = cursor_;
        while (k >= 2 && k < endCluster && !entryUsedForCopy(k)) ++k;
        if (k < 2 || k >= endCluster) {
            cursor_ = 0;
            // A used-only pass closes with the volume's last sector, even if unused, so that the
            // extents reach the full volume size. It is left out when the previous extent already
            // covered it.
            const u64 lastSector = u64(geo_.totalSectors) - 1;
            if (lastReported_ != ~u64(0) && lastReported_ >= lastSector) break;
            e = {lastSector, lastSector};
            break;
        }
        e = {clusterToSector(k), clusterToSector(k + 1) - 1};
        u64 gap = 0;
        // The extent's end moves only when a used cluster is met, so free clusters are included
        // only between used ones and trailing ones are dropped.
        for (++k; k < endCluster; ++k) {
            u32 v;
            const bool known = readRawEntry(k, &v);
            if (!known || (v != specialValue(Special::Free) && v != specialValue(Special::Bad)) || inRootChain(k)) {
                e.last = clusterToSector(k + 1) - 1;
                gap = 0;
            } else if (v == specialValue(Special::Free)) {
                gap += geo_.sectorsPerCluster;
                // With 8 sectors per cluster and a gap limit of 32, four free clusters in a row
                // are bridged; the fifth makes 40 and ends the extent.
                if (gap > maxGap_) break;
            } else {
                // A bad cluster ends the extent at once, whatever the gap limit, so that a copy
                // does not read it.
                break;
            }
        }
        cursor_ = k;
        break;
    }
    if (e.isNone()) {
        if (out) *out = e;
        return false;
    }
    lastReported_ = e.last;
    if (out) *out = e;
    return true;
}

// ---- chains ---------------------------------------------------------------------------

ExtentList FatVolume::readChain(u32 firstCluster) {
    MonGuard g(*mon_);
    ExtentList list;
    // Cluster 0 stands for a chain without clusters, which is no error and needs no log line.
    if (firstCluster == 0) return list;
    if (!geo_.isDataCluster(firstCluster)) {
        Logger::line(kLogError, "Broken cluster chain at cluster ", firstCluster);
        return list;
    }
    // No chain holds more clusters than the volume, nor more than a 32-bit size needs.
    const u64 sizeBound = (u64(0xFFFFFFFF) + geo_.clusterBytes() - 1) / geo_.clusterBytes();
    const u64 limit = std::min<u64>(geo_.clusterCount, sizeBound);
    ExtentList::Runs runs;
    u64 collected = 0;
    u32 cur = firstCluster;
    for (;;) {
        // Neighbouring clusters are joined into one run that also holds its position in the chain:
        // 5, 6, 7, 20 becomes {5, 0, 3} and {20, 3, 1}.
        if (!runs.empty() && u64(runs.back().first) + runs.back().count == cur) {
            ++runs.back().count;
        } else {
            runs.push_back({cur, u32(collected), 1});
        }
        // A loop such as 5, 6, 5 shows only by its length. The result is then empty, because the
        // repeated clusters are no usable content; the other breaks below keep what was collected
        // up to the damage.
        if (++collected > limit) {
            Logger::line(kLogError, "Chain too long / cycle detected");
            return ExtentList();
        }
        u32 next;
        if (!readRawEntry(cur, &next)) break;
        // A free or reserved value ends the chain quietly, like a regular end mark.
        if (isEndOfChain(next) || next < 2) break;
        if (next == cur) {
            Logger::line(kLogError, "Self-referencing cluster detected");
            break;
        }
        if (!geo_.isDataCluster(next)) {
            Logger::line(kLogError, "Broken cluster chain at cluster ", cur);
            break;
        }
        cur = next;
    }
    for (const ClusterRun& r : runs) list.append({r});
    return list;
}

// Searches from the given cluster to the end of the table, then from 2 up to it, so every cluster
// is looked at once. 0 means none is free. Unreadable entries are passed over and so never handed
// out.
u32 FatVolume::findFree(u32 from) {
    const u32 last = geo_.clusterCount + 1;
    if (from < 2 || from > last) from = 2;
    const u32 freeValue = specialValue(Special::Free);
    for (u32 k = from; k <= last; ++k) {
        u32 v;
        if (readRawEntry(k, &v) && v == freeValue) return k;
    }
    for (u32 k = 2; k < from; ++k) {
        u32 v;
        if (readRawEntry(k, &v) && v == freeValue) return k;
    }
    return 0;
}

ExtentList FatVolume::allocateClusters(u32 count, u32 lastCluster, u32 startHint) {
    MonGuard g(*mon_);
    ExtentList::Runs runs;
    if (count == 0) return ExtentList();
    if (lastCluster != 0 && !geo_.isDataCluster(lastCluster)) return ExtentList();
    const u32 freeValue = specialValue(Special::Free);
    const u32 endMark = specialValue(Special::EndMark);
    u32 gathered = 0;
    u32 chainEnd = lastCluster;
    // Starting right behind the chain's end favours a contiguous file. A start beyond the table is
    // fine, since findFree goes back to 2.
    u32 searchFrom = lastCluster ? lastCluster + 1 : (startHint ? startHint : allocationStart());
    bool failed = false;
    while (gathered < count) {
        if (chainEnd) {
            u32 v;
            // Linking behind a cluster that is not the end of its chain would cut off the clusters
            // that follow it.
            if (!readRawEntry(chainEnd, &v) || !isEndOfChain(v)) break;
        }
        const u32 k = findFree(searchFrom);
        if (k == 0) {
            Logger::line(kLogWarning, "Drive full :P");
            failed = true;
            break;
        }
        u32 len = 1;
        // Takes as many free neighbours as are still needed. For 5 clusters with 10 to 12 and 20
        // onwards free, the first round takes 10 to 12 and the second 20 and 21.
        while (gathered + len < count && k + len <= geo_.clusterCount + 1) {
            u32 v;
            if (!readRawEntry(k + len, &v) || v != freeValue) break;
            ++len;
        }
        bool linked = true;
        // The new run is linked and given its end mark before the old chain points to it, so the
        // chain never leads into unfinished entries.
        for (u32 i = 0; i + 1 < len && linked; ++i) linked = writeEntry(k + i, k + i + 1);
        linked = linked && writeEntry(k + len - 1, endMark);
        if (linked && chainEnd) linked = writeEntry(chainEnd, k);
        // Recorded even when linking failed, so that the undo below also reaches a half-linked
        // run.
        runs.push_back({k, gathered, len});
        gathered += len;
        if (!linked) {
            failed = true;
            break;
        }
        chainEnd = k + len - 1;
        searchFrom = chainEnd + 1;
    }
    forgetHighest();
    if (failed) {
        // Give back what this call took, so that a failed allocation leaves no
        // clusters linked to a file that does not know them.
        for (const ClusterRun& r : runs)
            for (u32 i = 0; i < r.count; ++i) (void)writeEntry(r.first + i, freeValue);  // best-effort undo
        // The old last cluster may already point to the clusters just given back, so it becomes
        // the end of its chain again.
        if (lastCluster) (void)writeEntry(lastCluster, endMark);
        return ExtentList();
    }
    ExtentList result;
    for (const ClusterRun& r : runs) result.append({r});
    if (!runs.empty()) {
        allocationDone(runs.back().first + runs.back().count);
        // Counted only on success; after an undo the cached count still holds.
        adjustFree(-s64(gathered));
    }
    return result;
}

void FatVolume::freeClusters(const ExtentList& runs, u32 newLastCluster) {
    MonGuard g(*mon_);
    const u32 freeValue = specialValue(Special::Free);
    s64 freed = 0;
    for (const ClusterRun& r : runs.runs()) {
        for (u32 i = 0; i < r.count; ++i) {
            // writeEntry would accept the reserved entries 0 and 1, so the data-cluster test has
            // to keep them from being freed. Only entries really written add to the free count.
            if (geo_.isDataCluster(r.first + i) && writeEntry(r.first + i, freeValue)) ++freed;
        }
    }
    if (newLastCluster >= 2 && !writeEntry(newLastCluster, specialValue(Special::EndMark)))
        Logger::line(kLogError, "The end of a cluster chain could not be marked at ", newLastCluster);
    forgetHighest();
    adjustFree(freed);
}

// ---- data -----------------------------------------------------------------------------

u64 FatVolume::runBytes(u32 cluster, u32 clusters, u32 offset, u32& count) const noexcept {
    // For a run of no clusters this value is meaningless, which is why the test below checks for
    // that first.
    const u64 last = u64(cluster) + clusters - 1;
    const u64 bytes = u64(clusters) * geo_.clusterBytes();
    if (clusters == 0 || !geo_.isDataCluster(cluster) || last > u64(geo_.clusterCount) + 1 || offset >= bytes) {
        count = 0;
        return 0;
    }
    // Two clusters of 4096 bytes from offset 8000 have 192 bytes left, so a count of 1000 becomes
    // 192.
    count = u32(std::min<u64>(count, bytes - offset));
    return clusterToSector(cluster) * geo_.bytesPerSector + offset;
}

u32 FatVolume::readClusterBytes(u32 cluster, u32 offset, void* buffer, u32 count, u32 clusters) {
    const u64 at = runBytes(cluster, clusters, offset, count);
    // runBytes has cut count by reference. Callers test it rather than the returned offset,
    // because 0 covers both a bad range and an empty request.
    if (count == 0) return 0;
    MonGuard g(*mon_);
    return data_->read(at, buffer, count) ? count : 0;
}

u32 FatVolume::writeClusterBytes(u32 cluster, u32 offset, const void* buffer, u32 count, u32 clusters, bool tailFree) {
    const u64 at = runBytes(cluster, clusters, offset, count);
    if (count == 0) return 0;
    MonGuard g(*mon_);
    // The hook for the first write has to run before any data reaches the window.
    noteWrite();
    return data_->write(at, buffer, count, tailFree) ? count : 0;
}

bool FatVolume::readBytes(u64 byteOffset, void* buffer, u32 count) {
    MonGuard g(*mon_);
    return data_->read(byteOffset, buffer, count);
}

bool FatVolume::writeBytes(u64 byteOffset, const void* buffer, u32 count) {
    MonGuard g(*mon_);
    // The offset counts from the start of the volume and is not checked against any cluster here,
    // unlike in writeClusterBytes.
    noteWrite();
    return data_->write(byteOffset, buffer, count);
}

// ---- open-node table ------------------------------------------------------------------

Ref<FatFile> FatVolume::findNode(u64 key) {
    MonGuard g(*mon_);
    auto it = nodes_.find(key);
    if (it == nodes_.end()) return nullptr;
    Ref<FatFile> node = it->second.lock();
    // The table holds weak references and keeps no file alive, so an entry whose file is gone is
    // removed when it is next looked up.
    if (!node) nodes_.erase(it);
    return node;
}

void FatVolume::addNode(u64 key, const Ref<FatFile>& node) {
    MonGuard g(*mon_);
    // Dead entries are swept only from 64 entries on, which spares small tables the walk. Live
    // ones stay, so the table can grow beyond that.
    if (nodes_.size() >= 64) {
        for (auto it = nodes_.begin(); it != nodes_.end();) {
            if (!it->second.lock()) it = nodes_.erase(it);
            else ++it;
        }
    }
    nodes_[key] = WeakRef<FatFile>(node);
}
