#include "filesystems/ntfs/Lznt1.h"

#include <algorithm>
#include <bit>
#include <vector>

#include "runtime/core/Mem.h"

namespace ntfs {

namespace {

constexpr u16 kChunkCompressed = 0x8000;
constexpr u16 kChunkSignature = 0x3000;
constexpr u16 kRawChunkHeader = kChunkSignature | (kLznt1ChunkBytes - 1); // 0x3FFF

// Decodes one compressed chunk's data [in, inEnd) into [out, outEnd); out advances.
[[nodiscard]] bool decodeChunk(const u8* in, const u8* inEnd, u8* chunkStart, u8*& out, u8* outEnd) {
    while (out < outEnd && in < inEnd) {
        const u8 flags = *in++;
        for (u32 bit = 0; bit < 8 && out < outEnd && in < inEnd; ++bit) {
            if (!(flags & (1u << bit))) {
                *out++ = *in++;
                continue;
            }
            if (inEnd - in < 2) return false;
            const u16 token = u16(in[0] | in[1] << 8);
            in += 2;
            const u32 lengthBits = lznt1LengthBits(u32(out - chunkStart));
            const u32 length = (token & ((1u << lengthBits) - 1)) + 3;
            const u32 displacement = (token >> lengthBits) + 1;
            if (displacement > u32(out - chunkStart)) return false;
            const u8* from = out - displacement;
            const u32 n = length < u32(outEnd - out) ? length : u32(outEnd - out);
            for (u32 i = 0; i < n; ++i) *out++ = from[i]; // byte by byte: ranges may overlap
        }
    }
    return true;
}

// The match search of one chunk: every earlier position is kept in a chain of the
// positions whose first three bytes hash alike, newest first, so a search visits only
// candidates that may match instead of the whole window. Among the longest matches the
// one farthest back wins, as an exhaustive search from the window's start finds it.
// (The tables live on the heap: the driver's threads have small stacks.)
class MatchFinder {
public:
    MatchFinder() : head_(1u << kHashBits), prev_(kLznt1ChunkBytes) {}

    // Forgets every position: the next searches are in the chunk at start.
    void startChunk(const u8* start) {
        start_ = start;
        inserted_ = 0;
        std::fill(head_.begin(), head_.end(), kNone);
    }

    // Longest match for position cur of the chunk [start, end); 0 when none of at least 3.
    u32 find(const u8* end, const u8* cur, u32 lengthBits, const u8** match) {
        const u32 p = u32(cur - start_);
        if (p <= 2 || end - cur < 3) return 0;
        // Candidates lie at least three bytes back.
        for (; inserted_ + 3 <= p; ++inserted_) {
            const u32 h = hash(start_ + inserted_);
            prev_[inserted_] = head_[h];
            head_[h] = u16(inserted_);
        }
        const u32 maxDisplacement = 1u << (16 - lengthBits);
        const u32 maxLength = (1u << lengthBits) - 1 + 3;
        const u32 from = p > maxDisplacement ? p - maxDisplacement : 0;
        u32 best = 0;
        for (u32 q = head_[hash(cur)]; q != kNone && q >= from; q = prev_[q]) {
            const u8* cand = start_ + q;
            if (cand[0] != cur[0] || cand[1] != cur[1] || cand[2] != cur[2]) continue;
            u32 len = 3;
            while (len < maxLength && cur + len < end && cand[len] == cur[len]) ++len;
            if (len >= best) {
                best = len;
                *match = cand;
            }
        }
        return best;
    }

private:
    static constexpr u32 kHashBits = 13;
    static constexpr u16 kNone = 0xFFFF;

    static u32 hash(const u8* b) { return ((u32(b[0]) << 16 | u32(b[1]) << 8 | b[2]) * 2654435761u) >> (32 - kHashBits); }

    const u8* start_ = nullptr;
    u32 inserted_ = 0;
    std::vector<u16> head_;
    std::vector<u16> prev_;
};

// Compresses one 4096-byte chunk into out (room for its header and 4096 + 512 bytes).
// Answers the bytes written including the header.
[[nodiscard]] u32 compressChunk(const u8* start, u8* out, MatchFinder& finder) {
    const u8* end = start + kLznt1ChunkBytes;
    const u8* cur = start;
    finder.startChunk(start);
    u32 pos = 2;
    while (cur < end) {
        const u32 flagPos = pos++;
        u8 flags = 0;
        for (u32 bit = 0; bit < 8 && cur < end; ++bit) {
            const u32 lengthBits = lznt1LengthBits(u32(cur - start));
            const u8* match = nullptr;
            const u32 len = finder.find(end, cur, lengthBits, &match);
            if (len >= 3) {
                const u32 token = ((len - 3) & ((1u << lengthBits) - 1)) | (u32(cur - match - 1) << lengthBits);
                out[pos++] = u8(token);
                out[pos++] = u8(token >> 8);
                flags |= u8(1u << bit);
                cur += len;
            } else {
                out[pos++] = *cur++;
            }
        }
        out[flagPos] = flags;
        if (pos - 2 >= kLznt1ChunkBytes - 1) break; // goes raw
    }
    const u32 data = pos - 2;
    if (data >= kLznt1ChunkBytes - 1) {
        putLe16(out, kRawChunkHeader);
        Mem::copy(out + 2, start, kLznt1ChunkBytes);
        return kLznt1ChunkBytes + 2;
    }
    putLe16(out, u16(kChunkCompressed | kChunkSignature | (data - 1)));
    return pos;
}

} // namespace

[[nodiscard]] u32 lznt1LengthBits(u32 p) {
    // One bit fewer each time p - 1 halves on its way down to 15 or below.
    if (p == 0) return 12;
    const u32 width = u32(std::bit_width(p - 1));
    return width > 4 ? 12 - (width - 4) : 12;
}

[[nodiscard]] bool lznt1DecompressBuffer(const u8* in, u32 inBytes, u8* out, u32 outBytes) {
    Mem::fill(out, 0, outBytes);
    u32 ip = 0, op = 0;
    while (op < outBytes && inBytes - ip >= 2) {
        const u16 header = le16(in + ip);
        if (header == 0 || (header & 0x7000) != kChunkSignature) return true; // end of data
        ip += 2;
        const u32 data = (header & 0x0FFF) + 1u;
        if (data > inBytes - ip) return false;
        const u32 chunkEnd = op + kLznt1ChunkBytes < outBytes ? op + kLznt1ChunkBytes : outBytes;
        if (!(header & kChunkCompressed)) {
            const u32 n = data < chunkEnd - op ? data : chunkEnd - op;
            Mem::copy(out + op, in + ip, n);
        } else {
            u8* o = out + op;
            if (!decodeChunk(in + ip, in + ip + data, out + op, o, out + chunkEnd)) return false;
        }
        ip += data;
        op = chunkEnd; // a chunk that decodes short leaves zeros up to its end
    }
    return true;
}

[[nodiscard]] bool lznt1Decompress(u8* unit, u32 clusterBytes) {
    const u32 bytes = kCompressionUnitClusters * clusterBytes;
    std::vector<u8> copy(unit, unit + bytes);
    return lznt1DecompressBuffer(copy.data(), bytes, unit, bytes);
}

[[nodiscard]] u32 lznt1Compress(u8* unit, u32 clusterBytes) {
    const u32 bytes = kCompressionUnitClusters * clusterBytes;
    const u32 limit = (kCompressionUnitClusters - 1) * clusterBytes;
    std::vector<u8> work(bytes + bytes / kLznt1ChunkBytes * 2 + kLznt1ChunkBytes + 1024);
    MatchFinder finder;
    u32 pos = 0;
    for (u32 in = 0; in < bytes; in += kLznt1ChunkBytes) {
        pos += compressChunk(unit + in, work.data() + pos, finder);
        if (pos >= limit) return kCompressionUnitClusters;
    }
    const u32 blockEnd = (pos + kLznt1ChunkBytes - 1) / kLznt1ChunkBytes * kLznt1ChunkBytes;
    Mem::copy(unit, work.data(), pos);
    Mem::fill(unit + pos, 0, (blockEnd < bytes ? blockEnd : bytes) - pos);
    return (pos + clusterBytes - 1) / clusterBytes;
}

} // namespace ntfs
