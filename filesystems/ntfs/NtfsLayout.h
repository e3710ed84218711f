#pragma once
// On-disk layouts of NTFS metadata: the MFT ("FILE") record header, attribute headers,
// the values the analyzer and the driver read, and attribute-list entries. All fields
// are little-endian.
#include <cstddef>

#include "runtime/core/Types.h"

namespace ntfs {

// Attribute types.
constexpr u32 kAttrStandardInformation = 0x10;
constexpr u32 kAttrAttributeList = 0x20;
constexpr u32 kAttrFileName = 0x30;
constexpr u32 kAttrVolumeName = 0x60;
constexpr u32 kAttrVolumeInformation = 0x70;
constexpr u32 kAttrData = 0x80;
constexpr u32 kAttrIndexRoot = 0x90;
constexpr u32 kAttrIndexAllocation = 0xA0;
constexpr u32 kAttrBitmap = 0xB0;
constexpr u32 kAttrEnd = 0xFFFFFFFF;

// Well-known MFT record numbers.
constexpr u32 kRecordMft = 0;
constexpr u32 kRecordMftMirror = 1;
constexpr u32 kRecordVolume = 3;
constexpr u32 kRecordBitmap = 6;
constexpr u32 kRecordBadClus = 8;

// The update sequence protects every 512-byte stride of a multi-sector record, whatever
// the device's sector size.
constexpr u32 kFixupStride = 512;
// Record sizes this code accepts.
constexpr u32 kMinRecordSize = 256;
constexpr u32 kMaxRecordSize = 65536;

#pragma pack(push, 1)
struct MftRecordHeader {
    u8 magic[4]; // "FILE"
    u16 usaOffset;
    u16 usaCount; // 1 + number of 512-byte strides
    u64 logSequence;
    u16 sequenceNumber;
    u16 linkCount;
    u16 firstAttribute;
    u16 flags; // kRecordInUse, kRecordDirectory
    u32 bytesInUse;
    u32 bytesAllocated;
    u64 baseRecord;
    u16 nextAttributeId;
    u16 reserved;
    u32 recordNumber;
};

struct AttributeHeader {
    u32 type;
    u32 length; // whole attribute, multiple of 8
    u8 nonResident;
    u8 nameLength; // UTF-16 code units
    u16 nameOffset;
    u16 flags;
    u16 instance;
};

struct ResidentHeader {
    AttributeHeader common;
    u32 valueLength;
    u16 valueOffset;
    u8 indexed;
    u8 reserved;
};

struct NonResidentHeader {
    AttributeHeader common;
    u64 firstVcn;
    u64 lastVcn;
    u16 runOffset;
    u16 compressionUnit;
    u8 reserved[4];
    u64 allocatedSize;
    u64 dataSize;
    u64 initializedSize;
};

// Value of $FILE_NAME (the name follows at nameChars).
struct FileNameValue {
    u64 parentReference;
    u64 creationTime;
    u64 modificationTime;
    u64 mftChangeTime;
    u64 accessTime;
    u64 allocatedSize;
    u64 dataSize;
    u32 flags;
    u32 reparse;
    u8 nameLength;
    u8 nameSpace;
};

// Value of $VOLUME_INFORMATION.
struct VolumeInformationValue {
    u64 reserved;
    u8 major;
    u8 minor;
    u16 flags;
};

// One entry of an $ATTRIBUTE_LIST value (the name follows at nameOffset).
struct AttributeListEntryLayout {
    u32 type;
    u16 recordLength;
    u8 nameLength;
    u8 nameOffset;
    u64 startVcn;
    u64 baseReference;
    u16 attributeId;
};
#pragma pack(pop)

constexpr u16 kRecordInUse = 0x0001;
constexpr u16 kRecordDirectory = 0x0002;
constexpr u16 kVolumeDirty = 0x0001;

static_assert(offsetof(MftRecordHeader, usaOffset) == 0x04);
static_assert(offsetof(MftRecordHeader, usaCount) == 0x06);
static_assert(offsetof(MftRecordHeader, logSequence) == 0x08);
static_assert(offsetof(MftRecordHeader, sequenceNumber) == 0x10);
static_assert(offsetof(MftRecordHeader, linkCount) == 0x12);
static_assert(offsetof(MftRecordHeader, firstAttribute) == 0x14);
static_assert(offsetof(MftRecordHeader, flags) == 0x16);
static_assert(offsetof(MftRecordHeader, bytesInUse) == 0x18);
static_assert(offsetof(MftRecordHeader, bytesAllocated) == 0x1C);
static_assert(offsetof(MftRecordHeader, baseRecord) == 0x20);
static_assert(offsetof(MftRecordHeader, nextAttributeId) == 0x28);
static_assert(offsetof(MftRecordHeader, recordNumber) == 0x2C);
static_assert(sizeof(MftRecordHeader) == 0x30);

static_assert(offsetof(AttributeHeader, length) == 0x04);
static_assert(offsetof(AttributeHeader, nonResident) == 0x08);
static_assert(offsetof(AttributeHeader, nameLength) == 0x09);
static_assert(offsetof(AttributeHeader, nameOffset) == 0x0A);
static_assert(offsetof(AttributeHeader, flags) == 0x0C);
static_assert(offsetof(AttributeHeader, instance) == 0x0E);
static_assert(sizeof(AttributeHeader) == 0x10);

static_assert(offsetof(ResidentHeader, valueLength) == 0x10);
static_assert(offsetof(ResidentHeader, valueOffset) == 0x14);
static_assert(offsetof(ResidentHeader, indexed) == 0x16);
static_assert(sizeof(ResidentHeader) == 0x18);

static_assert(offsetof(NonResidentHeader, firstVcn) == 0x10);
static_assert(offsetof(NonResidentHeader, lastVcn) == 0x18);
static_assert(offsetof(NonResidentHeader, runOffset) == 0x20);
static_assert(offsetof(NonResidentHeader, compressionUnit) == 0x22);
static_assert(offsetof(NonResidentHeader, allocatedSize) == 0x28);
static_assert(offsetof(NonResidentHeader, dataSize) == 0x30);
static_assert(offsetof(NonResidentHeader, initializedSize) == 0x38);
static_assert(sizeof(NonResidentHeader) == 0x40);

static_assert(offsetof(FileNameValue, nameLength) == 0x40);
static_assert(offsetof(FileNameValue, nameSpace) == 0x41);
static_assert(sizeof(FileNameValue) == 0x42);

static_assert(offsetof(VolumeInformationValue, major) == 0x08);
static_assert(offsetof(VolumeInformationValue, flags) == 0x0A);
static_assert(sizeof(VolumeInformationValue) == 0x0C);

static_assert(offsetof(AttributeListEntryLayout, recordLength) == 0x04);
static_assert(offsetof(AttributeListEntryLayout, nameLength) == 0x06);
static_assert(offsetof(AttributeListEntryLayout, nameOffset) == 0x07);
static_assert(offsetof(AttributeListEntryLayout, startVcn) == 0x08);
static_assert(offsetof(AttributeListEntryLayout, baseReference) == 0x10);
static_assert(offsetof(AttributeListEntryLayout, attributeId) == 0x18);
static_assert(sizeof(AttributeListEntryLayout) == 0x1A); // 26 bytes: the smallest entry

} // namespace ntfs
