#pragma once
// Bulk-only transport wrappers and the SCSI data the mass-storage driver reads, as laid
// out on the wire. Wrapper fields are little-endian; SCSI fields are big-endian.
#include <cstddef>
#include <cstring>

#include "runtime/core/Types.h"

namespace bot {

constexpr u32 kCbwSignature = 0x43425355;  // "USBC"
constexpr u32 kCswSignature = 0x53425355;  // "USBS"
constexpr u32 kCswSignatureAlt = 0x55425355;  // "USBU", accepted as well
constexpr u8 kDataIn = 0x80, kDataOut = 0x00;
constexpr u8 kStatusPassed = 0, kStatusFailed = 1, kStatusPhaseError = 2;

#pragma pack(push, 1)
struct CommandBlockWrapper {
    u32 signature;
    u32 tag;
    u32 dataTransferLength;
    u8 flags;
    u8 lun;
    u8 cbLength;
    u8 cb[16];
};
struct CommandStatusWrapper {
    u32 signature;
    u32 tag;
    u32 dataResidue;
    u8 status;
};
#pragma pack(pop)
static_assert(sizeof(CommandBlockWrapper) == 31);
static_assert(offsetof(CommandBlockWrapper, tag) == 4 && offsetof(CommandBlockWrapper, dataTransferLength) == 8);
static_assert(offsetof(CommandBlockWrapper, flags) == 12 && offsetof(CommandBlockWrapper, lun) == 13);
static_assert(offsetof(CommandBlockWrapper, cbLength) == 14 && offsetof(CommandBlockWrapper, cb) == 15);
static_assert(sizeof(CommandStatusWrapper) == 13);
static_assert(offsetof(CommandStatusWrapper, tag) == 4 && offsetof(CommandStatusWrapper, dataResidue) == 8);
static_assert(offsetof(CommandStatusWrapper, status) == 12);

// Class requests on the default pipe.
constexpr u8 kGetMaxLun = 0xFE, kMassStorageReset = 0xFF;

}  // namespace bot

namespace scsi {

constexpr u8 kTestUnitReady = 0x00, kRequestSense = 0x03, kInquiry = 0x12, kStartStopUnit = 0x1B;
constexpr u8 kReadCapacity10 = 0x25, kRead10 = 0x28, kWrite10 = 0x2A;
constexpr u8 kRead16 = 0x88, kWrite16 = 0x8A, kServiceAction16 = 0x9E, kReadCapacity16Action = 0x10;
constexpr u8 kSenseNone = 0, kSenseNotReady = 2, kSenseUnitAttention = 6;
constexpr u8 kTypeCdrom = 5;

constexpr u32 kInquiryBytes = 36, kSenseBytes = 18, kCapacity10Bytes = 8, kCapacity16Bytes = 12;

#pragma pack(push, 1)
struct InquiryData {
    u8 peripheral;  // bits 0-4: device type
    u8 removable;
    u8 version;
    u8 responseFormat;
    u8 additionalLength;
    u8 flags[3];
    char vendor[8];
    char product[16];
    char revision[4];
};
struct SenseData {
    u8 responseCode;
    u8 obsolete;
    u8 senseKey;  // bits 0-3
    u8 information[4];
    u8 additionalLength;
    u8 commandSpecific[4];
    u8 asc;
    u8 ascq;
    u8 fru;
    u8 senseKeySpecific[3];
};
// READ CAPACITY(16) answer; the (10) answer is rearranged into it.
struct Capacity16 {
    u8 lastLba[8];
    u8 blockLength[4];
};
#pragma pack(pop)
static_assert(sizeof(InquiryData) == kInquiryBytes);
static_assert(offsetof(InquiryData, vendor) == 8 && offsetof(InquiryData, product) == 16);
static_assert(offsetof(InquiryData, revision) == 32);
static_assert(sizeof(SenseData) == kSenseBytes);
static_assert(offsetof(SenseData, senseKey) == 2 && offsetof(SenseData, asc) == 12 && offsetof(SenseData, ascq) == 13);
static_assert(sizeof(Capacity16) == kCapacity16Bytes);

// Big-endian fields of command blocks and answers.
inline u64 getBE(const u8* p, u32 bytes) {
    u64 v = 0;
    for (u32 i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
inline void putBE(u8* p, u64 v, u32 bytes) {
    for (u32 i = bytes; i-- > 0; v >>= 8) p[i] = static_cast<u8>(v);
}

}  // namespace scsi
