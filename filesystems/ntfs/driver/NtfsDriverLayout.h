#pragma once
// On-disk layouts the read/write NTFS driver adds to the shared record layouts: directory
// index entries, $INDEX_ROOT values, INDX blocks, $STANDARD_INFORMATION and the restart
// page of $LogFile. All fields are little-endian.
#include <cstddef>

#include "filesystems/ntfs/NtfsLayout.h"

namespace ntfs {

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
static_assert(offsetof(IndexNodeHeader, indexLength) == 0x04);
static_assert(offsetof(IndexNodeHeader, allocatedLength) == 0x08);
static_assert(offsetof(IndexNodeHeader, flags) == 0x0C);
static_assert(sizeof(IndexNodeHeader) == 0x10);
static_assert(offsetof(IndexRootValue, collationRule) == 0x04);
static_assert(offsetof(IndexRootValue, blockSize) == 0x08);
static_assert(offsetof(IndexRootValue, clustersPerBlock) == 0x0C);
static_assert(offsetof(IndexRootValue, node) == 0x10);
static_assert(sizeof(IndexRootValue) == 0x20);
static_assert(offsetof(IndexBlockHeader, usaOffset) == 0x04);
static_assert(offsetof(IndexBlockHeader, usaCount) == 0x06);
static_assert(offsetof(IndexBlockHeader, vcn) == 0x10);
static_assert(offsetof(IndexBlockHeader, node) == 0x18);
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
