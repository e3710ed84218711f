/*
 * Mounts the master file table and serves its records through a write-back cache. Mounting
 * bootstraps itself: record 0 is read straight from storage, its data attribute then gives access
 * to all other records through readRecord. writeRecord changes only the cache; the disk is written
 * when an entry is evicted, on flush and on destruction. Handing out or freeing a number changes
 * the MFT's bitmap and perhaps its data, after which storeRecordZero must bring record 0 into
 * line.
 */
#include "filesystems/ntfs/driver/MFT.h"

#include "engine/base/Logger.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/driver/AttributeIo.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/driver/ValueResize.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

MFT::MFT(Ref<Storage> storage, u32 recordSize, u64 mftStartSector, u8 sectorsPerCluster, u16 bytesPerSector,
         u64 totalSectors, Ref<CharPrinter> printer)
    : storage_(std::move(storage)), recordSize_(recordSize), label_(String::create()) {
    context_.sectorsPerCluster = sectorsPerCluster;
    context_.bytesPerSector = bytesPerSector;
    context_.mftRecordSize = recordSize;
    // This runs before the arguments are checked, so a zero divisor has to be caught here.
    context_.clusterCount = sectorsPerCluster ? totalSectors / sectorsPerCluster : 0;
    context_.storage = storage_;
    context_.printer = std::move(printer);
    if (!sectorsPerCluster || !bytesPerSector || !storage_ || !recordSize) return;
    const ObjectLock lock(*this);
    valid_ = open(mftStartSector, totalSectors);
}

// The flush needs the data attributes and the cluster bitmap, so it runs before any member is
// destroyed.
MFT::~MFT() {
    (void)flush();  // a failed write is noted there
    record0_ = nullptr;
}

u64 MFT::recordCount() const { return mftData_ ? mftData_->dataSize() / recordSize_ : 0; }

// On false some members may already be set; valid_ stays false.
bool MFT::open(u64 mftStartSector, u64 totalSectors) {
    if (context_.printer) context_.printer->print("MFT-Start @ Sector: ").print(mftStartSector).eol();
    const u32 clusterBytes = context_.clusterBytes();
    // Whole clusters are read, at least one: a 1024-byte record takes one cluster of 4096 bytes,
    // or two of 512.
    const u32 clusters = recordSize_ > clusterBytes ? recordSize_ / clusterBytes : 1;
    const u32 blockSize = storage_->blockSize();
    if (blockSize == 0 || (u64(clusters) * clusterBytes) % blockSize) return false;
    const u32 blocks = u32(u64(clusters) * clusterBytes / blockSize);
    std::vector<u8> first(u64(clusters) * clusterBytes);
    if (storage_->read(mftStartSector, blocks, IoBuffer(first.data()), 0) != blocks) return false;
    if (!recordHeaderValid(first.data(), recordSize_) || !checkAndRestoreFixups(first.data(), recordSize_)) {
        note("record 0 is damaged");
        return false;
    }
    const u32 firstAttr = loadField(first.data(), &MftRecordHeader::firstAttribute);
    if (firstAttr >= loadField(first.data(), &MftRecordHeader::bytesInUse)) return false;
    // MFTRecord::load cannot be used yet, because it reads through mftData_, which is only built
    // from this attribute.
    AttributeWalker w0(first.data() + firstAttr, recordSize_ - firstAttr, context_);
    u8* data = nullptr;
    if (!w0.find(kAttrData, &data, 0)) return false;
    mftData_ = Ref<DataAttribute>(new DataAttribute(data, context_));
    if (!mftData_->valid() || mftData_->resident()) return false;

    // The zone is counted in clusters, starts at the MFT and spans an eighth of the volume,
    // clipped at its end. With 1,000,000 clusters and the MFT at cluster 900,000, the size is
    // 125,000 but the end is 1,000,000.
    const u64 zoneStart = mftStartSector / context_.sectorsPerCluster;
    const u64 zoneSize = (totalSectors / context_.sectorsPerCluster) / 8;
    const u64 zoneEnd = std::min(zoneStart + zoneSize, context_.clusterCount);
    if (context_.printer)
        context_.printer->print("MFTZone Start / End / Size ").print(zoneStart).print(" / ").print(zoneEnd).print(" / ")
            .print(zoneSize).eol();
    std::vector<u8> bitmapRecord(recordSize_);
    // readRecord works from here on, since mftData_ is set.
    if (!readRecord(kRecordBitmap, bitmapRecord.data())) return false;
    clusterBitmap_ = Ref<NTFSBitmap>(new NTFSBitmap(bitmapRecord.data(), recordSize_, totalSectors, context_, zoneStart,
                                                   zoneEnd));
    // Attributes built from context_ after this point find the bitmap there; mftData_ was built
    // earlier and is given it separately.
    context_.bitmap = clusterBitmap_;
    mftData_->setBitmap(clusterBitmap_);

    // This copy lives as long as the mount and is the one storeRecordZero edits. It is separate
    // from the cached bytes of record 0.
    record0_ = MFTRecord::load(*this, kRecordMft);
    if (!record0_) return false;
    const u8* bitmap = record0_->find(kAttrBitmap);
    if (!bitmap) return false;
    mftBitmap_ = Ref<BitmapAttribute>(new BitmapAttribute(Ref<DataAttribute>(new DataAttribute(bitmap, context_)), true,
                                                          context_));
    const Ref<MFTRecord> record1 = MFTRecord::load(*this, kRecordMftMirror);
    const u8* mirror = record1 ? record1->find(kAttrData) : nullptr;
    if (!mirror) return false;
    mirrorData_ = Ref<DataAttribute>(new DataAttribute(mirror, context_));
    return mftBitmap_->valid() && mirrorData_->valid() && loadVolumeRecord();
}

bool MFT::loadVolumeRecord() {
    const Ref<MFTRecord> volume = MFTRecord::load(*this, kRecordVolume);
    if (!volume) return false;
    const u8* name = volume->find(kAttrVolumeName);
    const u8* info = volume->find(kAttrVolumeInformation);
    // Both values are read inside the record at their value offset, which only resident attributes
    // have.
    if (!name || !info || loadField(name, &AttributeHeader::nonResident) || loadField(info, &AttributeHeader::nonResident)) return false;
    const u8* value = name + loadField(name, &ResidentHeader::valueOffset);
    const u32 units = loadField(name, &ResidentHeader::valueLength) / 2;
    std::string label;
    // The length is in bytes, so 8 bytes give 4 units. The label ends early at a zero unit and
    // keeps the low byte of each unit.
    for (u32 i = 0; i < units && nameUnit(value, i) != 0; ++i) label.push_back(char(value[2 * i]));
    label_ = String::create(label);
    const u32 infoLength = loadField(info, &ResidentHeader::valueLength);
    const u8* infoValue = info + loadField(info, &ResidentHeader::valueOffset);
    // A shorter value leaves the flags at 0 and does not fail the mount.
    if (infoLength >= sizeof(VolumeInformationValue)) volumeFlags_ = loadField(infoValue, &VolumeInformationValue::flags);
    return true;
}

// Returns the cache entry of this number, making a zeroed one if needed; the caller fills it. The
// pointer holds only until a later call evicts the entry.
MFT::CacheEntry* MFT::enter(u32 number) {
    auto it = cache_.find(number);
    if (it != cache_.end()) {
        it->second.lastUse = ++useCounter_;
        return &it->second;
    }
    if (cache_.size() >= kCacheCapacity) {
        // The entry with the smallest lastUse goes: of 5, 9 and 2 it is the one with 2.
        auto oldest = cache_.begin();
        for (auto i = cache_.begin(); i != cache_.end(); ++i)
            if (i->second.lastUse < oldest->second.lastUse) oldest = i;
        // An entry that cannot be written stays cached, so its changes are not lost, and the
        // caller gets null.
        if (!flushEntry(oldest->first, oldest->second)) return nullptr;
        cache_.erase(oldest);
    }
    CacheEntry& e = cache_[number];
    e.lastUse = ++useCounter_;
    e.bytes.assign(recordSize_, 0);
    return &e;
}

bool MFT::readRecord(u32 number, u8* out, bool quiet) {
    // Cached bytes have had their fixups undone already and are handed out without another check.
    auto it = cache_.find(number);
    if (it != cache_.end()) {
        it->second.lastUse = ++useCounter_;
        Mem::copy(out, it->second.bytes.data(), recordSize_);
        return true;
    }
    if (!mftData_) return false;
    std::vector<u8> b(recordSize_);
    // The offset needs 64 bits: record 5,000,000 of 1024 bytes lies at 5,120,000,000.
    if (readAttribute(*mftData_, u64(number) * recordSize_, recordSize_, b.data()) != recordSize_) return false;
    if (!recordHeaderValid(b.data(), recordSize_) || !checkAndRestoreFixups(b.data(), recordSize_)) {
        if (!quiet) note("damaged record (header or update sequence): ", number);
        return false;
    }
    // Only a record that passed the checks gets here, so a damaged one evicts nothing.
    CacheEntry* e = enter(number);
    if (!e) return false;
    e->bytes = b;
    Mem::copy(out, b.data(), recordSize_);
    return true;
}

// in must hold recordSize_ bytes. True means cached; a failing disk shows up later, at eviction or
// flush.
bool MFT::writeRecord(u32 number, const u8* in) {
    CacheEntry* e = enter(number);
    if (!e) return false;
    Mem::copy(e->bytes.data(), in, recordSize_);
    e->dirty = true;
    return true;
}

bool MFT::flushEntry(u32 number, CacheEntry& e) {
    if (!e.dirty) return true;
    // Fixups overwrite the end of each sector with the sequence number, so they go into a copy and
    // the cache keeps the real data.
    std::vector<u8> b = e.bytes;
    if (!applyFixups(b.data(), recordSize_)) {
        note("record with a bad update sequence header is not written: ", number);
        return false;
    }
    const u64 at = u64(number) * recordSize_;
    // A failure here does not stop the mirror write. With a mirror of 4096 bytes and records of
    // 1024, record 3 still fits and record 4 does not.
    bool ok = writeAttribute(*mftData_, at, recordSize_, b.data()) == recordSize_;
    // Every record the mirror holds (four, or a whole cluster of them) is kept equal there.
    if (mirrorData_ && at + recordSize_ <= mirrorData_->dataSize())
        ok = writeAttribute(*mirrorData_, at, recordSize_, b.data()) == recordSize_ && ok;
    // The cache keeps the new update sequence number, so the next write moves it on.
    Mem::copy(e.bytes.data() + loadField(b.data(), &MftRecordHeader::usaOffset),
              b.data() + loadField(b.data(), &MftRecordHeader::usaOffset), 2);
    // A failed entry stays dirty, so the next flush tries it again.
    if (ok) e.dirty = false;
    else note("cannot write record ", number);
    return ok;
}

bool MFT::flush() {
    bool ok = true;
    // The call stands left of the && so that one failure does not keep the other entries from
    // being written.
    for (auto& [number, e] : cache_) ok = flushEntry(number, e) && ok;
    if (clusterBitmap_) ok = clusterBitmap_->flushWindow() && ok;
    return ok;
}

bool MFT::freeRecord(MFTRecord& record) {
    // The records below the first user record belong to the file system itself and are never
    // freed.
    if (!mftBitmap_ || record.number() < kFirstUserRecord) return false;
    record.setFlags(0);
    // 65535 wraps to 0, which is replaced by 1.
    const u16 next = u16(record.sequence() + 1);
    record.setSequence(next == 0 ? 1 : next);
    const bool written = mftBitmap_->clearBit(record.number()) && storeRecordZero();
    // The record is written even if the bitmap step failed; the result reports either failure.
    return writeRecord(record.number(), record.bytes()) && written;
}

// Copies the current bitmap and data attributes, whose sizes or runs may have changed, into record
// 0 and passes it to the cache. Without this the disk would keep describing the old MFT.
bool MFT::storeRecordZero() {
    return record0_->set(kAttrBitmap, mftBitmap_->attribute()->bytes(), 0) &&
           record0_->set(kAttrData, mftData_->bytes(), 0) && record0_->write();
}

bool MFT::growData(u64 records) {
    const u64 oldSize = mftData_->dataSize();
    const u64 size = records * recordSize_;
    if (resizeAttributeValue(mftData_, size, true, context_) != size) return false;
    // The new records read as zeros; the whole data is initialized.
    const std::vector<u8> zeros(512, 0);
    // Zeroing starts at the initialized size if that is lower, because setSizes then declares
    // everything initialized and old disk content would show. Growing from 64 to 72 records of
    // 1024 bytes from a fully initialized state takes 16 writes.
    for (u64 at = std::min(oldSize, mftData_->initializedSize()); at < size; at += 512)
        if (writeAttribute(*mftData_, at, 512, zeros.data()) != 512) return false;
    mftData_->setSizes(size, size);
    return true;
}

u32 MFT::getFreeRecNum() {
    // An invalid MFT stops here before record0_ is touched. With an attribute list record 0 could
    // not be stored, so no number is handed out.
    const u64 n = valid_ && record0_->modifiable() ? mftBitmap_->findFree() : BitmapAttribute::kNone;
    // With 64 records, number 63 still fits, while 64 grows the data to 72. The upper bound keeps
    // the number within 32 bits.
    const bool fits = n != BitmapAttribute::kNone && n < 0xFFFFFFFFull &&
                      ((n + 1) * recordSize_ <= mftData_->dataSize() || growData(n + 8));
    // The bit is set only once the data reaches that far, and record 0 is stored after both
    // changes.
    if (!fits || !mftBitmap_->setBit(n) || !storeRecordZero()) {
        Logger::line(kLogWarning, "MFT::getFreeRecNum() no valid record found");
        return 0;
    }
    return u32(n);
}
