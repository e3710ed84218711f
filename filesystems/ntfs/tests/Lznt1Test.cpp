// LZNT1 units: the known encodings, round trips over several kinds of data and cluster
// sizes, and damaged input that must decode within its buffers.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "filesystems/ntfs/Lznt1.h"
#include "filesystems/ntfs/tests/NtfsTestKit.h"
#include "runtime/core/Mem.h"

using namespace ntfs;
using ntfstest::Bytes;

namespace {

Bytes zeros(size_t n) { return Bytes(n, 0); }

// The compression written out the slow, obvious way: every position of the window is
// tried, the longest match wins and, among equally long ones, the farthest back. The
// compressor must produce exactly these bytes, only faster.
u32 exhaustiveMatch(const u8* start, const u8* end, const u8* cur, const u8** match) {
    const u32 p = u32(cur - start);
    if (p <= 2 || end - cur < 3) return 0;
    const u32 bits = lznt1LengthBits(p);
    const u32 window = 1u << (16 - bits), maxLength = (1u << bits) + 2;
    u32 best = 0;
    for (const u8* cand = p > window ? cur - window : start; cand <= cur - 3; ++cand) {
        u32 len = 0;
        while (len < maxLength && cur + len < end && cand[len] == cur[len]) ++len;
        if (len >= 3 && len > best) {
            best = len;
            *match = cand;
        }
    }
    return best;
}

// Answers the clusters and leaves the unit as the compressor must.
u32 referenceCompress(Bytes& unit, u32 cb) {
    Bytes out;
    for (size_t c = 0; c < unit.size(); c += 4096) {
        const u8 *start = unit.data() + c, *end = start + 4096, *cur = start;
        Bytes chunk;
        while (cur < end && chunk.size() < 4095) {
            const size_t flagAt = chunk.size();
            chunk.push_back(0);
            for (u32 bit = 0; bit < 8 && cur < end; ++bit) {
                const u32 bits = lznt1LengthBits(u32(cur - start));
                const u8* match = nullptr;
                const u32 len = exhaustiveMatch(start, end, cur, &match);
                if (len == 0) {
                    chunk.push_back(*cur++);
                    continue;
                }
                const u32 token = (len - 3) | u32(cur - match - 1) << bits;
                chunk.push_back(u8(token));
                chunk.push_back(u8(token >> 8));
                chunk[flagAt] |= u8(1u << bit);
                cur += len;
            }
        }
        const bool raw = chunk.size() >= 4095;
        const u32 header = raw ? 0x3FFF : 0xB000 | u32(chunk.size() - 1);
        out.push_back(u8(header));
        out.push_back(u8(header >> 8));
        if (raw) out.insert(out.end(), start, end);
        else out.insert(out.end(), chunk.begin(), chunk.end());
    }
    if (out.size() >= 15 * cb) return 16;
    const size_t blockEnd = std::min(unit.size(), (out.size() + 4095) / 4096 * 4096);
    std::copy(out.begin(), out.end(), unit.begin());
    std::fill(unit.begin() + out.size(), unit.begin() + blockEnd, 0);
    return u32((out.size() + cb - 1) / cb);
}

} // namespace

TEST(Lznt1, ZeroUnitIsEightBytesPerChunkInOneCluster) {
    const u32 cb = 4096;
    Bytes unit = zeros(16 * cb);
    ASSERT_EQ(lznt1Compress(unit.data(), cb), 1u);
    // Header (6 data bytes), flag byte (token 3 is a back-reference), three literal
    // zeros, token: displacement 3 and length 4093 at chunk position 3.
    const Bytes chunk = {0x05, 0xB0, 0x08, 0x00, 0x00, 0x00, 0xFA, 0x2F};
    for (u32 c = 0; c < 16; ++c)
        EXPECT_TRUE(std::equal(chunk.begin(), chunk.end(), unit.begin() + c * 8)) << "chunk " << c;
    EXPECT_TRUE(std::all_of(unit.begin() + 128, unit.begin() + 4096, [](u8 b) { return b == 0; }));
    ASSERT_TRUE(lznt1Decompress(unit.data(), cb));
    EXPECT_EQ(unit, zeros(16 * cb));
}

TEST(Lznt1, RandomUnitStaysPlain) {
    for (u32 cb : {512u, 4096u}) {
        Bytes unit = ntfstest::pattern(16 * cb, 7);
        const Bytes before = unit;
        EXPECT_EQ(lznt1Compress(unit.data(), cb), 16u) << cb;
        EXPECT_EQ(unit, before);
    }
}

TEST(Lznt1, LengthBitsShrinkWithThePosition) {
    const struct {
        u32 position, lengthBits;
    } cases[] = {{1, 12}, {16, 12}, {17, 11}, {32, 11}, {33, 10}, {100, 9}, {2048, 5}, {2049, 4}, {4095, 4}};
    for (const auto& c : cases) EXPECT_EQ(lznt1LengthBits(c.position), c.lengthBits) << c.position;
}

TEST(Lznt1, RoundTripsOverManyKindsOfData) {
    std::mt19937 rng(11);
    auto textLike = [&](size_t n) {
        const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "\n", "epsilon "};
        Bytes b;
        while (b.size() < n) {
            const char* w = words[rng() % 6];
            b.insert(b.end(), w, w + strlen(w));
        }
        b.resize(n);
        return b;
    };
    auto halfRandom = [&](size_t n) {
        Bytes b = ntfstest::pattern(n, 3);
        for (size_t i = 0; i < n; i += 2) b[i] = 0;
        return b;
    };
    auto runs = [&](size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = u8((i / 300) * 7);
        return b;
    };
    for (u32 cb : {512u, 1024u, 4096u}) {
        const size_t n = 16 * cb;
        for (const Bytes& original : {textLike(n), halfRandom(n), runs(n), zeros(n)}) {
            Bytes unit = original;
            const u32 clusters = lznt1Compress(unit.data(), cb);
            ASSERT_LE(clusters, 16u);
            if (clusters == 16) {
                EXPECT_EQ(unit, original);
                continue;
            }
            EXPECT_LT(clusters, 15u);
            // What lies behind the compressed clusters is not part of the unit on disk.
            std::fill(unit.begin() + clusters * cb, unit.end(), 0xCC);
            ASSERT_TRUE(lznt1Decompress(unit.data(), cb));
            EXPECT_EQ(unit, original) << "cluster bytes " << cb;
        }
    }
}

TEST(Lznt1, OutputIsThatOfTheExhaustiveSearch) {
    std::mt19937 rng(5);
    auto fewSymbols = [&](size_t n) { // long chains of short matches
        Bytes b(n);
        for (auto& x : b) x = u8('a' + rng() % 3);
        return b;
    };
    auto farRepeat = [&](size_t n) { // matches near and beyond the window's reach
        const Bytes block = ntfstest::pattern(3000, 8);
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) b[i] = block[i % block.size()] ^ u8(i % 997 == 0);
        return b;
    };
    auto mixed = [&](size_t n) { // text, noise and zeros in one unit
        Bytes b = ntfstest::pattern(n, 9);
        for (size_t i = 0; i < n / 3; ++i) b[i] = u8("vantora copies disks "[i % 21]);
        std::fill(b.begin() + 2 * n / 3, b.end(), 0);
        return b;
    };
    for (u32 cb : {512u, 4096u}) {
        const size_t n = 16 * cb;
        for (const Bytes& original : {fewSymbols(n), farRepeat(n), mixed(n), ntfstest::pattern(n, 4), zeros(n)}) {
            Bytes fast = original, reference = original;
            const u32 clusters = lznt1Compress(fast.data(), cb);
            EXPECT_EQ(clusters, referenceCompress(reference, cb)) << cb;
            EXPECT_TRUE(fast == reference) << cb;
            if (clusters == 16) continue;
            ASSERT_TRUE(lznt1Decompress(fast.data(), cb));
            EXPECT_TRUE(fast == original) << cb;
        }
    }
}

TEST(Lznt1, RawChunkIsCopiedByItsFlagAndDataEndsAtAZeroHeader) {
    const u32 cb = 512; // a unit of two chunks
    Bytes raw = ntfstest::pattern(4096, 9);
    Bytes unit(16 * cb, 0);
    putLe16(unit.data(), 0x3FFF);
    Mem::copy(unit.data() + 2, raw.data(), 4096);
    // A compressed chunk of 4 bytes of data decoding to "abc" and nothing more.
    const Bytes second = {0x03, 0xB0, 0x00, 'a', 'b', 'c'};
    std::copy(second.begin(), second.end(), unit.begin() + 4098);
    ASSERT_TRUE(lznt1Decompress(unit.data(), cb));
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), unit.begin()));
    EXPECT_EQ(Bytes(unit.begin() + 4096, unit.begin() + 4099), (Bytes{'a', 'b', 'c'}));
    EXPECT_TRUE(std::all_of(unit.begin() + 4099, unit.end(), [](u8 b) { return b == 0; }));
}

TEST(Lznt1, TwoChunksThenTheEndLeavesZeros) {
    const u32 cb = 4096;
    Bytes original(16 * cb, 0);
    Bytes text = ntfstest::pattern(2 * 4096, 1);
    for (size_t i = 0; i < text.size(); ++i) original[i] = u8('a' + text[i] % 4);
    Bytes unit = original;
    const u32 clusters = lznt1Compress(unit.data(), cb);
    ASSERT_LT(clusters, 16u);
    // Cut the data behind the second chunk: a zero header ends it.
    const u32 first = (le16(unit.data()) & 0xFFF) + 3;
    const u32 second = (le16(unit.data() + first) & 0xFFF) + 3;
    std::fill(unit.begin() + first + second, unit.end(), 0);
    ASSERT_TRUE(lznt1Decompress(unit.data(), cb));
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + 8192, unit.begin()));
    EXPECT_TRUE(std::all_of(unit.begin() + 8192, unit.end(), [](u8 b) { return b == 0; }));
}

TEST(Lznt1, DamagedDataDecodesInsideItsBuffers) {
    struct Case {
        const char* what;
        Bytes data;
        bool ok;
    };
    const Case cases[] = {
        // Position 1 may look back one byte at most.
        {"back-reference before the chunk start", {0x03, 0xB0, 0x02, 'x', 0x00, 0x50}, false},
        {"first token a back-reference", {0x02, 0xB0, 0x01, 0x00, 0x00}, false},
        {"chunk data past the input", {0xFF, 0xBF, 0x00, 'a'}, false},
        {"token cut short", {0x02, 0xB0, 0x02, 'a', 0x00}, false},
        {"length past the chunk", {0x03, 0xB0, 0x02, 'a', 0xFF, 0x0F}, true},
        {"unknown signature ends the data", {0x05, 0x40, 0x00, 'a', 'b', 'c'}, true},
        {"raw chunk shorter than 4096", {0x02, 0x30, 'a', 'b', 'c'}, true},
    };
    for (const Case& c : cases) {
        Bytes out(8192, 0xEE);
        EXPECT_EQ(lznt1DecompressBuffer(c.data.data(), u32(c.data.size()), out.data(), u32(out.size())), c.ok) << c.what;
    }
    // Random garbage of every length up to a few chunks: no crash, no overrun.
    std::mt19937 rng(5);
    for (int i = 0; i < 300; ++i) {
        Bytes in = ntfstest::pattern(rng() % 9000, rng());
        if (!in.empty() && i % 2) in[1] = u8(0xB0 | (in[1] & 0x0F));
        Bytes out(8192);
        (void)lznt1DecompressBuffer(in.data(), u32(in.size()), out.data(), u32(out.size()));  // must only not crash
    }
}
