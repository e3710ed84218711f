// Image medium answers from the stream descriptors, and the exported descriptor that
// copies them.
#include "engine/imaging/ImageDescriptor.h"
#include "engine/imaging/ImageMedium.h"
#include "engine/imaging/tests/ImagingTestKit.h"

using namespace container;

namespace {

// Rows fill these fields by position, so their order must not change without the tables below. The
// defaults let a row stop after blocks.
struct StreamShape {
    u32 type;
    u64 start;
    u64 highest;
    u64 blocks;
    bool zlib = false;
    bool incomplete = false;
    u64 length = 0;
};

// The result is null when ImageMedium refuses the numbers of the header, and the overflow test
// relies on that, so callers must check it.
Ref<ImageMedium> mediumOf(std::vector<StreamShape> shapes) {
    Ref<ImageHeader> h = ImageHeader::create(str("img"), str("Vantora"), str(""));
    for (const StreamShape& s : shapes) {
        Ref<StreamDescriptor> d = StreamDescriptor::create(str("s"));
        d->setStreamType(s.type);
        d->setStart(s.start);
        d->setHighestBlock(s.highest);
        d->setBlockCount(s.blocks);
        d->setIncomplete(s.incomplete);
        d->setLength(s.length);
        if (s.zlib) d->addFilter(ZlibFilter::create());
        h->addStream(d);
    }
    return ImageMedium::create(h);
}

}  // namespace

TEST(ImageMedium, AnswersPerImageShape) {
    struct Case {
        const char* name;
        std::vector<StreamShape> streams;
        u32 kind;
        // sectors(1) is where the furthest stream ends, start + highest block + 1: in the disk row
        // 2000 + 9 + 1 = 2010. sectors(0) is the highest block of the type 1 stream, 999 there,
        // and 0 if there is none. The total adds up the lengths: 10 + 20 + 30 = 60.
        u64 sectors1, sectors0, total;
        // An image is dense when its streams hold every block up to their highest. The sparse row
        // has 10 blocks where a highest block of 10 allows 11. A single incomplete stream, even
        // the second, marks the whole image.
        bool dense, incomplete, type4;
        // One filtered stream at any position is enough for 1, hence a row with the filter on the
        // first stream and one with it on the second.
        u32 compressed;
    };
    const Case cases[] = {
        {"no stream", {}, 0, 1, 0, 0, true, false, false, 0},
        {"one volume", {{1, 63, 999, 1000, false, false, 4096}}, 2, 1063, 999, 4096, true, false, false, 0},
        {"raw", {{4, 0, 99, 100, false, false, 51200}}, 0, 100, 0, 51200, true, false, true, 0},
        {"disk", {{5, 0, 62, 63, 0, 0, 10}, {1, 63, 999, 1000, 0, 0, 20}, {5, 2000, 9, 10, 0, 0, 30}},
         1, 2010, 999, 60, true, false, false, 0},
        {"volume and area", {{1, 0, 9, 10}, {5, 10, 9, 10}}, 1, 20, 9, 0, true, false, false, 0},
        {"sparse", {{1, 0, 10, 10}}, 2, 11, 10, 0, false, false, false, 0},
        {"zlib first only", {{5, 0, 1, 2, true}, {1, 2, 1, 2}}, 1, 4, 1, 0, true, false, false, 1},
        {"zlib second", {{5, 0, 1, 2}, {1, 2, 1, 2, true}}, 1, 4, 1, 0, true, false, false, 1},
        {"incomplete second", {{5, 0, 1, 2}, {1, 2, 1, 2, false, true}}, 1, 4, 1, 0, true, true, false, 0},
    };
    for (const Case& c : cases) {
        Ref<ImageMedium> m = mediumOf(c.streams);
        ASSERT_TRUE(m) << c.name;
        EXPECT_EQ(m->kind(), c.kind) << c.name;
        EXPECT_EQ(m->sectors(1), c.sectors1) << c.name;
        EXPECT_EQ(m->sectors(0), c.sectors0) << c.name;
        EXPECT_EQ(m->totalSize(), c.total) << c.name;
        EXPECT_EQ(m->isDense(), c.dense) << c.name;
        EXPECT_EQ(m->hasIncompleteStream(), c.incomplete) << c.name;
        EXPECT_EQ(m->isType4(), c.type4) << c.name;
        EXPECT_EQ(m->isCompressed(), c.compressed) << c.name;
    }
}

TEST(ImageMedium, HeadersWhoseNumbersOverflowAreNoMedium) {
    // The largest 64-bit number. Adding 1 wraps to 0, and 100 + (kAll - 50) wraps to 49, so
    // without a check such a header would look like a tiny image.
    constexpr u64 kAll = ~u64(0);
    const struct {
        const char* name;
        std::vector<StreamShape> streams;
    } cases[] = {
        {"highest block + 1", {{1, 0, kAll, 1}}},
        {"start + highest block", {{1, 100, kAll - 50, 1}}},
        {"more blocks than the highest allows", {{1, 0, 9, 11}}},
        {"lengths", {{5, 0, 0, 1, false, false, kAll}, {1, 1, 0, 1, false, false, 2}}},
        {"raw of another length", {{4, 0, 99, 100, false, false, 512}}},
        {"raw of 2^64-1 blocks", {{4, 0, kAll - 1, kAll, false, false, 0}}},
    };
    // Each row breaks one rule. Blocks 0 to 9 are ten, so 11 cannot be right; the lengths kAll and
    // 2 would add up to 1; 100 raw blocks need 51200 bytes, not 512.
    for (const auto& c : cases) EXPECT_FALSE(mediumOf(c.streams)) << c.name;
    // The limit itself is allowed: kAll - 1 + 1 still fits into 64 bits. Five blocks are far fewer
    // than the highest allows, which makes the image sparse but not invalid.
    EXPECT_TRUE(mediumOf({{1, 0, kAll - 1, 5}})) << "ends on the last sector number";
}

TEST(ImageMedium, DateBytesReadAsDayMonthYearAndTime) {
    Ref<ImageMedium> m = mediumOf({});
    const u8 bytes[7] = {0x0F, 0x0A, 0xD9, 0x07, 0x0E, 0x1E, 0x05};
    CreationDate d;
    // Copying raw bytes over the struct pins its layout, which is also the layout in the file.
    // CreationDate must stay 7 bytes without padding, or this copy would read past the array.
    Mem::copy(&d, bytes, sizeof d);
    m->header()->setDate(d);
    u32 six[6] = {};
    m->getDate(six);
    // Seven bytes become six numbers because the year takes two of them: D9 07 is 2009.
    EXPECT_EQ(std::vector<u32>(six, six + 6), (std::vector<u32>{15, 10, 2009, 14, 30, 5}));
    m->getDate(nullptr);  // nothing to fill
}

TEST(ImageDescriptor, CopiesTheMediumsAnswers) {
    Ref<ImageMedium> m = mediumOf({{1, 63, 999, 1000, false, true, 777}});
    // Only the first number is a real value; the all-ones ones must come through unchanged.
    m->setGeometry(1063, ~u64(0), ~u64(0));
    Ref<ImageDescriptor> d = ImageDescriptor::create(m);
    ASSERT_TRUE(d);
    EXPECT_EQ(sv(d->name()), "img");
    EXPECT_EQ(d->totalSize(), 777u);
    EXPECT_EQ(d->kind(), 2u);
    EXPECT_EQ(d->sectors(1), 1063u);
    // With the same stream numbers and no geometry set, the table above expects 999 here;
    // sectors(1) is 63 + 999 + 1 = 1063 in both.
    EXPECT_EQ(d->sectors(0), 1063u);
    EXPECT_EQ(d->sectors(2), 2u);
    EXPECT_TRUE(d->hasIncompleteStream());
    EXPECT_TRUE(d->isDense());
    u64 a = 0, b = 0;
    // Any of the three targets may be null, and the others are still filled.
    EXPECT_TRUE(d->getGeometry(&a, &b, nullptr));
    EXPECT_EQ(a, 1063u);
    EXPECT_EQ(b, ~u64(0));
    u32 six[6] = {}, mine[6] = {};
    d->getDate(six);
    m->getDate(mine);
    EXPECT_EQ(Mem::compare(six, mine, sizeof six), 0);
    // A medium without streams is valid and can be exported, but no geometry was set on it, so
    // there is none to answer. A null medium, in contrast, gives no descriptor at all.
    EXPECT_FALSE(ImageDescriptor::create(mediumOf({}))->getGeometry(nullptr, nullptr, nullptr));
    EXPECT_EQ(ImageDescriptor::create(nullptr), nullptr);
}
