/*
 * Holds resident attributes as private byte vectors, either copied from a record or built from
 * zeros. Copies must pass attributeValid, and a FileNameAttribute copy also fileNameFits; a
 * failure leaves bytes_ empty, which serves as the invalid state. The public accessors test for
 * that state before they reach into the header. Edits through value() or setAttributeId change
 * only the copy, so the caller has to put the bytes back into a record.
 */
#include "filesystems/ntfs/ResidentAttribute.h"

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsRecord.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

constexpr u32 kStandardInformationLength = 96;
constexpr u32 kStandardInformationValue = 72;
constexpr u8 kNameSpaceWin32 = 1;

// Rounds up to the multiple of 8 that attributeValid demands: 90 becomes 96, 96 stays.
[[nodiscard]] u32 pad8(u32 v) { return (v + 7) & ~7u; }

// length must cover the header and the value and already be padded, while valueLength is the
// exact, unpadded size. The zeroed nonResident field marks the attribute as resident.
std::vector<u8> newResident(u32 type, u32 length, u32 valueLength, u8 indexed) {
    std::vector<u8> b(length, 0);
    ResidentHeader h{};
    h.common.type = type;
    h.common.length = length;
    h.valueLength = valueLength;
    h.valueOffset = sizeof(ResidentHeader);
    h.indexed = indexed;
    Mem::copy(b.data(), &h, sizeof h);
    return b;
}

std::vector<u8> fileNameBytes(const Ref<String>& name) {
    const std::string_view n = sv(name);
    // The length is stored in one byte, so longer names are cut to 255 units.
    const u32 units = n.size() < 255 ? u32(n.size()) : 255;
    const u32 valueLength = sizeof(FileNameValue) + 2 * units;
    std::vector<u8> b = newResident(kAttrFileName, pad8(sizeof(ResidentHeader) + valueLength), valueLength, 1);
    u8* v = b.data() + sizeof(ResidentHeader);
    storeField(v, &FileNameValue::nameLength, u8(units));
    storeField(v, &FileNameValue::nameSpace, kNameSpaceWin32);
    // The cast to u8 prevents sign extension: byte 0xE9 becomes unit 0x00E9, not 0xFFE9.
    for (u32 i = 0; i < units; ++i) putNameUnit(v + sizeof(FileNameValue), i, u8(n[i]));
    return b;
}

// attributeValid has already placed the value inside the vector; this checks the name inside the
// value. The fixed part must fit before nameLength can be read from it.
[[nodiscard]] bool fileNameFits(const std::vector<u8>& b) {
    if (b.empty() || loadField(b.data(), &AttributeHeader::type) != kAttrFileName) return false;
    const u32 len = loadField(b.data(), &ResidentHeader::valueLength);
    if (len < sizeof(FileNameValue)) return false;
    const u8* v = b.data() + loadField(b.data(), &ResidentHeader::valueOffset);
    return sizeof(FileNameValue) + 2u * loadField(v, &FileNameValue::nameLength) <= len;
}

} // namespace

std::vector<u8> copyResidentAttribute(const u8* attribute) {
    if (!attribute) return {};
    const u32 length = loadField(attribute, &AttributeHeader::length);
    // The attribute's own length serves as the room, so this proves only inner consistency. The
    // caller must ensure that this many bytes are readable at attribute.
    if (!attributeValid(attribute, length) || loadField(attribute, &AttributeHeader::nonResident) != 0) return {};
    return std::vector<u8>(attribute, attribute + length);
}

ResidentAttribute::ResidentAttribute(const u8* attribute, VolumeContext context)
    : context_(std::move(context)), bytes_(copyResidentAttribute(attribute)) {}

ResidentAttribute::ResidentAttribute(VolumeContext context)
    : context_(std::move(context)),
      bytes_(newResident(kAttrStandardInformation, kStandardInformationLength, kStandardInformationValue, 0)) {}

// Needs non-empty bytes_, which value() checks before calling.
u32 ResidentAttribute::valueOffset() const noexcept { return loadField(bytes_.data(), &ResidentHeader::valueOffset); }

u32 ResidentAttribute::valueLength() const noexcept {
    return bytes_.empty() ? 0 : loadField(bytes_.data(), &ResidentHeader::valueLength);
}

u32 ResidentAttribute::type() const noexcept { return bytes_.empty() ? 0 : loadField(bytes_.data(), &AttributeHeader::type); }

void ResidentAttribute::setAttributeId(u16 id) {
    if (!bytes_.empty()) storeField(bytes_.data(), &AttributeHeader::instance, id);
}

FileNameAttribute::FileNameAttribute(const u8* attribute, VolumeContext context)
    : ResidentAttribute(std::move(context), copyResidentAttribute(attribute)) {
    if (!fileNameFits(bytes_)) bytes_.clear();
}

FileNameAttribute::FileNameAttribute(VolumeContext context, const Ref<String>& name)
    : ResidentAttribute(std::move(context), fileNameBytes(name)) {}

Ref<String> FileNameAttribute::name() const {
    if (bytes_.empty()) return String::create();
    const u8* v = value();
    const u32 units = loadField(v, &FileNameValue::nameLength);
    std::string s(units, '\0');
    // Drops the high byte: unit 0x20AC comes back as 0xAC, so names beyond 8-bit units do not
    // survive the round trip.
    for (u32 i = 0; i < units; ++i) s[i] = char(v[sizeof(FileNameValue) + 2 * i]);
    return String::create(s);
}
