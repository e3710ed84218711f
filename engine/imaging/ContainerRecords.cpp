/*
 * Writes records as a head followed by data and reads them back in pieces: readHead takes the type
 * and length, then the caller takes the data with readText or readFully, or passes over it with
 * skipBytes. Short reads are continued until the count is met; a read of 0 bytes counts as the end
 * of the stream.
 */
#include "engine/imaging/ContainerRecords.h"

#include <algorithm>
#include <string>

#include "runtime/core/Mem.h"

namespace container {

[[nodiscard]] bool writeRecord(u32 type, const void* data, u32 length, OutStrm& out) {
    RecordHead head{type, length};
    if (out.write(&head, sizeof head) != sizeof head) return false;
    return length == 0 || out.write(data, length) == length;
}

[[nodiscard]] bool writeU32Record(u32 type, u32 value, OutStrm& out) {
    u8 b[4];
    putLe32(b, value);
    return writeRecord(type, b, sizeof b, out);
}

[[nodiscard]] bool writeU64Record(u32 type, u64 value, OutStrm& out) {
    u8 b[8];
    putLe64(b, value);
    return writeRecord(type, b, sizeof b, out);
}

[[nodiscard]] bool readFully(InStrm& in, void* p, u32 n) {
    u8* at = static_cast<u8*>(p);
    while (n > 0) {
        const u32 r = in.read(at, n);
        if (r == 0) return false;
        at += r;
        n -= r;
    }
    return true;
}

HeadRead readHead(InStrm& in, RecordHead& head) {
    u8 b[sizeof(RecordHead)];
    const u32 first = in.read(b, sizeof b);
    if (first == 0) return HeadRead::End;
    // A first read of 3 bytes leaves 5 to fetch; an end there is Cut, and head stays unchanged
    // unless the answer is Ok.
    if (first < sizeof b && !readFully(in, b + first, sizeof b - first)) return HeadRead::Cut;
    Mem::copy(&head, b, sizeof head);
    return HeadRead::Ok;
}

[[nodiscard]] Ref<String> readText(InStrm& in, u32 length) {
    // Allocates length bytes before anything is read, so the caller bounds length first.
    std::string bytes(length, '\0');
    if (!readFully(in, bytes.data(), length)) return nullptr;
    return String::create(bytes);
}

[[nodiscard]] bool skipBytes(InStrm& in, u32 n) {
    u8 scratch[256];
    while (n > 0) {
        const u32 r = in.read(scratch, std::min<u32>(n, sizeof scratch));
        if (r == 0) return false;
        n -= r;
    }
    return true;
}

}  // namespace container
