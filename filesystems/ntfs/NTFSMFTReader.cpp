/*
 * Treats MFT records as fixed-size slots in the data of $MFT, so a record's place is its number
 * times the record size. Record 0 has to be read by raw cluster first, because the runs that
 * locate the others are inside it; once mftData_ is set, the rest goes through streams opened on
 * it. While mftData_ is null, recordCount gives 0, reads give null and writes give false.
 */
#include "filesystems/ntfs/NTFSMFTReader.h"

#include <cstring>

#include "engine/base/Logger.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

NTFSMFTReader::NTFSMFTReader(Ref<NTFSBootInfo> boot) : boot_(std::move(boot)) {
    const u32 size = boot_->recordSize(), cb = boot_->clusterBytes();
    std::vector<u8> record(size);
    u32 got = 0;
    // A record can be smaller or larger than a cluster: 1024 bytes take one partial read from a
    // 4096-byte cluster, but two reads from consecutive 512-byte clusters.
    for (u64 i = 0; got < size; ++i) {
        const u32 n = boot_->readCluster(record.data() + got, size - got < cb ? size - got : cb, boot_->mftCluster() + i, 0);
        if (n == 0) break;
        got += n;
    }
    if (got < size) {
        Logger::line(kLogError, "NTFS: cannot read MFT record 0");
        return;
    }
    Ref<NTFSFileRecord> mft = NTFSFileRecord::parse(record.data(), size, 0, boot_);
    Ref<NTFSAttribute> data = mft ? mft->findAttribute(kAttrData) : nullptr;
    if (!data || data->isResident() || !data->runsValid() || data->runs().total() == 0) {
        Logger::line(kLogError, "NTFS: no usable $DATA in MFT record 0");
        return;
    }
    mftData_ = data;
    // readRecord works only once mftData_ is set, so this comes last. Without a mirror the reader
    // stays valid and writeRecord skips the second copy.
    if (Ref<NTFSFileRecord> mirror = readRecord(kRecordMftMirror)) mirrorData_ = mirror->findAttribute(kAttrData);
}

u64 NTFSMFTReader::recordCount() const {
    if (!mftData_) return 0;
    Ref<NTFSAttribute> data = mftData_;
    const u64 bytes = std::min<u64>(data->dataSize(), data->runs().total() * boot_->clusterBytes());
    return bytes / boot_->recordSize();
}

Ref<NTFSFileRecord> NTFSMFTReader::readRecord(u64 number) {
    if (!mftData_ || number >= recordCount()) return nullptr;
    const u32 size = boot_->recordSize();
    std::vector<u8> record(size);
    Ref<NTFSStream> s = mftData_->openStream();
    s->seek(s64(number * size), 0);
    // seek clamps to the stream's size, so a differing position means the record starts past the
    // end.
    if (s->position() != number * size || s->read(record.data(), size) != size) {
        Logger::line(kLogError, "NTFS: cannot read MFT record ", number);
        return nullptr;
    }
    return NTFSFileRecord::parse(record.data(), size, number, boot_);
}

bool NTFSMFTReader::writeInto(const Ref<NTFSAttribute>& data, u64 number, const std::vector<u8>& bytes) {
    Ref<NTFSStream> s = data->openStream();
    const u64 at = number * bytes.size();
    s->seek(s64(at), 0);
    return s->position() == at && s->write(bytes.data(), u32(bytes.size())) == bytes.size();
}

bool NTFSMFTReader::writeRecord(u64 number, const Ref<NTFSFileRecord>& record) {
    if (!mftData_ || !record || number >= recordCount()) return false;
    std::vector<u8> bytes(boot_->recordSize());
    if (!record->serialize(bytes.data(), u32(bytes.size()))) {
        Logger::line(kLogError, "NTFS: MFT record ", number, " does not fit its record size");
        return false;
    }
    // The mirror is attempted even if this write fails, since writeInto stands before ok in the &&
    // below; either failure makes the result false.
    bool ok = writeInto(mftData_, number, bytes);
    // The mirror holds copies of the first records: four, or a whole cluster of them when
    // a cluster holds more (64 KiB clusters mirror 64 records, $Bitmap and $BadClus too).
    if (mirrorData_ && !mirrorData_->isResident() && (number + 1) * bytes.size() <= mirrorData_->dataSize() &&
        (number + 1) * bytes.size() <= mirrorData_->runs().total() * boot_->clusterBytes())
        ok = writeInto(mirrorData_, number, bytes) && ok;
    if (!ok) Logger::line(kLogError, "NTFS: cannot write MFT record ", number);
    return ok;
}

Ref<NTFSFileRecord> NTFSMFTReader::findFile(const char* name) {
    const size_t units = std::strlen(name);
    const u64 count = recordCount();
    for (u64 n = 0; n < count; ++n) {
        Ref<NTFSFileRecord> r = readRecord(n);
        if (!r) return nullptr;
        Ref<NTFSAttribute> fn = r->findAttribute(kAttrFileName);
        if (!fn || !fn->isResident() || fn->valueLength() < sizeof(FileNameValue)) continue;
        const u8* v = fn->value();
        const u32 length = loadField(v, &FileNameValue::nameLength);
        // The length is checked against the value before any unit is read: a 4-unit name needs 66
        // + 8 = 74 bytes.
        if (length != units || sizeof(FileNameValue) + 2u * length > fn->valueLength()) continue;
        bool same = true;
        // Each byte of name is compared with one UTF-16 unit, so only names with all units below
        // 256 can match.
        for (u32 i = 0; i < length && same; ++i) same = nameUnit(v + sizeof(FileNameValue), i) == u8(name[i]);
        if (same) return r;
    }
    return nullptr;
}
