/*
 * Takes an MFT record image apart into a header and a list of attribute copies, and puts it
 * together again. parse() accepts a record only if its cursor reaches the end marker undamaged;
 * serialize() writes the parts back in the same order, so a change made to an attribute in between
 * lands in the new image.
 */
#include "filesystems/ntfs/NTFSFileRecord.h"

#include "engine/base/Logger.h"
#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

bool NTFSFileRecord::checkMftRecord(const u8* record, u32 size) {
    return recordHeaderValid(record, size) && fixupsMatch(record, size);
}

Ref<NTFSFileRecord> NTFSFileRecord::parse(u8* record, u32 size, u64 number, Ref<NTFSBootInfo> boot) {
    // The restore works in the caller's own buffer and has to come before anything is copied out
    // of it.
    if (!checkMftRecord(record, size) || !checkAndRestoreFixups(record, size)) {
        Logger::line(kLogError, "NTFS: MFT record ", number, " fails its check");
        return nullptr;
    }
    const u32 first = loadField(record, &MftRecordHeader::firstAttribute);
    const u32 used = loadField(record, &MftRecordHeader::bytesInUse);
    // At least the end marker and the four bytes after it must follow the header; this also keeps
    // first inside the buffer and used - first from wrapping.
    if (used > size || used < first + 8) {
        Logger::line(kLogError, "NTFS: MFT record ", number, " has a bad used size ", used);
        return nullptr;
    }
    Ref<NTFSFileRecord> r(new NTFSFileRecord);
    r->header_.assign(record, record + first);
    r->usn_ = sequenceNumber(record);
    AttributeCursor c(record + first, used - first);
    for (; c.valid(); c.next())
        r->attributes_.push_back(Ref<NTFSAttribute>(new NTFSAttribute(c.attribute(), c.length(), boot)));
    if (!c.atEnd()) {
        Logger::line(kLogError, "NTFS: MFT record ", number, " has a damaged attribute at offset ", first + c.offset());
        return nullptr;
    }
    return r;
}

// Gives out the record's own object, not a copy: setRuns() on the result changes what serialize()
// writes.
Ref<NTFSAttribute> NTFSFileRecord::findAttribute(u32 type, const u16* name, u32 units) const {
    for (const Ref<NTFSAttribute>& a : attributes_)
        if (a->type() == type && a->nameIs(name, units)) return a;
    return nullptr;
}

u16 NTFSFileRecord::flags() const noexcept { return loadField(header_.data(), &MftRecordHeader::flags); }

bool NTFSFileRecord::serialize(u8* buffer, u32 size) const {
    const u32 first = u32(header_.size());
    if (size < first + 8) return false;
    Mem::fill(buffer, 0, size);
    Mem::copy(buffer, header_.data(), first);
    u32 pos = first;
    for (const Ref<NTFSAttribute>& a : attributes_) {
        // Eight bytes stay reserved for the end marker; testing them first keeps the second
        // subtraction from wrapping.
        if (size - pos < 8 || size - pos - 8 < a->length()) return false;
        pos += a->copyTo(buffer + pos, size - pos);
    }
    storeField(buffer + pos, &AttributeHeader::type, kAttrEnd);
    pos += 8; // the end marker and four bytes after it
    storeField(buffer, &MftRecordHeader::bytesInUse, pos);
    if (usn_ == 0) return true;
    setSequenceNumber(buffer, usn_);
    return applyFixups(buffer, size);
}
