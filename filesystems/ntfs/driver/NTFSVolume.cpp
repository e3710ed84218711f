/*
 * Mounts a volume in the constructor: the boot sector gives the geometry, checkMount() tests it
 * before an MFT is built on it, and a second checkMount() tests the MFT, its cluster bitmap and
 * the dirty flag. After that prepareObjects() loads the upper-case table and decides whether
 * writing is allowed. When a step fails the constructor returns early, leaving objects_ null and
 * writable_ false, so a caller has to look at these rather than expect an error.
 */
#include "filesystems/ntfs/driver/NTFSVolume.h"

#include <algorithm>

#include "engine/base/Logger.h"
#include "filesystems/BootAreaLayouts.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/driver/NTFSDirectory.h"
#include "filesystems/ntfs/driver/NTFSFile.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

constexpr u32 kMinClusterBytes = 256;
constexpr u32 kMaxClusterBytes = 65536;
constexpr u64 kUpcaseBytes = 65536 * 2;
constexpr u32 kLogProbeBytes = 4096;

[[nodiscard]] bool powerOfTwo(u32 v) { return v && !(v & (v - 1)); }

} // namespace

NTFSVolume::NTFSVolume(Ref<Storage> storage, Ref<CharPrinter> printer)
    : storage_(std::move(storage)), printer_(std::move(printer)) {
    const u32 block = storage_ ? storage_->blockSize() : 0;
    // A null storage counts as block size 0 and stops here; the check also keeps the copy below
    // inside the one block that is read.
    if (block < sizeof(NtfsBootSector)) return;
    std::vector<u8> sector(block);
    if (storage_->read(0, 1, IoBuffer(sector.data()), 0) != 1) return;
    NtfsBootSector boot;
    Mem::copy(&boot, sector.data(), sizeof boot);
    bytesPerSector_ = boot.bytesPerSector;
    sectorsPerCluster_ = boot.sectorsPerCluster;
    totalSectors_ = boot.totalSectors;
    mftCluster_ = boot.mftCluster;
    mirrorCluster_ = boot.mftMirrorCluster;
    // clusterSize() multiplies the two fields assigned above, so they must be set before this
    // call.
    mftRecordSize_ = recordSizeFromBoot(boot.clustersPerRecord, clusterSize());
    serialNumber_ = boot.serial;
    // mft_ is still null, so this call tests the geometry alone; the call after the MFT is built
    // goes on to its contents.
    if (!checkMount()) return;
    mft_ = Ref<MFT>(new MFT(storage_, mftRecordSize_, mftCluster_ * sectorsPerCluster_, sectorsPerCluster_,
                            bytesPerSector_, totalSectors_, printer_));
    if (checkMount()) prepareObjects();
}

NTFSVolume::~NTFSVolume() {
    // The objects were made from mft_, so they go before the volume gives up its own reference.
    objects_.reset();
    mft_ = nullptr;
}

bool NTFSVolume::geometryValid() const {
    const u64 blocks = storage_ ? storage_->blockCount() : 0;
    const u32 cluster = clusterSize();
    // Also guards storage_ below: without a storage the constructor never set bytesPerSector_, and
    // its 0 returns here before storage_ is dereferenced.
    if (!bytesPerSector_ || !sectorsPerCluster_ || bytesPerSector_ % 512) return false;
    // 512-byte sectors with 8 per cluster give 4096 and pass; with 3 per cluster they give 1536,
    // which is no power of two.
    if (!powerOfTwo(cluster) || cluster < kMinClusterBytes || cluster > kMaxClusterBytes) return false;
    // Sector numbers of the volume are block numbers of the storage.
    if (bytesPerSector_ != storage_->blockSize() || mftRecordSize_ == 0) return false;
    if (!totalSectors_ || totalSectors_ > blocks) return false;
    // Cluster 0 holds the boot sector, so neither the MFT nor its mirror can start there. Each
    // start must lie within the storage and below the volume's own cluster count.
    if (!mftCluster_ || u64(sectorsPerCluster_) * mftCluster_ > blocks || mftCluster_ >= clusterCount()) return false;
    return mirrorCluster_ && u64(sectorsPerCluster_) * mirrorCluster_ <= blocks && mirrorCluster_ < clusterCount();
}

bool NTFSVolume::checkMount() {
    if (!geometryValid()) return false;
    if (!mft_) return true;
    if (!mft_->valid() || !mft_->clusterBitmap() || !mft_->clusterBitmap()->valid()) return false;
    if (mft_->volumeFlags() & kVolumeDirty) {
        Logger::line(kLogError, "NTFS volume marked as dirty; cancelling mount");
        dirty_ = true;
        // checkMount() is public and can run again on a mounted volume, so finding the flag later
        // also takes writing away.
        writable_ = false;
        return false;
    }
    return true;
}

void NTFSVolume::prepareObjects() {
    // $UpCase is itself read through the objects, which need a table from the start; the default
    // one serves until the volume's own table replaces it.
    objects_ = std::make_unique<NtfsObjects>(mft_, Ref<UpCaseTable>(new UpCaseTable()));
    objects_->setUpcase(readUpcase());
    objects_->clear();
    // All three checks run even when the first one fails, so that each reason for read-only
    // mounting gets its own message.
    const bool clean = logFileClean();
    const bool hibernating = hibernated();
    const bool mapSound = bitmapCoversSystemFiles();
    writable_ = clean && !hibernating && mapSound;
    if (printer_ && !clean) printer_->print("NTFSVolume: $LogFile is not clean; the volume is read only").eol();
    if (printer_ && hibernating) printer_->print("NTFSVolume: hiberfil.sys present; the volume is read only").eol();
    if (printer_ && !mapSound)
        printer_->print("NTFSVolume: $Bitmap marks system clusters free; the volume is read only").eol();
}

// Samples the bitmap where the answer is known: cluster 0 and the runs of four system files must
// be marked used. A file that cannot be opened or has no valid data counts as a failure.
bool NTFSVolume::bitmapCoversSystemFiles() {
    const Ref<NTFSBitmap>& bitmap = mft_->clusterBitmap();
    if (!bitmap->isRangeUsed(0, 1)) return false;
    for (u32 record : {kRecordMft, kRecordMftMirror, kRecordLogFile, kRecordBitmap}) {
        const Ref<NTFSFile> file = objects_->file(record);
        const Ref<DataAttribute> data = file ? file->data() : nullptr;
        if (!data || !data->valid()) return false;
        if (data->resident()) continue;
        const Ref<DataRuns>& runs = data->runs();
        for (u32 i = 0; i < runs->runCount(); ++i) {
            const DataRun r = runs->runAt(i);
            // A sparse run has no clusters on the disk, so there is nothing to look up in the
            // bitmap.
            if (!r.sparse() && !bitmap->isRangeUsed(r.lcn, r.clusterCount)) return false;
        }
    }
    return true;
}

Ref<UpCaseTable> NTFSVolume::readUpcase() {
    const Ref<NTFSFile> upcase = objects_->file(kRecordUpCase);
    const u64 size = upcase ? std::min(upcase->dataSize(), kUpcaseBytes) : 0;
    std::vector<u8> bytes(size);
    // Under 256 bytes the table would not cover even 128 characters; that and a short read both
    // fall back to the default table.
    if (size < 256 || upcase->read(0, size, bytes.data()) != size) {
        if (printer_) printer_->print("NTFSVolume: $UpCase not readable; Latin-1 letters only").eol();
        return Ref<UpCaseTable>(new UpCaseTable());
    }
    std::vector<u16> units(size / 2);
    for (size_t i = 0; i < units.size(); ++i) units[i] = nameUnit(bytes.data(), u32(i));
    return Ref<UpCaseTable>(new UpCaseTable(std::move(units)));
}

bool NTFSVolume::logFileClean() {
    const Ref<NTFSFile> log = objects_->file(kRecordLogFile);
    if (!log) return false;
    const u64 n = std::min<u64>(kLogProbeBytes, log->dataSize());
    std::vector<u8> page(kLogProbeBytes, 0);
    if (n < sizeof(RestartPageHeader) || log->read(0, n, page.data()) != n) return false;
    // A log that was reset (all 0xFF) holds nothing to replay.
    if (std::all_of(page.begin(), page.begin() + n, [](u8 b) { return b == 0xFF; })) return true;
    RestartPageHeader h;
    Mem::copy(&h, page.data(), sizeof h);
    if (Mem::compare(h.magic, "RSTR", 4) != 0 && Mem::compare(h.magic, "CHKD", 4) != 0) return false;
    // The bytes are used as read, without undoing the update sequence, which replaces the last two
    // bytes of a 512-byte sector. The 16-byte area head must therefore end by 510, so the largest
    // offset accepted is 494.
    if (u64(h.restartAreaOffset) + sizeof(RestartAreaHead) > std::min<u64>(n, 510)) return false;
    RestartAreaHead area;
    Mem::copy(&area, page.data() + h.restartAreaOffset, sizeof area);
    return area.clientInUseList == kLogNoClient || (area.flags & kRestartVolumeClean);
}

bool NTFSVolume::hibernated() {
    const Ref<NTFSDirectory> root = objects_->directory(kRecordRoot);
    IndexEntryInfo found;
    // A root directory that cannot be opened counts as hibernated, which keeps the volume read
    // only.
    return !root || root->lookupIgnoringCase(String::create("hiberfil.sys"), &found);
}

bool NTFSVolume::flush() { return mft_ && mft_->flush(); }

u64 NTFSVolume::usedClusters() { return mft_ && mft_->clusterBitmap() ? mft_->clusterBitmap()->countUsed() : 0; }

Ref<String> NTFSVolume::label() const { return mft_ ? mft_->label() : String::create(); }
