// What differs between FAT12, FAT16 and FAT32: entry width and special values, the dirty
// test, and FAT32's root chain, FSInfo sector and allocation hint.
#include <vector>

#include "engine/base/Logger.h"
#include "filesystems/fat/FatDirectory.h"
#include "filesystems/fat/FatFile.h"
#include "filesystems/fat/FatLayout.h"
#include "filesystems/fat/FatVolume.h"
#include "runtime/core/Mem.h"

namespace {

// Each FAT width supplies its own raw entry read and write, which turn a cluster number into a
// byte position in the table and reach it through fatByte. Reads use copy 0 alone, while writes go
// to each copy and return false if one could not be reached. The FAT32 part also keeps state from
// init to the destructor: fsInfoValid_ decides whether the stored free count and search hint are
// loaded, blanked before the first change and written back at the end.
[[nodiscard]] u32 specialOf(FatVolume::Special kind, u32 endOfChain, u32 bad, u32 endMark) {
    switch (kind) {
        case FatVolume::Special::Free: return 0;
        case FatVolume::Special::EndOfChain: return endOfChain;
        case FatVolume::Special::Bad: return bad;
        default: return endMark;
    }
}

}  // namespace

// ---- FAT12 ----------------------------------------------------------------------------

u32 Fat12Volume::specialValue(Special kind) const { return specialOf(kind, fat::kFat12EndMin, fat::kFat12Bad, fat::kFat12End); }

bool Fat12Volume::readRawEntry(u32 cluster, u32* value) {
    // The 12 bits lie in a 16-bit word that may straddle two sectors.
    const u64 at = u64(cluster) + cluster / 2;
    const u8* lo = fatByte(0, at);
    if (!lo) return false;
    // Copied out before the next fatByte call, so the result does not depend on lo staying valid
    // if that call moves to another sector.
    const u8 b0 = *lo;
    const u8* hi = fatByte(0, at + 1);
    if (!hi) return false;
    // Clusters 2 and 3 share bytes 3 to 5: cluster 2 starts at byte 3 and takes the low 12 bits of
    // its word, cluster 3 starts at byte 4 and takes the high 12.
    const u32 word = u32(b0) | u32(*hi) << 8;
    *value = (cluster & 1) ? word >> 4 : word & 0xFFF;
    return true;
}

bool Fat12Volume::writeRawEntry(u32 cluster, u32 value) {
    // A wider value would spill into the four bits that belong to the neighbouring entry.
    if (value > 0xFFF) return false;
    const u64 at = u64(cluster) + cluster / 2;
    bool ok = true;
    // Writing 0xABC to cluster 3 puts 0xC in the upper half of the first byte and 0xAB in the
    // second. For cluster 2 the first byte becomes 0xBC and 0xA goes in the lower half of the
    // second. The other half byte is kept, as it is part of the neighbour.
    for (u32 c = 0; c < fatCopies(); ++c) {
        u8* lo = fatByte(c, at);
        if (!lo) {
            ok = false;
            continue;
        }
        *lo = (cluster & 1) ? u8((*lo & 0x0F) | (value << 4)) : u8(value);
        markFatDirty(c);
        u8* hi = fatByte(c, at + 1);
        if (!hi) {
            ok = false;
            continue;
        }
        *hi = (cluster & 1) ? u8(value >> 4) : u8((*hi & 0xF0) | (value >> 8));
        markFatDirty(c);
    }
    return ok;
}

// ---- FAT16 ----------------------------------------------------------------------------

u32 Fat16Volume::specialValue(Special kind) const { return specialOf(kind, fat::kFat16EndMin, fat::kFat16Bad, fat::kFat16End); }

bool Fat16Volume::isDirty() {
    u32 v;
    // One cleared bit of the healthy mask is enough to make the volume dirty. An unreadable entry
    // gives false, so false alone does not prove the entry was healthy.
    return readEntry(1, &v) && (v & fat::kFat16Healthy) != fat::kFat16Healthy;
}

bool Fat16Volume::readRawEntry(u32 cluster, u32* value) {
    const u8* p = fatByte(0, u64(cluster) * 2);
    if (!p) return false;
    *value = le16(p);
    return true;
}

bool Fat16Volume::writeRawEntry(u32 cluster, u32 value) {
    if (value > 0xFFFF) return false;
    bool ok = true;
    for (u32 c = 0; c < fatCopies(); ++c) {
        u8* p = fatByte(c, u64(cluster) * 2);
        // A copy that cannot be reached is skipped, and the remaining ones still receive the
        // value.
        if (!p) {
            ok = false;
            continue;
        }
        putLe16(p, u16(value));
        markFatDirty(c);
    }
    return ok;
}

// ---- FAT32 ----------------------------------------------------------------------------

u32 Fat32Volume::specialValue(Special kind) const { return specialOf(kind, fat::kFat32EndMin, fat::kFat32Bad, fat::kFat32End); }

bool Fat32Volume::isDirty() {
    u32 v;
    return readEntry(1, &v) && (v & fat::kFat32Healthy) != fat::kFat32Healthy;
}

bool Fat32Volume::readRawEntry(u32 cluster, u32* value) {
    const u8* p = fatByte(0, u64(cluster) * 4);
    if (!p) return false;
    *value = le32(p) & fat::kFat32EntryMask;
    return true;
}

bool Fat32Volume::writeRawEntry(u32 cluster, u32 value) {
    // Refused rather than masked, because a larger value would overwrite the reserved bits kept
    // below.
    if (value > fat::kFat32EntryMask) return false;
    bool ok = true;
    for (u32 c = 0; c < fatCopies(); ++c) {
        u8* p = fatByte(c, u64(cluster) * 4);
        if (!p) {
            ok = false;
            continue;
        }
        // The top four bits are reserved: they keep what the entry held.
        putLe32(p, (le32(p) & ~fat::kFat32EntryMask) | value);
        markFatDirty(c);
    }
    return ok;
}

// Returns true on each path: without a usable FSInfo sector the counters are not loaded, and
// without a usable root cluster root_ is not set.
bool Fat32Volume::init() {
    if (geo_.fsInfoSector) {
        std::vector<u8> sector(geo_.bytesPerSector);
        FatFsInfo info{};
        if (device_->read(geo_.fsInfoSector, 1, sector.data()) == 1) {
            Mem::copy(&info, sector.data(), sizeof info);
            fsInfoValid_ =
                info.leadSignature == fat::kFsInfoLeadSignature && info.structSignature == fat::kFsInfoStructSignature;
        }
        if (fsInfoValid_) {
            // The on-disk count is in clusters and the cache in sectors, so 1000 free clusters of
            // 8 sectors become 8000. The all-ones value beforeFirstWrite stores fails this range
            // check, so a volume that was not closed normally opens without a stored count.
            if (info.freeClusters <= geo_.clusterCount) freeCache_ = u64(info.freeClusters) * geo_.sectorsPerCluster;
            if (geo_.isDataCluster(info.nextFree)) nextFree_ = info.nextFree;
        }
    }
    if (geo_.rootCluster == 0) {
        Logger::line(kLogWarning, "RootDir cluster == 0");
        return true;
    }
    if (!geo_.isDataCluster(geo_.rootCluster)) {
        Logger::line(kLogError, "Root directory cluster out of range: ", geo_.rootCluster);
        return true;
    }
    ExtentList runs = readChain(geo_.rootCluster);
    Ref<FatFile> file = FatFile::createRoot(Ref<FatVolume>(this), runs);
    if (file) root_ = FatDir::create(file, true);
    return true;
}

bool Fat32Volume::writeFsInfo(u32 freeClusters, u32 nextFree) {
    std::vector<u8> sector(geo_.bytesPerSector);
    // The sector is read first so that the bytes outside the FatFsInfo structure go back
    // unchanged, and a sector without both signatures is not overwritten.
    if (device_->read(geo_.fsInfoSector, 1, sector.data()) != 1) return false;
    FatFsInfo info;
    Mem::copy(&info, sector.data(), sizeof info);
    if (info.leadSignature != fat::kFsInfoLeadSignature || info.structSignature != fat::kFsInfoStructSignature) return false;
    info.freeClusters = freeClusters;
    info.nextFree = nextFree;
    Mem::copy(sector.data(), &info, sizeof info);
    return device_->write(geo_.fsInfoSector, 1, sector.data()) == 1;
}

void Fat32Volume::beforeFirstWrite() {
    // While the volume is being changed its counters are unknown to anyone else.
    // Best effort: unknown counters are what a reader assumes of an unwritten FSInfo too.
    if (fsInfoValid_) (void)writeFsInfo(~u32(0), ~u32(0));
}

Fat32Volume::~Fat32Volume() {
    // A volume that was only read keeps its FSInfo sector as it was.
    if (!wroteAnything() || !fsInfoValid_) return;
    (void)flush();  // a failed write is logged there
    // Counted after the flush, and turned back from sectors into the clusters that init expects.
    const u32 freeClusters = u32(freeSectors() / geo_.sectorsPerCluster);
    if (!writeFsInfo(freeClusters, geo_.isDataCluster(nextFree_) ? nextFree_ : ~u32(0)))
        Logger::line(kLogError, "Couldn't update FSInfo sector");
}

// Data clusters are numbered from 2, so a missing or out-of-range hint starts the search at the
// beginning.
u32 Fat32Volume::allocationStart() { return geo_.isDataCluster(nextFree_) ? nextFree_ : 2; }
