#pragma once
// Byte layout of the image container header: a file head ("IMGC", version 1) and
// type-length-value records (u32 type, u32 length, length bytes of data).
#include <cstddef>

#include "runtime/io/Stream.h"

namespace container {

inline constexpr char kTag[4] = {'I', 'M', 'G', 'C'};
inline constexpr u32 kVersion = 1;
// Names, creators, comments and stream names are shorter than this.
inline constexpr u32 kMaxText = 4096;

struct __attribute__((packed)) FileHead {
    char tag[4];
    u32 version;
};
static_assert(sizeof(FileHead) == 8);
static_assert(offsetof(FileHead, version) == 4);

struct __attribute__((packed)) RecordHead {
    u32 type;
    u32 length;
};
static_assert(sizeof(RecordHead) == 8);
static_assert(offsetof(RecordHead, length) == 4);

// The creation date as the real-time clock reports it.
struct __attribute__((packed)) CreationDate {
    u8 day;    // 1..31
    u8 month;  // 1..12
    u16 year;  // full year
    u8 hour;
    u8 minute;
    u8 second;
};
static_assert(sizeof(CreationDate) == 7);
static_assert(offsetof(CreationDate, year) == 2);
static_assert(offsetof(CreationDate, hour) == 4);
static_assert(offsetof(CreationDate, second) == 6);

// Header records.
enum HeaderRecord : u32 {
    kName = 0,
    kCreator = 1,
    kComment = 2,
    kDate = 4,
    kStream = 5,  // the stream's descriptor records follow
};

// Stream-descriptor records.
enum DescriptorRecord : u32 {
    kStreamName = 0x1000,
    kStart = 0x1001,
    kLength = 0x1002,
    kBlockCount = 0x1003,
    kHighestBlock = 0x1004,
    kFilter = 0x1005,
    kDescriptorEnd = 0x1008,
    kStreamType = 0x1007,
    kIncomplete = 0x1009,
};

// Stream types.
enum StreamType : u32 {
    kVolumeStream = 1,
    kRawStream = 4,
    kAreaStream = 5,
};

// Writes type, length and the data; false as soon as a write comes back short.
[[nodiscard]] bool writeRecord(u32 type, const void* data, u32 length, OutStrm& out);
[[nodiscard]] bool writeU32Record(u32 type, u32 value, OutStrm& out);
[[nodiscard]] bool writeU64Record(u32 type, u64 value, OutStrm& out);
// The next record's type and length: Ok, End (the stream ended before the record) or
// Cut (it ended inside the type or length).
enum class HeadRead { Ok, End, Cut };
HeadRead readHead(InStrm& in, RecordHead& head);
// The record's data as a string; null when the stream ends first.
[[nodiscard]] Ref<String> readText(InStrm& in, u32 length);
// Reads exactly n bytes (a short read means the file ends or fails there).
[[nodiscard]] bool readFully(InStrm& in, void* p, u32 n);
// Skips n bytes in pieces of at most 256; false when the stream ends first.
[[nodiscard]] bool skipBytes(InStrm& in, u32 n);

}  // namespace container
