/*
 * Edits the attributes of one record directly in the caller's buffer, which it neither owns nor
 * copies. Every walk starts a new AttributeCursor at the area's first byte, so no position is kept
 * between calls. Attributes lie back to back up to an end marker, and set and remove close or open
 * gaps by shifting everything behind the changed place. Pointers obtained from find therefore go
 * stale after either.
 */
#include "filesystems/ntfs/AttributeWalker.h"

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/MappingPairs.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

void AttributeWalker::note(const char* what) const {
    if (context_.printer) context_.printer->print("AttributeWalker: ").print(what).eol();
}

// *out is written even on failure, with the offset where the walk stopped; usedSize depends on
// that.
bool AttributeWalker::endOffset(u32* out) const {
    AttributeCursor c(area_, areaSize_);
    while (c.valid()) c.next();
    *out = c.offset();
    // The end marker takes 8 bytes of the used size.
    return c.atEnd() && c.offset() + 8 <= areaSize_;
}

u32 AttributeWalker::usedSize() const {
    if (areaSize_ <= 8) return 8;
    u32 end = 0;
    (void)endOffset(&end);  // a walk without end marker leaves end at 0
    return end + 8 < areaSize_ ? end + 8 : areaSize_;
}

bool AttributeWalker::intact() const {
    u32 end = 0;
    return endOffset(&end);
}

bool AttributeWalker::find(u32 type, u8** out, u32 n) const {
    *out = nullptr;
    AttributeCursor c(area_, areaSize_);
    for (; c.valid(); c.next()) {
        if (c.type() != type) continue;
        if (n-- == 0) {
            *out = area_ + c.offset();
            return true;
        }
    }
    if (!c.ok()) note("damaged attribute");
    return false;
}

bool AttributeWalker::set(u32 type, const u8* attribute, u32 n) {
    u32 end = 0;
    if (!endOffset(&end)) {
        note("damaged attribute area");
        return false;
    }
    const u32 newLength = attribute ? loadField(attribute, &AttributeHeader::length) : 0;
    if (!attributeValid(attribute, newLength) || loadField(attribute, &AttributeHeader::type) != type) return false;
    // The place: the n-th of the type (replace), the first of a greater type, or the end.
    u32 place = end, oldLength = 0, seen = 0;
    // With types 0x10, 0x30, 0x80 in the area, setting 0x30 with n = 0 replaces the second
    // attribute, while n = 1 finds no match and inserts before 0x80. An oldLength still at 0 means
    // insertion.
    for (AttributeCursor c(area_, areaSize_); c.valid(); c.next()) {
        if (c.type() == type && seen++ == n) {
            place = c.offset();
            oldLength = c.length();
            break;
        }
        if (c.type() > type) {
            place = c.offset();
            break;
        }
    }
    // endOffset has proved that end + 8 fits in the area, so this cannot wrap.
    const u32 room = areaSize_ - end - 8;
    if (newLength > oldLength && newLength - oldLength > room) return false;
    // Everything behind the old attribute, up to and including the end marker's 8 bytes.
    const u32 tail = end + 8 - (place + oldLength);
    // The tail moves first, because a longer attribute would overwrite its start. The new
    // attribute must not itself lie in the shifted bytes, or the second copy would read moved
    // data.
    Mem::copy(area_ + place + newLength, area_ + place + oldLength, tail);
    Mem::copy(area_ + place, attribute, newLength);
    return true;
}

bool AttributeWalker::remove(u32 type, u32 n) {
    u8* at = nullptr;
    if (!find(type, &at, n)) return false;
    const u32 offset = u32(at - area_), length = loadField(at, &AttributeHeader::length);
    // In an area of 968 bytes, removing 96 bytes at offset 200 moves the 672 bytes behind them,
    // end marker included.
    Mem::copy(at, at + length, areaSize_ - offset - length);
    return true;
}

void AttributeWalker::freeClusters() {
    if (!context_.bitmap) return;
    std::vector<RunPiece> runs;
    for (AttributeCursor c(area_, areaSize_); c.valid(); c.next()) {
        if (!c.header().nonResident) continue;
        const u8* attr = c.attribute();
        const u32 runOffset = loadField(attr, &NonResidentHeader::runOffset);
        const PairsError e =
            decodeMappingPairs(attr + runOffset, c.length() - runOffset, context_.clusterCount, &runs);
        // Clusters are released only after the attribute's run list decoded without error; a
        // damaged one keeps its clusters marked used, and the walk goes on.
        if (e != PairsError::None) {
            note(pairsErrorText(e));
            continue;
        }
        for (const RunPiece& r : runs)
            if (!r.sparse) context_.bitmap->release(r.lcn, r.count);
    }
}
