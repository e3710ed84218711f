/*
 * Loads, builds and edits single MFT records, each in a buffer of its own. Edits stay in that
 * buffer until write() hands it to the MFT's cache, so of two objects with the same number the
 * later write wins. Attribute calls make a fresh walker over the buffer each time, and the
 * pointers they return lead into it; set and remove can move attributes, so such pointers must be
 * looked up again afterwards.
 */
#include "filesystems/ntfs/driver/MFTRecord.h"

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "filesystems/ntfs/driver/MFT.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

MFTRecord::MFTRecord(MFT& mft, u32 number, std::vector<u8> bytes) : mft_(&mft), number_(number), buf_(std::move(bytes)) {}

Ref<MFTRecord> MFTRecord::load(MFT& mft, u32 number) {
    std::vector<u8> b(mft.recordSize());
    if (!mft.readRecord(number, b.data())) return nullptr;
    const u16 flags = loadField(b.data(), &MftRecordHeader::flags);
    const u64 base = loadField(b.data(), &MftRecordHeader::baseRecord);
    // A non-zero base reference marks an extension record, which holds only attributes of another
    // record.
    if (!(flags & kRecordInUse) || base != 0) {
        mft.note("record not in use or an extension record: ", number);
        return nullptr;
    }
    Ref<MFTRecord> r(new MFTRecord(mft, number, std::move(b)));
    // Checked once here, before any caller can search or edit the attributes.
    if (!r->walker().intact()) {
        mft.note("record with damaged attributes: ", number);
        return nullptr;
    }
    return r;
}

// The number is already marked used when this returns, but the record itself is not in the cache
// until the caller calls write().
Ref<MFTRecord> MFTRecord::create(MFT& mft) {
    const u32 number = mft.getFreeRecNum();
    if (number == 0) return nullptr;
    const u32 size = mft.recordSize();
    // A freed record's sequence number moved on when it was freed, so references to
    // its old life do not match the new one (0 is never used).
    std::vector<u8> old(size);
    u16 sequence = 1;
    // The read is quiet because a record just added by growing the MFT is all zeros and fails the
    // check; it then starts with sequence 1.
    if (mft.readRecord(number, old.data(), true)) {
        sequence = loadField(old.data(), &MftRecordHeader::sequenceNumber);
        const bool inUse = loadField(old.data(), &MftRecordHeader::flags) & kRecordInUse;
        // A freed record showing 8 was moved on by freeRecord and keeps 8; one still flagged in
        // use with 7 gets 8 here.
        if (inUse) sequence = u16(sequence + 1); // marked free in the bitmap only
        if (sequence == 0) sequence = 1;
    }
    std::vector<u8> b(size, 0);
    // One entry per stride plus the sequence number itself. For 1024 bytes, a stride of 512 and a
    // 48-byte header the count is 3, and the first attribute starts at 48 + 6 rounded up to 56.
    const u16 usaCount = u16(size / kFixupStride + 1);
    const u16 first = u16((sizeof(MftRecordHeader) + 2 * usaCount + 7) & ~7u);
    MftRecordHeader h{};
    Mem::copy(h.magic, "FILE", 4);
    h.usaOffset = sizeof(MftRecordHeader);
    h.usaCount = usaCount;
    h.sequenceNumber = sequence;
    h.firstAttribute = first;
    h.flags = kRecordInUse;
    // The end marker and its padding take 8 bytes.
    h.bytesInUse = first + 8;
    h.bytesAllocated = size;
    h.nextAttributeId = 1;
    h.recordNumber = number;
    Mem::copy(b.data(), &h, sizeof h);
    setSequenceNumber(b.data(), 1);
    storeField(b.data() + first, &AttributeHeader::type, kAttrEnd);
    return Ref<MFTRecord>(new MFTRecord(mft, number, std::move(b)));
}

u32 MFTRecord::firstAttribute() const noexcept { return loadField(buf_.data(), &MftRecordHeader::firstAttribute); }

// The walker spans the rest of the buffer, free space included, which gives set() room to insert.
AttributeWalker MFTRecord::walker() const {
    const u32 first = firstAttribute();
    return AttributeWalker(buf_.data() + first, u32(buf_.size()) - first, mft_->context());
}

u16 MFTRecord::sequence() const noexcept { return loadField(buf_.data(), &MftRecordHeader::sequenceNumber); }
u16 MFTRecord::linkCount() const noexcept { return loadField(buf_.data(), &MftRecordHeader::linkCount); }
void MFTRecord::setSequence(u16 sequence) { storeField(buf_.data(), &MftRecordHeader::sequenceNumber, sequence); }
void MFTRecord::setLinkCount(u16 n) { storeField(buf_.data(), &MftRecordHeader::linkCount, n); }
u16 MFTRecord::flags() const noexcept { return loadField(buf_.data(), &MftRecordHeader::flags); }
void MFTRecord::setFlags(u16 flags) { storeField(buf_.data(), &MftRecordHeader::flags, flags); }
bool MFTRecord::isDirectory() const noexcept { return flags() & kRecordDirectory; }

// The raised counter is in the buffer only; it lasts if write() follows.
u16 MFTRecord::nextInstance() {
    const u16 id = loadField(buf_.data(), &MftRecordHeader::nextAttributeId);
    storeField(buf_.data(), &MftRecordHeader::nextAttributeId, u16(id + 1));
    return id;
}

bool MFTRecord::hasAttributeList() const { return find(kAttrAttributeList) != nullptr; }

bool MFTRecord::modifiable() const { return !hasAttributeList(); }

// The pointer is writable even from a const record, since buf_ is mutable; changes through it need
// write() as well.
u8* MFTRecord::find(u32 type, u32 n) const {
    u8* at = nullptr;
    (void)walker().find(type, &at, n);  // at stays null when there is none
    return at;
}

// At most 16 characters of name are compared. The index counts all attributes of the type,
// whatever their names, so it can be passed on to set or remove; without a match *n is left alone.
u8* MFTRecord::findNamed(u32 type, const char* name, u32* n) const {
    u16 units[16];
    u32 count = 0;
    for (; name[count] && count < 16; ++count) units[count] = u8(name[count]);
    for (u32 i = 0;; ++i) {
        u8* at = find(type, i);
        if (!at) return nullptr;
        if (attributeNameIs(at, units, count)) {
            if (n) *n = i;
            return at;
        }
    }
}

// attribute should not point into this record, whose bytes may move during the change.
bool MFTRecord::set(u32 type, const u8* attribute, u32 n) {
    if (!modifiable()) {
        mft_->note("record with an attribute list is not changed: ", number_);
        return false;
    }
    AttributeWalker w = walker();
    return w.set(type, attribute, n);
}

// Unlike set and write, this refuses without a note.
bool MFTRecord::remove(u32 type, u32 n) {
    if (!modifiable()) return false;
    AttributeWalker w = walker();
    return w.remove(type, n);
}

bool MFTRecord::write() {
    if (!modifiable()) {
        mft_->note("record with an attribute list is not written: ", number_);
        return false;
    }
    // The size is taken from a walk over the attributes as they stand now, so it covers every set
    // and remove since loading.
    storeField(buf_.data(), &MftRecordHeader::bytesInUse, firstAttribute() + walker().usedSize());
    return mft_->writeRecord(number_, buf_.data());
}
