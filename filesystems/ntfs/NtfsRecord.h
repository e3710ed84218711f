#pragma once
// Checks and update-sequence handling shared by everything that reads or writes MFT
// records and index blocks. Nothing here trusts a length from the disk: offsets, counts
// and attribute sizes are checked against the buffer before they are used.
#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/Mem.h"

namespace ntfs {

// Update sequence ("fixups") of a multi-sector structure of size bytes (an MFT record
// or an index block). The array at the header's offset holds the number U and one saved
// word per 512-byte stride; on disk the last u16 of every stride holds U.
//
// Whether the header's offset and count describe an array that fits the structure: the
// count is 0 or 1 (nothing protected) or exactly 1 + size / 512.
[[nodiscard]] bool fixupHeaderValid(const u8* block, u32 size);
// Whether every stride ends in U; changes nothing. False for an invalid header.
[[nodiscard]] bool fixupsMatch(const u8* block, u32 size);
// Checks each stride and puts its saved word back. On a mismatch stops with false: the
// strides before it are restored, the rest are not.
[[nodiscard]] bool checkAndRestoreFixups(u8* block, u32 size);
// Before a write: U := U + 1 (after 0xFFFF comes 1, as 0 means "no sequence"), the last
// word of every stride is saved into the array and replaced by U. False, changing
// nothing, for an invalid header.
[[nodiscard]] bool applyFixups(u8* block, u32 size);
// The saved words back into the strides (after a write, for a caller that keeps using
// the buffer). False for an invalid header.
[[nodiscard]] bool removeFixups(u8* block, u32 size);
// The update sequence number U, the first word of the array (for a valid header), and
// its change (applyFixups then protects the strides with it).
[[nodiscard]] u16 sequenceNumber(const u8* block);
void setSequenceNumber(u8* block, u16 u);
// The next update sequence number after u.
[[nodiscard]] constexpr u16 nextSequenceNumber(u16 u) { return u == 0xFFFF ? 1 : u16(u + 1); }

// Record size from the boot sector's signed size byte: n > 0 clusters, n <= 0 2^-n
// bytes. 0 when the result lies outside 256 bytes .. 64 KiB or is no multiple of 512
// (other than 256-byte records, which have a single stride).
[[nodiscard]] u32 recordSizeFromBoot(s8 code, u32 clusterBytes);

// Whether the bytes at attr form a well-formed attribute inside room bytes: a full
// header for its form, a length that is a multiple of 8 and fits room, a name and a
// resident value or run offset inside the attribute. Not for the end marker.
[[nodiscard]] bool attributeValid(const u8* attr, u32 room);
// Whether the four bytes at attr are the end marker (0xFFFFFFFF).
[[nodiscard]] bool isEndMarker(const u8* attr, u32 room);

// Whether a record buffer has a sane header: "FILE", a valid update-sequence header,
// and a first-attribute offset behind the array, 8-aligned and inside the record.
[[nodiscard]] bool recordHeaderValid(const u8* record, u32 size);

// Walks the attributes of an area (the bytes from a record's first attribute to the end
// of the record) and checks each as it goes. Stops at the end marker (ok() stays true)
// or at the first damaged attribute (ok() false).
class AttributeCursor {
public:
    AttributeCursor(const u8* area, u32 areaSize) : area_(area), size_(areaSize) { settle(); }
    // An attribute is under the cursor.
    [[nodiscard]] bool valid() const noexcept { return state_ == State::Attribute; }
    // No damage met so far (false after a damaged attribute or a missing end marker).
    [[nodiscard]] bool ok() const noexcept { return state_ != State::Damaged; }
    // The end marker is under the cursor.
    [[nodiscard]] bool atEnd() const noexcept { return state_ == State::End; }
    [[nodiscard]] u32 offset() const noexcept { return pos_; }
    [[nodiscard]] const u8* attribute() const noexcept { return area_ + pos_; }
    const AttributeHeader& header() const noexcept { return *reinterpret_cast<const AttributeHeader*>(area_ + pos_); }
    [[nodiscard]] u32 type() const noexcept;
    [[nodiscard]] u32 length() const noexcept;
    void next();

private:
    enum class State { Attribute, End, Damaged };
    void settle();
    const u8* area_;
    u32 size_;
    u32 pos_ = 0;
    State state_ = State::Damaged;
};

// Unit i of a name stored on disk as little-endian UTF-16 code units.
[[nodiscard]] inline u16 nameUnit(const u8* name, u32 i) { return le16(name + 2 * i); }
inline void putNameUnit(u8* name, u32 i, u16 unit) { putLe16(name + 2 * i, unit); }

// The attribute's name as UTF-16 code units (pointer into the attribute) and its length.
[[nodiscard]] const u8* attributeName(const u8* attr, u32* units);
// Whether the attribute's name equals name (units code units); an empty wanted name
// matches only unnamed attributes.
[[nodiscard]] bool attributeNameIs(const u8* attr, const u16* name, u32 units);

} // namespace ntfs
