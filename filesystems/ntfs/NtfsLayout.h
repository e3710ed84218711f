#pragma once
// On-disk layouts of NTFS: the boot sector, the MFT ("FILE") record header, attribute
// headers, the attribute values, attribute-list entries, directory index entries, INDX
// blocks and the restart page of $LogFile. All fields are little-endian; read them with
// loadField (filesystems/LayoutField.h).
#include <cstddef>

#include "runtime/core/Types.h"

#pragma pack(push, 1)
struct NtfsBootSector {
    u8 jump[3];
    u8 oemId[8]; // "NTFS    "
    u16 bytesPerSector;
    u8 sectorsPerCluster;
    u16 reservedSectors;
    u8 zero0[3];
    u16 unused0;
    u8 media;
    u16 zero1;
    u16 sectorsPerTrack;
    u16 heads;
    u32 hiddenSectors;
    u32 unused1;
    u32 unused2;
    u64 totalSectors;
    u64 mftCluster;
    u64 mftMirrorCluster;
    s8 clustersPerRecord;
    u8 pad0[3];
    s8 clustersPerIndexBlock;
    u8 pad1[3];
    u64 serial;
    u32 checksum;
};
#pragma pack(pop)

static_assert(offsetof(NtfsBootSector, oemId) == 3);
static_assert(offsetof(NtfsBootSector, bytesPerSector) == 0x0B);
static_assert(offsetof(NtfsBootSector, sectorsPerCluster) == 0x0D);
static_assert(offsetof(NtfsBootSector, sectorsPerTrack) == 0x18);
static_assert(offsetof(NtfsBootSector, heads) == 0x1A);
static_assert(offsetof(NtfsBootSector, totalSectors) == 0x28);
static_assert(offsetof(NtfsBootSector, mftCluster) == 0x30);
static_assert(offsetof(NtfsBootSector, mftMirrorCluster) == 0x38);
static_assert(offsetof(NtfsBootSector, clustersPerRecord) == 0x40);
static_assert(offsetof(NtfsBootSector, clustersPerIndexBlock) == 0x44);
static_assert(offsetof(NtfsBootSector, serial) == 0x48);
static_assert(sizeof(NtfsBootSector) == 0x54);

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

// The header of a compressed non-resident attribute (kAttributeCompressed), which
// carries the compressed size too.
struct CompressedHeader {
    NonResidentHeader plain;
    u64 compressedSize;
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
constexpr u16 kAttributeCompressed = 0x0001; // AttributeHeader::flags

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
static_assert(offsetof(CompressedHeader, compressedSize) == 0x40);
static_assert(sizeof(CompressedHeader) == 0x48);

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

// Directory indexes, $STANDARD_INFORMATION and $LogFile, as the read/write driver uses them.

constexpr u32 kRecordLogFile = 2;
constexpr u32 kRecordRoot = 5;
constexpr u32 kRecordUpCase = 10;
// Records below this number belong to the file system itself.
constexpr u32 kFirstUserRecord = 24;

constexpr u16 kEntryHasChild = 0x0001;
constexpr u16 kEntryEnd = 0x0002;
constexpr u8 kIndexHasChildren = 0x01;
constexpr u32 kCollationFileName = 1;
constexpr u32 kFileNameIsDirectory = 0x10000000;
constexpr u8 kNameSpacePosix = 0;
constexpr u8 kNameSpaceWin32 = 1;
constexpr u8 kNameSpaceDos = 2;
constexpr u16 kDosSystem = 0x0004;
constexpr u16 kDosHidden = 0x0002;

#pragma pack(push, 1)
// Header of one index entry; a key entry's $FILE_NAME value follows at keyOffset, and an
// entry with kEntryHasChild ends in the child block's VCN (its last 8 bytes).
struct IndexEntryHeader {
    u64 fileReference; // record number in the low 48 bits, sequence number in the high 16
    u16 length;
    u16 keyLength;
    u16 flags;
    u16 reserved;
};

// The last 8 bytes of an entry with kEntryHasChild.
struct IndexEntryChild {
    u64 vcn;
};

// The node header shared by the root and the blocks; offsets count from the header.
struct IndexNodeHeader {
    u32 entriesOffset;
    u32 indexLength;
    u32 allocatedLength;
    u8 flags; // kIndexHasChildren
    u8 reserved[3];
};

struct IndexRootValue {
    u32 indexedType;
    u32 collationRule;
    u32 blockSize;
    u8 clustersPerBlock; // units of clusters, or of 512 bytes when a cluster is larger
    u8 reserved[3];
    IndexNodeHeader node;
};

struct IndexBlockHeader {
    u8 magic[4]; // "INDX"
    u16 usaOffset;
    u16 usaCount;
    u64 logSequence;
    u64 vcn;
    IndexNodeHeader node;
};

struct StandardInformationValue {
    u64 creationTime;
    u64 modificationTime;
    u64 mftChangeTime;
    u64 accessTime;
    u32 dosAttributes;
};

// The start of a $LogFile restart page and of its restart area.
struct RestartPageHeader {
    u8 magic[4]; // "RSTR" or "CHKD"
    u16 usaOffset;
    u16 usaCount;
    u64 checkDiskLsn;
    u32 systemPageSize;
    u32 logPageSize;
    u16 restartAreaOffset;
    u16 minorVersion;
    u16 majorVersion;
};

struct RestartAreaHead {
    u64 currentLsn;
    u16 logClients;
    u16 clientFreeList;
    u16 clientInUseList;
    u16 flags;
};
#pragma pack(pop)

constexpr u16 kLogNoClient = 0xFFFF;
constexpr u16 kRestartVolumeClean = 0x0002;

static_assert(offsetof(IndexEntryHeader, length) == 0x08);
static_assert(offsetof(IndexEntryHeader, keyLength) == 0x0A);
static_assert(offsetof(IndexEntryHeader, flags) == 0x0C);
static_assert(sizeof(IndexEntryHeader) == 0x10);
static_assert(sizeof(IndexEntryChild) == 8);
static_assert(offsetof(IndexNodeHeader, indexLength) == 0x04);
static_assert(offsetof(IndexNodeHeader, allocatedLength) == 0x08);
static_assert(offsetof(IndexNodeHeader, flags) == 0x0C);
static_assert(sizeof(IndexNodeHeader) == 0x10);
static_assert(offsetof(IndexRootValue, collationRule) == 0x04);
static_assert(offsetof(IndexRootValue, blockSize) == 0x08);
static_assert(offsetof(IndexRootValue, clustersPerBlock) == 0x0C);
// Where the node header of a root value and of a block sits; the header's offsets
// (entries, length) count from there.
constexpr u32 kRootNodeAt = offsetof(IndexRootValue, node);
constexpr u32 kBlockNodeAt = offsetof(IndexBlockHeader, node);
static_assert(kRootNodeAt == 0x10);
static_assert(sizeof(IndexRootValue) == 0x20);
static_assert(offsetof(IndexBlockHeader, usaOffset) == 0x04);
static_assert(offsetof(IndexBlockHeader, usaCount) == 0x06);
static_assert(offsetof(IndexBlockHeader, vcn) == 0x10);
static_assert(kBlockNodeAt == 0x18);
static_assert(sizeof(IndexBlockHeader) == 0x28);
static_assert(offsetof(StandardInformationValue, accessTime) == 0x18);
static_assert(offsetof(StandardInformationValue, dosAttributes) == 0x20);
static_assert(offsetof(RestartPageHeader, systemPageSize) == 0x10);
static_assert(offsetof(RestartPageHeader, restartAreaOffset) == 0x18);
static_assert(offsetof(RestartAreaHead, clientInUseList) == 0x0C);
static_assert(offsetof(RestartAreaHead, flags) == 0x0E);

constexpr u64 kReferenceRecordMask = 0x0000FFFFFFFFFFFFull;
[[nodiscard]] constexpr u64 makeReference(u64 record, u16 sequence) { return (record & kReferenceRecordMask) | (u64(sequence) << 48); }
[[nodiscard]] constexpr u64 referenceRecord(u64 reference) { return reference & kReferenceRecordMask; }
[[nodiscard]] constexpr u16 referenceSequence(u64 reference) { return u16(reference >> 48); }

} // namespace ntfs
