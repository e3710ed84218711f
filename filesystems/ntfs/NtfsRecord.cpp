/*
 * Validates MFT records, index blocks and attributes in a caller's buffer, and moves the last word
 * of each stride to and from the update sequence array. Every fixup function first passes the
 * block through fixupHeaderValid; the stride and array helpers then use the header's offset and
 * count unchecked. applyFixups and checkAndRestoreFixups undo each other, so attributes are to be
 * parsed only while the strides hold their own words. AttributeCursor combines isEndMarker and
 * attributeValid into a walk that checks each position before exposing it.
 */
#include "filesystems/ntfs/NtfsRecord.h"

#include "filesystems/LayoutField.h"
#include "runtime/core/Mem.h"

namespace ntfs {

namespace {

// Number of protected strides of a structure (a 256-byte record has one short stride).
[[nodiscard]] u32 strideCount(u32 size) { return (size + kFixupStride - 1) / kFixupStride; }

// The last stride is cut at the block's end: in a 256-byte record the protected word is at byte
// 254, not 510.
[[nodiscard]] u32 strideEnd(u32 i, u32 size) {
    const u32 end = i * kFixupStride;
    return end < size ? end : size;
}

// Count of the array when the header is valid and protects something; 0 otherwise.
[[nodiscard]] u32 protectedCount(const u8* block, u32 size) {
    if (!fixupHeaderValid(block, size)) return 0;
    const u32 count = loadField(block, &MftRecordHeader::usaCount);
    // A count of 1 is U alone without saved words; returning 0 keeps the callers' loops from 1
    // empty.
    return count >= 2 ? count : 0;
}

// Word i of the update sequence array: 0 holds U, i the saved last word of stride i.
template <class Byte>
[[nodiscard]] Byte* arrayWord(Byte* block, u32 i) {
    return block + loadField(block, &MftRecordHeader::usaOffset) + 2 * i;
}

// The last word of stride i (from 1), which holds U on disk.
template <class Byte>
[[nodiscard]] Byte* strideWord(Byte* block, u32 i, u32 size) {
    return block + strideEnd(i, size) - 2;
}

[[nodiscard]] bool isPowerOfTwo(u32 v) { return v != 0 && (v & (v - 1)) == 0; }

} // namespace

[[nodiscard]] bool fixupHeaderValid(const u8* block, u32 size) {
    if (!block || size < sizeof(MftRecordHeader) - sizeof(u32) || size > kMaxRecordSize) return false;
    const u32 offset = loadField(block, &MftRecordHeader::usaOffset);
    const u32 count = loadField(block, &MftRecordHeader::usaCount);
    // Here the offset goes unchecked, so only a count of 2 or more vouches for the array's place.
    if (count <= 1) return true;
    // One word for U plus one for each stride: 3 for 1024 bytes, 2 for 256 bytes.
    if (count != strideCount(size) + 1) return false;
    // The array lies behind the fixed header fields it follows and before the first
    // stride's own protected word.
    return offset >= 8 && (offset & 1) == 0 && offset + 2 * count <= strideEnd(1, size) - 2;
}

// Looks only at the stride ends, not at the saved words, so a block already restored fails unless
// its own words happen to equal U.
[[nodiscard]] bool fixupsMatch(const u8* block, u32 size) {
    if (!fixupHeaderValid(block, size)) return false;
    const u32 count = protectedCount(block, size);
    for (u32 i = 1; i < count; ++i)
        if (Mem::compare(strideWord(block, i, size), arrayWord(block, 0), 2) != 0) return false;
    return true;
}

// Meant to run once on a block as read: a second run compares restored words with U and normally
// fails at the first stride.
[[nodiscard]] bool checkAndRestoreFixups(u8* block, u32 size) {
    if (!fixupHeaderValid(block, size)) return false;
    const u32 count = protectedCount(block, size);
    for (u32 i = 1; i < count; ++i) {
        u8* word = strideWord(block, i, size);
        if (Mem::compare(word, arrayWord(block, 0), 2) != 0) return false;
        Mem::copy(word, arrayWord(block, i), 2);
    }
    return true;
}

[[nodiscard]] bool applyFixups(u8* block, u32 size) {
    if (!fixupHeaderValid(block, size)) return false;
    const u32 count = protectedCount(block, size);
    // With nothing protected there may be no array at all, so U must not be touched.
    if (count == 0) return true;
    // The new U must be in array word 0 before the loop, which copies it from there into every
    // stride.
    setSequenceNumber(block, nextSequenceNumber(sequenceNumber(block)));
    for (u32 i = 1; i < count; ++i) {
        u8* word = strideWord(block, i, size);
        // Save first: the next copy overwrites the stride's word.
        Mem::copy(arrayWord(block, i), word, 2);
        Mem::copy(word, arrayWord(block, 0), 2);
    }
    return true;
}

// Restores without comparing against U. U keeps its raised value in the array, so the next
// applyFixups counts on from it.
[[nodiscard]] bool removeFixups(u8* block, u32 size) {
    if (!fixupHeaderValid(block, size)) return false;
    const u32 count = protectedCount(block, size);
    for (u32 i = 1; i < count; ++i) Mem::copy(strideWord(block, i, size), arrayWord(block, i), 2);
    return true;
}

// Reads through the header's offset without a check; applyFixups calls it only once protectedCount
// has confirmed an array.
[[nodiscard]] u16 sequenceNumber(const u8* block) { return le16(arrayWord(block, 0)); }

void setSequenceNumber(u8* block, u16 u) { putLe16(arrayWord(block, 0), u); }

[[nodiscard]] u32 recordSizeFromBoot(s8 code, u32 clusterBytes) {
    u64 bytes = 0;
    // For example, code 2 with 512-byte clusters gives 1024, and code -10 gives 1 << 10 = 1024.
    // Code 0 and negative codes outside -16 to -8 leave 0, which the range test rejects.
    if (code > 0) bytes = u64(u8(code)) * clusterBytes;
    else if (code >= -16 && code <= -8) bytes = u64(1) << -code;
    // The range is tested on 64 bits before narrowing. Three 512-byte clusters, 1536 bytes, fail
    // as no power of two.
    if (bytes < kMinRecordSize || bytes > kMaxRecordSize || !isPowerOfTwo(u32(bytes))) return 0;
    return u32(bytes);
}

[[nodiscard]] bool isEndMarker(const u8* attr, u32 room) { return room >= 4 && loadField(attr, &AttributeHeader::type) == kAttrEnd; }

[[nodiscard]] bool attributeValid(const u8* attr, u32 room) {
    if (!attr || room < sizeof(ResidentHeader)) return false;
    AttributeHeader h;
    Mem::copy(&h, attr, sizeof h);
    if (h.type == kAttrEnd || h.length > room || (h.length & 7) != 0) return false;
    const u32 headerBytes = h.nonResident ? sizeof(NonResidentHeader) : sizeof(ResidentHeader);
    // Since length fits room, this also proves that a full non-resident header can be copied
    // below.
    if (h.length < headerBytes) return false;
    // Names take two bytes a unit: 4 units at offset 24 need a length of at least 32.
    if (h.nameLength && (h.nameOffset < headerBytes || u32(h.nameOffset) + 2u * h.nameLength > h.length))
        return false;
    if (h.nonResident) {
        NonResidentHeader n;
        Mem::copy(&n, attr, sizeof n);
        // The + 1 admits an attribute without clusters: firstVcn 0 with lastVcn all ones compares
        // 0 with 0.
        return n.runOffset >= headerBytes && n.runOffset < h.length && n.firstVcn <= n.lastVcn + 1;
    }
    ResidentHeader r;
    Mem::copy(&r, attr, sizeof r);
    // The 64-bit sum keeps a huge valueLength from wrapping. An empty value may start exactly at
    // the attribute's end.
    return r.valueOffset >= headerBytes && u64(r.valueOffset) + r.valueLength <= h.length;
}

[[nodiscard]] bool recordHeaderValid(const u8* record, u32 size) {
    if (!record || size < sizeof(MftRecordHeader) || Mem::compare(record, "FILE", 4) != 0) return false;
    if (!fixupHeaderValid(record, size)) return false;
    const u32 first = loadField(record, &MftRecordHeader::firstAttribute);
    const u32 usaEnd = loadField(record, &MftRecordHeader::usaOffset) +
                       2u * loadField(record, &MftRecordHeader::usaCount);
    // An array at 48 with 3 words ends at 54, so 56 is the first offset that can pass.
    return (first & 7) == 0 && first >= usaEnd && first >= 0x18 && first + 8 <= size;
}

u32 AttributeCursor::type() const noexcept { return loadField(area_ + pos_, &AttributeHeader::type); }
u32 AttributeCursor::length() const noexcept { return loadField(area_ + pos_, &AttributeHeader::length); }

// The position is compared before the subtraction, which would wrap if it lay past the end. The
// marker is tested before attributeValid, which rejects it. Running out of bytes without a marker
// counts as damage.
void AttributeCursor::settle() {
    if (pos_ >= size_ || size_ - pos_ < 4) state_ = State::Damaged;
    else if (isEndMarker(area_ + pos_, size_ - pos_)) state_ = State::End;
    else state_ = attributeValid(area_ + pos_, size_ - pos_) ? State::Attribute : State::Damaged;
}

void AttributeCursor::next() {
    // End and Damaged are final; further calls leave the cursor where it is.
    if (state_ != State::Attribute) return;
    pos_ += length(); // valid lengths are at least 24, so the walk always advances
    settle();
}

[[nodiscard]] const u8* attributeName(const u8* attr, u32* units) {
    const auto& h = *reinterpret_cast<const AttributeHeader*>(attr);
    *units = h.nameLength;
    return attr + h.nameOffset;
}

// Compares code units exactly, with no case folding. With units 0 the wanted name is not read.
[[nodiscard]] bool attributeNameIs(const u8* attr, const u16* name, u32 units) {
    u32 have = 0;
    const u8* p = attributeName(attr, &have);
    if (have != units) return false;
    for (u32 i = 0; i < units; ++i)
        if (nameUnit(p, i) != name[i]) return false;
    return true;
}

} // namespace ntfs
