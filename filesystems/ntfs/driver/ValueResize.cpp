/*
 * Resizes attribute values in one of two ways. A resident value is rebuilt as a new attribute that
 * replaces the caller's reference; a non-resident one changes its cluster count, then its stored
 * runs, then its sizes. A resident value that grows too large is converted first and then takes
 * the second way.
 */
#include "filesystems/ntfs/driver/ValueResize.h"

#include <algorithm>

#include "filesystems/LayoutField.h"
#include "filesystems/ntfs/NtfsLayout.h"
#include "runtime/core/Mem.h"

using namespace ntfs;

namespace {

// Room a resident value leaves for the record's other attributes.
constexpr u32 kResidentReserve = 200;

[[nodiscard]] u32 pad8(u32 v) { return (v + 7) & ~7u; }

[[nodiscard]] u64 resizeNonResident(DataAttribute& attr, u64 size, bool mftZone, u32 clusterBytes) {
    const u64 oldSize = attr.dataSize();
    const u64 oldClusters = attr.runs()->totalClusters();
    // Rounds up to whole clusters and keeps at least one: with 4096-byte clusters, 0 and 4096
    // bytes want 1 cluster, 4097 want 2.
    const u64 want = std::max<u64>(1, (size + clusterBytes - 1) / clusterBytes);
    const u64 got = attr.runs()->setClusterCount(want, mftZone);
    if (got != want) {
        (void)attr.runs()->setClusterCount(oldClusters, false);  // best-effort undo
        return oldSize;
    }
    if (!attr.storeRuns()) return oldSize;  // only a resident attribute refuses
    const u64 data = std::min<u64>(size, got * clusterBytes);
    // Shrinking pulls the initialized size down with the data size, which it must not exceed;
    // growing leaves it where it was.
    attr.setSizes(data, std::min(attr.initializedSize(), data));
    return data;
}

} // namespace

[[nodiscard]] Ref<DataAttribute> withResidentValueLength(const DataAttribute& attr, u32 size, const VolumeContext& context) {
    const u8* old = attr.bytes();
    const u32 valueOffset = loadField(old, &ResidentHeader::valueOffset);
    const u32 oldLength = loadField(old, &ResidentHeader::valueLength);
    // Attributes are padded to 8 bytes while the value length stays exact: a value offset of 24
    // and a size of 10 give a length of 40.
    std::vector<u8> b(pad8(valueOffset + size), 0);
    Mem::copy(b.data(), old, valueOffset + std::min(oldLength, size));
    storeField(b.data(), &ResidentHeader::valueLength, size);
    storeField(b.data(), &AttributeHeader::length, u32(b.size()));
    return Ref<DataAttribute>(new DataAttribute(b.data(), context));
}

[[nodiscard]] u64 resizeAttributeValue(Ref<DataAttribute>& attr, u64 size, bool mftZone, const VolumeContext& context) {
    if (!attr || !attr->valid() || context.clusterBytes() == 0) return attr ? attr->dataSize() : 0;
    if (attr->resident()) {
        const u32 valueOffset = loadField(attr->bytes(), &ResidentHeader::valueOffset);
        // With 1024-byte records and a value offset of 24, values up to 800 bytes stay resident
        // (800 + 24 + 200 = 1024).
        if (size + valueOffset + kResidentReserve <= context.mftRecordSize) {
            Ref<DataAttribute> next = withResidentValueLength(*attr, u32(size), context);
            // attr is replaced only by a valid copy, so on failure the caller keeps the old value.
            if (!next->valid()) return attr->dataSize();
            attr = next;
            return size;
        }
        if (!attr->makeNonResident()) return attr->dataSize();
    }
    return resizeNonResident(*attr, size, mftZone, context.clusterBytes());
}
