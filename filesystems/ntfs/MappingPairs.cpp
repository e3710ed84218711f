/*
 * Translates between the packed byte form of a run list and RunPiece values. Both directions carry
 * a running LCN, because a real run stores only its signed distance from the previous one. The
 * size calculation and the encoder share encodeOne() and skip the same empty runs, which keeps the
 * computed size equal to the bytes written.
 */
#include "filesystems/ntfs/MappingPairs.h"

namespace ntfs {

namespace {

[[nodiscard]] u64 readUnsigned(const u8* p, u32 n) {
    u64 v = 0;
    for (u32 i = 0; i < n; ++i) v |= u64(p[i]) << (8 * i);
    return v;
}

s64 readSigned(const u8* p, u32 n) {
    u64 v = readUnsigned(p, n);
    // Copies the sign bit into the upper bytes. A full 8-byte field needs no extension, and
    // shifting by 64 would be undefined. n must be at least 1.
    if (n < 8 && (p[n - 1] & 0x80)) v |= ~u64(0) << (8 * n);
    return s64(v);
}

// Fewest bytes that hold v as a two's-complement number (at least 1).
[[nodiscard]] u32 signedBytes(s64 v) {
    u32 n = 1;
    while (n < 8) {
        const s64 lo = -(s64(1) << (8 * n - 1));
        const s64 hi = (s64(1) << (8 * n - 1)) - 1;
        if (v >= lo && v <= hi) break;
        ++n;
    }
    return n;
}

void writeLe(u8* p, u64 v, u32 n) {
    for (u32 i = 0; i < n; ++i) p[i] = u8(v >> (8 * i));
}

struct Encoded {
    u32 lengthBytes;
    u32 offsetBytes;
    u64 offset;
};

// How one run is written, given the previous real run's LCN (updated).
Encoded encodeOne(const RunPiece& r, u64& previous, bool legacySparse) {
    // The count is sized as a signed number too, so its top bit stays clear: 200 takes two bytes,
    // C8 00.
    Encoded e{signedBytes(s64(r.count)), 0, 0};
    if (r.sparse && !legacySparse) return e;
    const u64 lcn = r.sparse ? ~u64(0) : r.lcn;
    // The unsigned difference wraps for a run that lies further down: from 500 to 300 it is -200,
    // stored as 38 FF.
    e.offset = lcn - previous;
    e.offsetBytes = signedBytes(s64(e.offset));
    previous = lcn;
    return e;
}

} // namespace

// For example, 21 10 F4 01 is 16 clusters at LCN 500, and a following 11 08 9C is 8 clusters at
// 400 (offset -100). A list may also end at length without a 0 byte. After an error, out still
// holds the runs decoded before it.
PairsError decodeMappingPairs(const u8* pairs, u32 length, u64 clusterCount, std::vector<RunPiece>* out) {
    out->clear();
    u32 pos = 0;
    u64 lcn = 0, total = 0;
    while (pos < length && pairs[pos] != 0) {
        const u32 l = pairs[pos] & 0x0F, f = pairs[pos] >> 4;
        if (l == 0 || l > 8 || f > 8) return PairsError::FieldSize;
        if (u64(pos) + 1 + l + f > length) return PairsError::Truncated;
        RunPiece r;
        r.count = readUnsigned(pairs + pos + 1, l);
        if (r.count == 0) return PairsError::ZeroCount;
        // Both values are held to 2^62, so the sum cannot wrap.
        if (r.count > (u64(1) << 62) || total + r.count > (u64(1) << 62)) return PairsError::TooLarge;
        if (f == 0) {
            r.sparse = true;
        } else {
            lcn += u64(readSigned(pairs + pos + 1 + l, f));
            r.lcn = lcn;
            r.sparse = lcn == ~u64(0);
            // lcn is tested first; otherwise clusterCount - lcn could wrap and let an outside run
            // pass.
            if (!r.sparse && clusterCount && (lcn >= clusterCount || r.count > clusterCount - lcn))
                return PairsError::OutsideVolume;
        }
        total += r.count;
        out->push_back(r);
        pos += 1 + l + f;
    }
    return PairsError::None;
}

[[nodiscard]] const char* pairsErrorText(PairsError e) {
    switch (e) {
    case PairsError::None: return "no error";
    case PairsError::FieldSize: return "bad field size";
    case PairsError::Truncated: return "run past the mapping pairs";
    case PairsError::ZeroCount: return "run of 0 clusters";
    case PairsError::OutsideVolume: return "run outside the volume";
    case PairsError::TooLarge: return "runs too large";
    }
    return "?";
}

[[nodiscard]] u32 encodedPairsSize(const RunPiece* runs, size_t n, bool legacySparse) {
    u64 previous = 0;
    u32 bytes = 1;
    for (size_t i = 0; i < n; ++i) {
        if (runs[i].count == 0) continue;
        const Encoded e = encodeOne(runs[i], previous, legacySparse);
        bytes += 1 + e.lengthBytes + e.offsetBytes;
    }
    return bytes;
}

[[nodiscard]] u32 encodeMappingPairs(const RunPiece* runs, size_t n, u8* out, u32 room, bool legacySparse) {
    // 0 is unambiguous as a failure, since even an empty list takes one byte.
    if (encodedPairsSize(runs, n, legacySparse) > room) return 0;
    u64 previous = 0;
    u32 pos = 0;
    for (size_t i = 0; i < n; ++i) {
        if (runs[i].count == 0) continue;
        const Encoded e = encodeOne(runs[i], previous, legacySparse);
        out[pos++] = u8(e.offsetBytes << 4 | e.lengthBytes);
        writeLe(out + pos, runs[i].count, e.lengthBytes);
        pos += e.lengthBytes;
        writeLe(out + pos, e.offset, e.offsetBytes);
        pos += e.offsetBytes;
    }
    out[pos++] = 0;
    return pos;
}

} // namespace ntfs
