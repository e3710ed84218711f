// Names of part files and image files, and split files over part files in memory.
#include <gtest/gtest.h>

#include "engine/imagefiles/ImageNames.h"
#include "engine/imagefiles/SplitFileStreams.h"
#include "engine/imagefiles/tests/ImageFilesTestKit.h"
#include "runtime/core/Mem.h"

using namespace imagefilestest;

// Part 0 keeps the bare name; later parts add a dot and their number in lowercase hexadecimal
// without padding, so 10 gives img.a and 16 gives img.10.
TEST(ImageNames, PartNamesUseLowercaseHexadecimal) {
    const struct {
        u32 k;
        const char* name;
    } cases[] = {{0, "img"}, {1, "img.1"}, {9, "img.9"}, {10, "img.a"}, {15, "img.f"}, {16, "img.10"}, {0xABC, "img.abc"}};
    for (const auto& c : cases) EXPECT_EQ(sv(imagenames::partName(str("img"), c.k)), c.name) << c.k;
}

// Besides the empty name and the two dot names, separators of both kinds and control characters
// are refused, and 255 characters is the longest accepted name. The name with the NUL inside is
// built with an explicit length, since a plain literal would end at the NUL and pass as "a".
TEST(ImageNames, OnlyPlainNamesAreAccepted) {
    const struct {
        std::string name;
        bool plain;
    } cases[] = {{"disk1", true},         {"A1B2C3D4", true},       {"with space", true}, {"", false},
                 {".", false},            {"..", false},            {"../x", false},      {"a/b", false},
                 {"a\\b", false},         {std::string("a\0b", 3), false}, {"tab\there", false}, {"del\x7f", false},
                 {std::string(255, 'n'), true}, {std::string(256, 'n'), false}};
    for (const auto& c : cases) EXPECT_EQ(imagenames::isPlainName(c.name), c.plain) << c.name;
}

// The suffix must match in case and stand at the very end, and what is left must itself be usable:
// ".img" leaves an empty name and "...img" leaves "..".
TEST(ImageNames, ImageDirectoriesNeedTheSuffix) {
    EXPECT_EQ(sv(imagenames::imageNameOf("foo.img")), "foo");
    for (const char* bad : {"foo.txt", "foo", ".img", "foo.img.1", "foo.IMG", "...img"})
        EXPECT_FALSE(imagenames::imageNameOf(bad)) << bad;
}

namespace {

// Writes data through the staging buffer in pieces of at most piece bytes.
void writeAll(const Ref<OutFilterBase>& out, const Bytes& data, u32 piece) {
    for (size_t done = 0; done < data.size();) {
        const u32 k = static_cast<u32>(std::min<size_t>(piece, data.size() - done));
        // The assertion returns from this helper alone: after a short write eof is not called, and
        // the calling test still runs on.
        ASSERT_EQ(out->write(data.data() + done, k), k);
        done += k;
    }
    out->eof();
}

// A read of 0 ends the loop whether the stream is over or broke off, so callers that care must ask
// shortfall() and failed() afterwards.
Bytes readAll(const Ref<InFilterBase>& in) {
    Bytes got;
    u8 buf[5000];
    for (u32 r; (r = in->read(buf, sizeof buf)) > 0;) got.insert(got.end(), buf, buf + r);
    return got;
}

}  // namespace

// A part holds at most partSize - 1 bytes, and a write that does not fit in what is left starts a
// new part. With size 4096 and pieces of 1000, four writes give 4000 and the fifth would reach
// 5000, so it opens part 1. With size 512 a write of 700 is cut into 511 and 189, and the next 700
// does not top up the 189 but begins another part.
TEST(SplitFile, PartsStayBelowThePartSizeAndReadBackAsOneStream) {
    const struct {
        u32 partSize;
        u32 piece;
        size_t bytes;
        std::vector<u64> partSizes;
    } cases[] = {
        {4096, 1000, 10000, {4000, 4000, 2000}},                 // whole writes while they fit
        {4096, 4095, 8190, {4095, 4095}},                        // a write that fills up to size - 1
        {4096, 0x20000, 9000, {4095, 4095, 810}},                // a write larger than a part is cut
        {512, 700, 1400, {511, 189, 511, 189}},
    };
    for (const auto& c : cases) {
        MemFiles files;
        Ref<PartFileHost> host(new MemPartHost(files));
        const Bytes data = pattern(c.bytes, c.partSize + c.piece);
        Ref<SplitOutStrm> out = SplitOutStrm::create(host, str("d/s"), c.partSize);
        writeAll(out, data, c.piece);
        EXPECT_FALSE(out->failed());
        // The number of parts is checked first, so that a surplus part cannot go unnoticed by the
        // loop over the expected sizes.
        ASSERT_EQ(files.files.size(), c.partSizes.size()) << c.partSize << "/" << c.piece;
        for (u32 k = 0; k < c.partSizes.size(); ++k)
            EXPECT_EQ(files.files[std::string(sv(imagenames::partName(str("d/s"), k)))].size(), c.partSizes[k]) << k;
        EXPECT_EQ(readAll(SplitInStrm::open(host, str("d/s"))), data);
    }
}

TEST(SplitFile, FullPartSizeTakesWholeStagedWritesBelowIt) {
    MemFiles files;
    // Nearly 2 GiB goes through this test, so the files record sizes instead of keeping the bytes.
    files.countOnly = true;
    Ref<PartFileHost> host(new MemPartHost(files));
    Ref<SplitOutStrm> out = SplitOutStrm::create(host, str("big"), 0x7FFFFFFF);
    // This is 16383 pieces, which end at 0x7FFE0000; one more would pass the largest allowed part.
    const u32 fitting = 0x7FFFFFFF / 0x20000;
    // The bound is inclusive on purpose: the 16384th commit is the one that must land whole in
    // part 1.
    for (u32 i = 0; i <= fitting; ++i) {
        Ref<MemOutStrm> b = out->getBuffer();
        ASSERT_TRUE(b);
        ASSERT_EQ(out->commit(0x20000), 0x20000u);
    }
    EXPECT_EQ(files.sizes["big"], u64(fitting) * 0x20000);
    EXPECT_EQ(files.sizes["big.1"], 0x20000u);
}

// 511 is the largest refused size; 512 is accepted, as the table of part sizes above shows.
TEST(SplitFile, PartSizesUnder512AreRefused) {
    MemFiles files;
    Ref<PartFileHost> host(new MemPartHost(files));
    for (u32 size : {0u, 1u, 511u}) EXPECT_FALSE(SplitOutStrm::create(host, str("x"), size)) << size;
}

// Writing 10000 bytes in pieces of 1000 gives parts of 4000, 4000 and 2000. Reading stops at the
// first gap, so without part 1 the 4000 bytes of part 0 are all that comes, although part 2 still
// exists. The gap counts as a shortfall when the expected length is known; without a length it
// looks like the normal end. A part that exists but cannot be read sets failed() instead.
TEST(SplitFile, MissingOrFailingPartsEndTheInputAndAreReported) {
    const Bytes data = pattern(10000);
    const struct {
        const char* what;
        u64 expected;
        bool removePart1;
        bool unreadablePart2;
        size_t readable;
        bool shortfall, failed;
    } cases[] = {
        {"part 1 missing, length unknown", SplitInStrm::kLengthUnknown, true, false, 4000, false, false},
        {"part 1 missing, length known", 10000, true, false, 4000, true, false},
        {"part 2 unreadable", 10000, false, true, 8000, false, true},
        {"all parts there", 10000, false, false, 10000, false, false},
        {"stale bytes beyond the length", 6000, false, false, 6000, false, false},
    };
    for (const auto& c : cases) {
        MemFiles files;
        Ref<PartFileHost> host(new MemPartHost(files));
        writeAll(SplitOutStrm::create(host, str("s"), 4096), data, 1000);
        // The damage is done after the output has ended and before the input opens, so the writer
        // has no share in it.
        if (c.removePart1) files.files.erase("s.1");
        if (c.unreadablePart2) files.unreadable.insert("s.2");
        Ref<SplitInStrm> in = SplitInStrm::open(host, str("s"), c.expected);
        ASSERT_TRUE(in) << c.what;
        const Bytes got = readAll(in);
        EXPECT_EQ(got, Bytes(data.begin(), data.begin() + c.readable)) << c.what;
        EXPECT_EQ(in->shortfall(), c.shortfall) << c.what;
        EXPECT_EQ(in->failed(), c.failed) << c.what;
    }
}

// A short write because of a full part is not a failure: the caller keeps the rest and offers it
// again from where the count stopped. The second write does not fit behind the first 4000 bytes,
// goes to s.1 and stops at 100. Once there is room, the other 3900 bytes continue in that same
// part, and the last 1000 go to s.2.
TEST(SplitFile, AFullPartTakesTheRestOnceThereIsRoom) {
    MemFiles files;
    files.capacity["s.1"] = 100;
    Ref<PartFileHost> host(new MemPartHost(files));
    Ref<SplitOutStrm> out = SplitOutStrm::create(host, str("s"), 4096);
    const Bytes data = pattern(9000);
    EXPECT_EQ(out->write(data.data(), 4000), 4000u);
    EXPECT_EQ(out->write(data.data() + 4000, 4000), 100u);
    EXPECT_EQ(out->write(data.data() + 4100, 3900), 0u);  // still full
    EXPECT_FALSE(out->failed());
    files.capacity.erase("s.1");
    EXPECT_EQ(out->write(data.data() + 4100, 3900), 3900u);
    EXPECT_EQ(out->write(data.data() + 8000, 1000), 1000u);
    out->eof();
    EXPECT_FALSE(out->failed());
    Ref<SplitInStrm> in = SplitInStrm::open(host, str("s"));
    ASSERT_TRUE(in);
    // Compared inside EXPECT_TRUE, so a mismatch does not print 9000 bytes.
    EXPECT_TRUE(readAll(in) == data);
}

// A short write alone leaves the output usable, as the test before shows. With sizeOnShortWrite
// set it also fails the output for good: the 100 bytes taken are still reported, but room made
// later no longer helps.
TEST(SplitFile, APartThatNoLongerHoldsWhatWasWrittenEndsTheOutput) {
    MemFiles files;
    files.capacity["s"] = 100;
    files.sizeOnShortWrite = true;
    Ref<PartFileHost> host(new MemPartHost(files));
    Ref<SplitOutStrm> out = SplitOutStrm::create(host, str("s"), 4096);
    const Bytes data = pattern(400);
    EXPECT_EQ(out->write(data.data(), 200), 100u);
    EXPECT_TRUE(out->failed());
    files.capacity.erase("s");
    EXPECT_EQ(out->write(data.data() + 100, 100), 0u);
}

// A part that cannot be cut to what was written would put its stale tail inside the
// stream: the output fails, and no later part is started.
TEST(SplitFile, APartThatCannotBeCutToItsBytesFailsTheOutput) {
    // 1000 bytes stay within the first part, so the failed cut must show by the time eof returns.
    // 6000 bytes need a second part, so here the write itself has to stop, at the 4095 bytes that
    // the first part can hold.
    for (u32 bytes : {1000u, 6000u}) {
        SCOPED_TRACE(bytes);
        MemFiles files;
        files.untrimmable.insert("s");
        Ref<PartFileHost> host(new MemPartHost(files));
        Ref<SplitOutStrm> out = SplitOutStrm::create(host, str("s"), 4096);
        const Bytes data = pattern(bytes);
        EXPECT_EQ(out->write(data.data(), bytes), std::min(bytes, 4095u));
        out->eof();
        EXPECT_TRUE(out->failed());
        EXPECT_EQ(files.files.count("s.1"), 0u);
    }
}

// Writes go straight from the caller's bytes to the parts, whole; filling the staging
// buffer in place and committing it piece by piece makes the very same part files, also
// where parts are smaller than a staged piece.
TEST(SplitFile, DirectAndStagedWritesMakeTheSameParts) {
    const Bytes data = pattern(300000);
    struct Case {
        u32 piece;
        u32 partSize;
    };
    // The pieces are far below a part, just below it, above it and, with 0x60000, larger than all
    // the data, which then goes out in one write. The last case has parts of 0x8000, so one piece
    // spans several of them.
    for (const Case c : {Case{1000, 0x28000}, Case{0x20000, 0x28000}, Case{0x30000, 0x28000}, Case{0x60000, 0x28000},
                         Case{0x30000, 0x8000}}) {
        SCOPED_TRACE(testing::Message() << c.piece << " " << c.partSize);
        MemFiles direct, staged;
        Ref<PartFileHost> directHost(new MemPartHost(direct)), stagedHost(new MemPartHost(staged));
        Ref<SplitOutStrm> a = SplitOutStrm::create(directHost, str("s"), c.partSize);
        Ref<SplitOutStrm> b = SplitOutStrm::create(stagedHost, str("s"), c.partSize);
        for (size_t done = 0; done < data.size();) {
            const u32 want = static_cast<u32>(std::min<size_t>(c.piece, data.size() - done));
            ASSERT_EQ(a->write(data.data() + done, want), want);
            // A piece may exceed the staging buffer, so it is committed in as many rounds as that
            // takes, with a buffer fetched anew for each round.
            for (u32 put = 0; put < want;) {
                Ref<MemOutStrm> stage = b->getBuffer();
                ASSERT_TRUE(stage);
                const u32 k = std::min(want - put, stage->capacity());
                Mem::copy(stage->data(), data.data() + done + put, k);
                ASSERT_EQ(b->commit(k), k);
                put += k;
            }
            done += want;
        }
        a->eof();
        b->eof();
        // With a single part the comparison would pass without any part boundary having been
        // crossed.
        EXPECT_GE(direct.files.size(), 2u);
        EXPECT_EQ(direct.files, staged.files);
    }
}

// Whatever the reader takes at a time, the parts are read from page boundaries, and the
// stream reads back whole, its recorded length included.
TEST(SplitFile, PartsAreReadFromPageBoundaries) {
    const Bytes data = pattern(700001, 3);
    // Two pieces of 0x20000 fit below 300001 and a third does not, so the parts hold 262144,
    // 262144 and 175713 bytes. The recorded length of 650003 therefore ends inside the last part.
    for (const u64 expected : {SplitInStrm::kLengthUnknown, u64(650003)}) {
        SCOPED_TRACE(expected);
        MemFiles files;
        Ref<PartFileHost> host(new MemPartHost(files));
        writeAll(SplitOutStrm::create(host, str("s"), 300001), data, 0x20000);
        ASSERT_GE(files.files.size(), 3u);
        files.reads.clear();
        Ref<SplitInStrm> in = SplitInStrm::open(host, str("s"), expected);
        ASSERT_TRUE(in);
        Bytes got;
        // The amounts run 1, 8, 57, 400, 2801, 19608, 17230 and so on, mostly off page boundaries.
        // The added 1 keeps them from reaching 0, so the loop ends through the break on an empty
        // buffer.
        for (u32 take = 1; take != 0; take = take * 7 % 40009 + 1) {
            Ref<MemInStrm> held = in->getData(~0u);
            ASSERT_TRUE(held);
            if (held->remaining() == 0) break;
            const u32 k = std::min(held->remaining(), take);
            got.insert(got.end(), held->current(), held->current() + k);
            // Less than the held bytes may be consumed; the next getData must then go on right
            // behind them.
            in->consume(k);
        }
        const size_t length = expected == SplitInStrm::kLengthUnknown ? data.size() : size_t(expected);
        EXPECT_TRUE(got == Bytes(data.begin(), data.begin() + long(length)));
        // (A read at a part's end finds that it is over.)
        for (const MemFiles::Read& r : files.reads) {
            if (r.position < files.files[r.path].size()) {
                EXPECT_EQ(r.position % SplitInStrm::kReadAlign, 0u) << r.path << " " << r.position;
            }
        }
    }
}
