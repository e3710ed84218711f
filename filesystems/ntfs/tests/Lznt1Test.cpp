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
        lznt1DecompressBuffer(in.data(), u32(in.size()), out.data(), u32(out.size()));
    }
}
