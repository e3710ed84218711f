/*
 * Opens an NTFS volume and answers the copy engine's questions about it. open() checks the boot
 * sector, the constructor loads the system records, complete() decides whether enough was found,
 * and the bitmap check then sets bitmapTrusted_. Without that flag the extents cover the whole
 * device, no space counts as free and the bad clusters stay as they are. rewind() and
 * nextUsedExtent() share one cursor, so only one pass can run at a time.
 */
#include "filesystems/ntfs/NTFSFileSystem.h"

#include <bit>

#include "engine/base/Logger.h"
#include "filesystems/BootAreaChecks.h"
#include "filesystems/FileSystemDrivers.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NTFSBitmapCheck.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

[[nodiscard]] Ref<FileSystem> openNtfsFileSystem(Ref<BlockDev> device) { return NTFSFileSystem::create(std::move(device)); }

namespace {

constexpr u16 kBadName[] = {'$', 'B', 'a', 'd'};
// Bytes of the bitmap counted per read of the free-space count.
constexpr u32 kCountPiece = 65536;

} // namespace

bool NTFSFileSystem::checkBootSector(const u8* buffer, u32 length, BootAreaInfo* out) {
    return checkNtfsBootArea(buffer, length, out);
}

Ref<FileSystem> NTFSFileSystem::create(Ref<BlockDev> device) { return open(std::move(device)); }

Ref<NTFSFileSystem> NTFSFileSystem::open(Ref<BlockDev> device) {
    if (!device || device->sectorSize() < 512) return nullptr;
    std::vector<u8> sector(device->sectorSize());
    if (device->read(0, 1, sector.data()) != 1) {
        Logger::line(kLogError, "NTFS: cannot read the boot sector");
        return nullptr;
    }
    if (!checkBootSector(sector.data(), u32(sector.size()), nullptr)) return nullptr;
    NtfsBootSector boot;
    Mem::copy(&boot, sector.data(), sizeof boot);
    Ref<NTFSBootInfo> info = NTFSBootInfo::create(device, boot);
    if (!info) return nullptr;
    Ref<NTFSFileSystem> fs(new NTFSFileSystem(info));
    if (!fs->complete()) {
        Logger::line(kLogError, "NTFS: system files missing or damaged");
        return nullptr;
    }
    // Needs the bitmap reader, which complete() has just made sure of. A failed check does not
    // refuse the volume; it can still be copied whole.
    fs->bitmapTrusted_ = NTFSBitmapCheck::coversSystemFiles(*fs->mft_, *fs->bitmapReader_, fs->clusterCount());
    Logger::line(kLogInfo, "Sectors in volume: ", boot.totalSectors);
    Logger::line(kLogInfo, "First cluster of $MFT: ", boot.mftCluster);
    return fs;
}

// Cannot report failure, so it leaves members null where something is missing; complete() must be
// asked before the object is used.
NTFSFileSystem::NTFSFileSystem(Ref<NTFSBootInfo> boot) : boot_(std::move(boot)) {
    mft_ = Ref<NTFSMFTReader>(new NTFSMFTReader(boot_));
    if (!mft_->valid()) return;
    readVersion();
    bitmapRecord_ = mft_->findFile("$Bitmap");
    if (bitmapRecord_) bitmapData_ = bitmapRecord_->findAttribute(kAttrData);
    if (bitmapData_ && bitmapData_->runsValid()) {
        // One stream serves both freeSectors() and the bitmap reader, so each of them has to seek
        // before it reads.
        bitmapStream_ = bitmapData_->openStream();
        bitmapReader_ = Ref<NTFSBitmapReader>(new NTFSBitmapReader(bitmapStream_));
    }
    badClusRecord_ = mft_->findFile("$BadClus");
    if (badClusRecord_) badData_ = badClusRecord_->findAttribute(kAttrData, kBadName, 4);
}

// A null bitmapReader_ also stands for a damaged bitmap run list, since the constructor makes the
// reader only for a valid one.
bool NTFSFileSystem::complete() const {
    // The bitmap must be writable in place for the resize and the bad-cluster clearing;
    // a resident one (impossible on a real volume) is refused as damage.
    return mft_->valid() && bitmapData_ && !bitmapData_->isResident() && bitmapReader_ && badData_ &&
           !badData_->isResident() && badData_->runsValid();
}

void NTFSFileSystem::readVersion() {
    Ref<NTFSFileRecord> volume = mft_->findFile("$Volume");
    Ref<NTFSAttribute> info = volume ? volume->findAttribute(kAttrVolumeInformation) : nullptr;
    if (!info) return;
    Ref<NTFSStream> s = info->openStream();
    u8 v[sizeof(VolumeInformationValue)] = {};
    s->seek(0, 0);
    if (s->read(v, sizeof v) != sizeof v) return;
    const u32 major = loadField(v, &VolumeInformationValue::major), minor = loadField(v, &VolumeInformationValue::minor);
    // The major number goes above the low byte: version 3.1 becomes 0x301, which clearBadBlocks()
    // compares with 0x300.
    version_ = major * 256u + minor;
    Logger::line(kLogInfo, "NTFS version: ", major, ".", minor);
    Logger::line(kLogInfo, "Flags: ", u32(loadField(v, &VolumeInformationValue::flags)));
}

// Tries the backup even when the primary failed, so false can mean that one of the two was
// changed.
template <class Fn>
bool NTFSFileSystem::patchBootSectors(Fn fn) {
    const bool primary = boot_->patchSector(0, fn);
    const bool backup = boot_->patchSector(boot_->backupBootSector(), fn);
    if (!primary || !backup) Logger::line(kLogError, "NTFS: cannot write the boot sectors");
    return primary && backup;
}

bool NTFSFileSystem::setBootGeometry(u16 sectorsPerTrack, u16 heads) {
    return patchBootSectors([&](u8* s) {
        storeField(s, &NtfsBootSector::sectorsPerTrack, sectorsPerTrack);
        storeField(s, &NtfsBootSector::heads, heads);
    });
}

bool NTFSFileSystem::getVolumeId(void* buffer, u32 size) {
    if (size != sizeof(NtfsBootSector::serial) || !buffer) return false;
    // Read through the cluster cache; patchSector() drops the cached cluster, so a serial just set
    // is the one read back.
    return boot_->readCluster(buffer, size, 0, u32(layoutOffset(&NtfsBootSector::serial))) == size;
}

bool NTFSFileSystem::setVolumeId(const void* buffer, u32 size) {
    if (size != sizeof(NtfsBootSector::serial) || !buffer) return false;
    u64 serial;
    Mem::copy(&serial, buffer, sizeof serial);
    return patchBootSectors([&](u8* s) { storeField(s, &NtfsBootSector::serial, serial); });
}

bool NTFSFileSystem::getSizeLimits(u64* minimum, u64* maximum, u64* hardMaximum) {
    if (minimum) *minimum = clusterCount() * boot_->sectorsPerCluster();
    if (maximum) *maximum = kMaxSectors;
    if (hardMaximum) *hardMaximum = ~u64(0);
    return true;
}

bool NTFSFileSystem::bitmapWritable(const char* what) const {
    if (bitmapTrusted_) return true;
    Logger::line(kLogError, "NTFS: not ", what, ": the cluster bitmap is not trusted");
    return false;
}

u64 NTFSFileSystem::freeSectors() {
    // Whatever an untrusted map says is free is copied all the same.
    if (!bitmapTrusted_) return 0;
    if (freeCache_ != ~u64(0)) return freeCache_;
    const u64 clusters = clusterCount();
    std::vector<u8> piece(kCountPiece);
    u64 used = 0, processed = 0;
    bitmapStream_->seek(0, 0);
    while (processed < clusters) {
        // Counted in bits, one per cluster: 600000 clusters take a first read of 65536 bytes for
        // 524288 bits and a second of 9464 bytes for the other 75712.
        const u64 want = std::min<u64>(clusters - processed, 8ull * kCountPiece);
        const u32 got = bitmapStream_->read(piece.data(), u32((want + 7) / 8));
        const u64 bits = std::min<u64>(want, 8ull * got);
        u64 i = 0;
        for (; i + 64 <= bits; i += 64) used += std::popcount(le64(piece.data() + i / 8));
        // The last piece may end inside a 64-bit word, and bits behind the volume's end must not
        // be counted, so the rest goes bit by bit.
        for (; i < bits; ++i) used += (piece[i / 8] >> (i % 8)) & 1;
        // Bits the bitmap did not deliver count as used.
        used += want - bits;
        processed += want;
        if (got == 0) {
            used += clusters - processed;
            break;
        }
    }
    freeCache_ = (clusters - std::min(used, clusters)) * boot_->sectorsPerCluster();
    return freeCache_;
}

Ref<String> NTFSFileSystem::getLabel() {
    Ref<NTFSFileRecord> volume = mft_->readRecord(kRecordVolume);
    Ref<NTFSAttribute> name = volume ? volume->findAttribute(kAttrVolumeName) : nullptr;
    if (!name) return String::create();
    Ref<NTFSStream> s = name->openStream();
    std::string label;
    u8 unit[2];
    while (s->read(unit, 2) == 2) label.push_back(char(nameUnit(unit, 0)));
    return String::create(label);
}

bool NTFSFileSystem::isBadCluster(u64 cluster) {
    // A cluster's number is also its position in this run list; a stretch with real clusters marks
    // bad ones, a sparse stretch good ones.
    const ClusterRunList& bad = badData_->runs();
    return cluster < bad.total() && !bad.sparseAt(cluster);
}

void NTFSFileSystem::rewind(bool usedOnly) {
    cursor_ = 0;
    lastSectorPending_ = false;
    usedOnly_ = usedOnly;
}

bool NTFSFileSystem::nextUsedExtent(SectorExtent* out) {
    if (!out) return false;
    const u64 deviceSectors = boot_->device()->sectorCount();
    const u64 spc = boot_->sectorsPerCluster();
    if (!usedOnly_ || !bitmapTrusted_) {
        if (cursor_ != 0) return false;
        *out = {0, deviceSectors - 1};
        cursor_ = ~u64(0);
        return true;
    }
    *out = SectorExtent::none();
    const u64 clusters = clusterCount();
    // cursor_ has three stages: below clusters it scans, at clusters it yields the backup sector,
    // and at clusters + 1 just a pending last sector can be left.
    if (cursor_ == clusters + 1 && lastSectorPending_) {
        lastSectorPending_ = false;
        *out = {deviceSectors - 1, deviceSectors - 1};
        return true;
    }
    if (cursor_ > clusters) return false;
    while (cursor_ < clusters && (isFree(cursor_) || isBadCluster(cursor_))) ++cursor_;
    if (cursor_ == clusters) {
        // The backup boot sector: in the partition's last sector, and behind the volume's
        // last sector where a partition is larger than its volume.
        cursor_ = clusters + 1;
        const u64 behind = boot_->totalSectors();
        // With 8007 volume sectors, a device of 8008 yields sector 8007 once, as its last; a
        // device of 9000 yields 8007 now and 8999 on the next call.
        if (behind >= clusters * spc && behind < deviceSectors - 1) {
            *out = {behind, behind};
            lastSectorPending_ = true;
            return true;
        }
        *out = {deviceSectors - 1, deviceSectors - 1};
        return true;
    }
    out->first = cursor_ * spc;
    u64 lastUsed = cursor_, gap = 0;
    // Bridges short free stretches: with a gap limit of 256 sectors and 8 per cluster, 32 free
    // clusters are passed over and the 33rd ends the extent.
    while (cursor_ < clusters && gap <= maxGap_ / spc) {
        if (isFree(cursor_)) {
            ++gap;
        } else if (isBadCluster(cursor_)) {
            break;
        } else {
            lastUsed = cursor_;
            gap = 0;
        }
        ++cursor_;
    }
    // Ends at the last used cluster, so a trailing gap is left out: clusters 2 to 5 and 8 in use,
    // 8 sectors each, give sectors 16 to 71.
    out->last = (lastUsed + 1) * spc - 1;
    return true;
}

bool NTFSFileSystem::clearBadRun(const ntfs::ClusterRun& run) {
    return bitmapReader_->clearBits(run.first, run.count);
}

bool NTFSFileSystem::clearBadBlocks() {
    if (!bitmapWritable("clearing the bad clusters")) return false;
    bool ok = true;
    // Has to run before setRuns(), which replaces the list that names these clusters. A failed run
    // does not stop the others.
    for (const ntfs::ClusterRun& r : badData_->runs().runs())
        if (!r.sparse) ok = clearBadRun(r) && ok;
    ClusterRunList none({{0, clusterCount(), true}});
    // One sparse run over the whole volume means no bad clusters. The record is written only if
    // the runs could be encoded, but even when a bit above failed to clear.
    ok = badData_->setRuns(none, version_ < 0x300) && mft_->writeRecord(kRecordBadClus, badClusRecord_) && ok;
    freeCache_ = ~u64(0);
    bitmapReader_->forgetWindow();
    if (!ok) Logger::line(kLogError, "NTFS: clearing the bad clusters failed");
    return ok;
}
