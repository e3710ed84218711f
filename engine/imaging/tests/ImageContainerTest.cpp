// The image container header: golden bytes, round trips, the reader's refusals and
// what it skips, and the limits the writer keeps so that the reader can open its files.
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include "runtime/io/RTC.h"

using namespace imgtest;
using namespace container;

namespace {

// Numbers are appended byte by byte in little-endian order, so the expected files do not depend on
// the byte order of the host.
void put32(Bytes& b, u32 v) {
    u8 w[4];
    putLe32(w, v);
    b.insert(b.end(), w, w + 4);
}
void put64(Bytes& b, u64 v) {
    u8 w[8];
    putLe64(w, v);
    b.insert(b.end(), w, w + 8);
}
// A record is a 4-byte type, a 4-byte data length and then the data, with no padding or
// terminator: "disk1" takes 4 + 4 + 5 = 13 bytes.
void putRecord(Bytes& b, u32 type, std::string_view data) {
    put32(b, type);
    put32(b, static_cast<u32>(data.size()));
    b.insert(b.end(), data.begin(), data.end());
}
// The file head is 8 bytes: exactly four characters of the tag, then the version. The defaults
// give a head that the reader accepts.
Bytes fileHead(const char* tag = "IMGC", u32 version = 1) {
    Bytes b(tag, tag + 4);
    put32(b, version);
    return b;
}

// The view borrows the bytes of b. Callers that pass a temporary must finish reading within the
// same expression, as read(over(...)) does.
Ref<InStrm> over(const Bytes& b) { return BytesInStrm::create(std::string_view(reinterpret_cast<const char*>(b.data()), b.size())); }

// Hands back the bytes even when write() fails, so a test that cares about the result must pass
// ok.
Bytes written(const Ref<ImageHeader>& h, bool* ok = nullptr) {
    auto out = makeRef<VecOutStrm>();
    const bool r = h->write(out);
    if (ok) *ok = r;
    return out->bytes;
}

}  // namespace

TEST(ImageHeader, WritesTheRecordsInTheirOrderByteForByte) {
    // The fixed clock makes the date record predictable. The host clock is back before anything is
    // written, so the date has to be the one taken when the header was created.
    RTC::setFixed(RTC::toUnix(2009, 10, 15, 14, 30, 5));
    Ref<ImageHeader> h = ImageHeader::create(str("disk1"), str("Vantora"), str(""));
    RTC::useHost();
    Ref<StreamDescriptor> d = StreamDescriptor::create(str("1A2B"));
    d->setStart(63);
    d->setLength(0x1122);
    d->setBlockCount(10);
    d->setStreamType(kVolumeStream);
    d->setHighestBlock(9);
    d->addFilter(ZlibFilter::create());
    h->addStream(d);

    // The expected file is put together by hand, not read back through ImageHeader, so a mistake
    // shared by writer and reader cannot hide.
    Bytes expect = fileHead();
    putRecord(expect, 0, "disk1");
    putRecord(expect, 1, "Vantora");
    putRecord(expect, 2, "");
    // Day 0x0F = 15, month 0x0A = 10, year D9 07 = 0x07D9 = 2009, then 14:30:05, seven bytes in
    // all.
    putRecord(expect, 4, std::string_view("\x0F\x0A\xD9\x07\x0E\x1E\x05", 7));
    // The empty record 5 closes the records of the image itself; the stream descriptors follow it.
    putRecord(expect, 5, "");
    putRecord(expect, 0x1000, "1A2B");
    // Each of these lines is one record: type, length, value. The numbers are 8 bytes long except
    // the stream type, which has 4, and the reader refuses other lengths.
    put32(expect, 0x1001), put32(expect, 8), put64(expect, 63);
    put32(expect, 0x1002), put32(expect, 8), put64(expect, 0x1122);
    put32(expect, 0x1003), put32(expect, 8), put64(expect, 10);
    put32(expect, 0x1007), put32(expect, 4), put32(expect, 1);
    put32(expect, 0x1004), put32(expect, 8), put64(expect, 9);
    // setIncomplete() was not called on this descriptor, and record 0x1009 is expected all the
    // same. It comes before the filters.
    putRecord(expect, 0x1009, "");
    putRecord(expect, 0x1005, "Zlib");
    // Record 0x1008 ends the descriptor. A reader that does not meet it leaves the descriptor
    // incomplete.
    putRecord(expect, 0x1008, "");
    bool ok = false;
    EXPECT_EQ(written(h, &ok), expect);
    EXPECT_TRUE(ok);
}

TEST(ImageHeader, RoundTripKeepsNamesNumbersFlagsFiltersAndOrder) {
    Ref<ImageHeader> h = ImageHeader::create(str("img"), str("Vantora"), str("a comment"));
    // The two streams differ in every field, so values that get swapped between descriptors, or
    // descriptors that come back in another order, show up.
    for (int i = 0; i < 2; ++i) {
        Ref<StreamDescriptor> d = StreamDescriptor::create(str(i ? "beef" : "cafe"));
        d->setStart(100 + i);
        d->setLength(5000 + i);
        d->setBlockCount(40 + i);
        d->setHighestBlock(41 + i);
        d->setStreamType(i ? kAreaStream : kVolumeStream);
        d->setIncomplete(i == 1);
        // Only the second stream has a filter, so a filter that leaks into the first one changes
        // its count.
        if (i == 1) d->addFilter(ZlibFilter::create());
        h->addStream(d);
    }
    Ref<ImageHeader> back = ImageHeader::create();
    ASSERT_TRUE(back->read(over(written(h))));
    EXPECT_EQ(sv(back->name()), "img");
    EXPECT_EQ(sv(back->comment()), "a comment");
    EXPECT_EQ(Mem::compare(&back->date(), &h->date(), sizeof(CreationDate)), 0);
    ASSERT_EQ(back->streamCount(), 2u);
    for (int i = 0; i < 2; ++i) {
        Ref<StreamDescriptor> d = back->getStream(i);
        EXPECT_EQ(sv(d->name()), i ? "beef" : "cafe");
        EXPECT_EQ(d->start(), 100u + i);
        EXPECT_EQ(d->length(), 5000u + i);
        EXPECT_EQ(d->blockCount(), 40u + i);
        EXPECT_EQ(d->highestBlock(), 41u + i);
        // The types are compared with plain numbers because these values are stored in files:
        // renumbering the constants would make existing images unreadable.
        EXPECT_EQ(d->streamType(), i ? 5u : 1u);
        EXPECT_EQ(d->incomplete(), i == 1);
        EXPECT_EQ(d->filterCount(), i == 1 ? 1u : 0u);
    }
    // An index past the last stream answers null.
    EXPECT_EQ(back->getStream(2), nullptr);
}

TEST(ImageHeader, BareFileHeadIsAnEmptyImage) {
    Ref<ImageHeader> h = ImageHeader::create();
    // The file ends right after the 8-byte head. An end at a record boundary is a valid finish,
    // unlike an end inside a record, and a name that was not stored stays null.
    ASSERT_TRUE(h->read(over(fileHead())));
    EXPECT_EQ(h->name(), nullptr);
    EXPECT_EQ(sv(h->creator()), "");
    EXPECT_EQ(h->streamCount(), 0u);
}

TEST(ImageHeader, SkipsUnknownRecordsByTheirLength) {
    Bytes b = fileHead();
    putRecord(b, 3, "ignored");
    // The reader has to step over exactly 300 bytes here; one byte too many or too few and it
    // would take the following type and length from the wrong place and miss the name "after".
    putRecord(b, 6, std::string(300, 'x'));
    putRecord(b, 0, "after");
    putRecord(b, 5, "");
    // Unknown records also come ahead of the stream name. They must neither start a stream of
    // their own nor end the current one, so one stream is expected.
    putRecord(b, 0x1006, std::string(300, 'y'));
    putRecord(b, 0x2000, "zz");
    putRecord(b, 0x1000, "s1");
    putRecord(b, 0x1008, "");
    Ref<ImageHeader> h = ImageHeader::create();
    ASSERT_TRUE(h->read(over(b)));
    EXPECT_EQ(sv(h->name()), "after");
    ASSERT_EQ(h->streamCount(), 1u);
    EXPECT_EQ(sv(h->getStream(0)->name()), "s1");
    EXPECT_FALSE(h->getStream(0)->incomplete());
}

TEST(ImageHeader, DescriptorWithoutEndRecordStaysIncomplete) {
    // The file stops inside the descriptor in both rounds, with and without record 0x1009. Reading
    // still succeeds and keeps the stream, but marked incomplete, so an image whose writing broke
    // off can be opened.
    for (bool mark : {false, true}) {
        Bytes b = fileHead();
        putRecord(b, 5, "");
        putRecord(b, 0x1000, "s1");
        if (mark) putRecord(b, 0x1009, "");
        Ref<ImageHeader> h = ImageHeader::create();
        ASSERT_TRUE(h->read(over(b))) << mark;
        ASSERT_EQ(h->streamCount(), 1u);
        EXPECT_TRUE(h->getStream(0)->incomplete()) << mark;
    }
}

TEST(ImageHeader, DamagedFilesAreRefusedWithTheirMessage) {
    struct Case {
        const char* name;
        Bytes file;
        // All of these must appear in the log; their order is not checked.
        std::vector<std::string> messages;
    };
    std::vector<Case> cases;
    cases.push_back({"version 2", fileHead("IMGC", 2), {"Wrong image tag/version"}});
    cases.push_back({"lower-case tag", fileHead("imgc"), {"Wrong image tag/version"}});
    // Six of the eight head bytes: the tag is right but the version is cut, which gives the same
    // message as a wrong one.
    cases.push_back({"head cut", Bytes{'I', 'M', 'G', 'C', 1, 0}, {"Wrong image tag/version"}});
    // Starts from a valid head and lets fill append the damage, so the reader gets past the head
    // and fails at the record under test.
    auto with = [](auto fill) {
        Bytes b = fileHead();
        fill(b);
        return b;
    };
    // 4096 characters are one more than the longest name the reader takes.
    cases.push_back({"name 4096", with([](Bytes& b) { putRecord(b, 0, std::string(4096, 'n')); }), {"Name too long!"}});
    cases.push_back({"creator 4096", with([](Bytes& b) { putRecord(b, 1, std::string(4096, 'n')); }), {"Creator too long!"}});
    cases.push_back({"comment 5000", with([](Bytes& b) { putRecord(b, 2, std::string(5000, 'n')); }), {"Comment too long!"}});
    cases.push_back({"date of 6", with([](Bytes& b) { putRecord(b, 4, "123456"); }), {"Date has wrong format"}});
    // The type is whole, but only one of the four length bytes is there.
    cases.push_back({"length cut", with([](Bytes& b) { put32(b, 0), b.push_back(3); }), {"Couldn't read size!"}});
    // The length promises 10 bytes and the file has one. The data must not be taken as a shorter
    // name.
    cases.push_back({"name cut short", with([](Bytes& b) { put32(b, 0), put32(b, 10), b.push_back('a'); }),
                     {"Image header cut short"}});
    cases.push_back({"date cut short", with([](Bytes& b) { put32(b, 4), put32(b, 7), b.push_back(1); }),
                     {"Image header cut short"}});
    // A record that is merely skipped must be present in full too: 300 bytes are announced and 10
    // are there.
    cases.push_back({"skip cut short", with([](Bytes& b) { put32(b, 6), put32(b, 300), b.resize(b.size() + 10); }),
                     {"Wrong format"}});
    // Puts the empty record 5 in front, so what fill appends is read as part of a stream
    // descriptor.
    auto stream = [&](auto fill) {
        return with([&](Bytes& b) {
            putRecord(b, 5, "");
            fill(b);
        });
    };
    // Two messages are expected where a failure inside the descriptor is reported by its cause and
    // again by the header reader.
    cases.push_back({"filter tag", stream([](Bytes& b) { putRecord(b, 0x1005, "LZMA"); }),
                     {"Invalid filter descriptor", "Unable to read stream descriptor"}});
    // The tag itself is right; the four extra bytes make the record longer than a filter may be.
    cases.push_back({"filter length", stream([](Bytes& b) { putRecord(b, 0x1005, "Zlib1234"); }),
                     {"Invalid filter descriptor", "Unable to read stream descriptor"}});
    cases.push_back({"stream name 4096", stream([](Bytes& b) { putRecord(b, 0x1000, std::string(4096, 's')); }),
                     {"Name too long!", "Unable to read stream descriptor"}});
    cases.push_back({"start of 4", stream([](Bytes& b) { putRecord(b, 0x1001, "1234"); }), {"Start has wrong data size"}});
    cases.push_back({"length of 4", stream([](Bytes& b) { putRecord(b, 0x1002, "1234"); }), {"Length has wrong data size"}});
    cases.push_back({"count of 9", stream([](Bytes& b) { putRecord(b, 0x1003, "123456789"); }),
                     {"blockCount has wrong data size"}});
    cases.push_back({"highest of 0", stream([](Bytes& b) { putRecord(b, 0x1004, ""); }),
                     {"Highest block has wrong data size"}});
    cases.push_back({"type of 8", stream([](Bytes& b) { putRecord(b, 0x1007, "12345678"); }),
                     {"stream type has wrong data size"}});
    cases.push_back({"start cut short", stream([](Bytes& b) { put32(b, 0x1001), put32(b, 8), put32(b, 1); }),
                     {"Stream descriptor cut short", "Unable to read stream descriptor"}});
    // 256 of the 300 announced bytes are present, so the skip gets far before the last 44 turn out
    // to be missing.
    cases.push_back({"skip in descriptor cut", stream([](Bytes& b) { put32(b, 0x1006), put32(b, 300), b.resize(b.size() + 256); }),
                     {"Wrong format", "Unable to read stream descriptor"}});
    for (const Case& c : cases) {
        // A new capture for each case keeps a message logged by an earlier case from satisfying a
        // later one.
        LogCapture log;
        Ref<ImageHeader> h = ImageHeader::create();
        EXPECT_FALSE(h->read(over(c.file))) << c.name;
        for (const std::string& m : c.messages) EXPECT_TRUE(log.has("ERROR] " + m)) << c.name << ": " << m << "\n" << log.text();
    }
}

TEST(ImageHeader, NamesTheReaderWouldRefuseAreNotWritten) {
    // The two sides of the limit: 4095 characters can be written and read back, 4096 are refused
    // by both writer and reader.
    const std::string limit(4095, 'n'), over4k(4096, 'n');
    {
        Ref<ImageHeader> h = ImageHeader::create(str(limit), str("c"), str(limit));
        bool ok = false;
        const Bytes b = written(h, &ok);
        EXPECT_TRUE(ok);
        Ref<ImageHeader> back = ImageHeader::create();
        EXPECT_TRUE(back->read(over(b)));
        EXPECT_EQ(sv(back->name()).size(), 4095u);
    }
    struct Case {
        const char* name;
        Ref<ImageHeader> header;
        const char* message;
    };
    Ref<ImageHeader> longStream = ImageHeader::create(str("n"), str("c"), str(""));
    // Creating and adding an overlong stream name succeeds; the refusal comes only when the header
    // is written.
    longStream->addStream(StreamDescriptor::create(str(over4k)));
    for (const Case& c : {Case{"name", ImageHeader::create(str(over4k), str("c"), str("")), "Name too long!"},
                          Case{"creator", ImageHeader::create(str("n"), str(over4k), str("")), "Creator too long!"},
                          Case{"comment", ImageHeader::create(str("n"), str("c"), str(over4k)), "Comment too long!"},
                          Case{"stream name", longStream, "Stream name too long!"}}) {
        LogCapture log;
        // Starts as true, so the check below passes only if write() really answered false.
        bool ok = true;
        written(c.header, &ok);
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(log.has(c.message)) << c.name;
    }
}

TEST(ImageHeader, ShortWritesAreReported) {
    // A target that takes only the first bytes: the header must not report success.
    class Limited : public OutStrm {
    public:
        explicit Limited(u32 room) : room_(room) {}
        u32 write(const void*, u32 n) override {
            // Takes what still fits and reports that smaller number, as a full disk may. The
            // writer must compare it with the length it asked for at every write.
            const u32 k = std::min(n, room_);
            room_ -= k;
            return k;
        }
        u32 room_;
    };
    Ref<ImageHeader> h = ImageHeader::create(str("img"), str("Vantora"), str(""));
    h->addStream(StreamDescriptor::create(str("s")));
    // A complete write of the same header gives the exact size, so the test covers both one byte
    // too few and just enough room.
    const size_t full = written(h).size();
    // The cuts fall at different depths: nothing at all, inside the version, and one byte into the
    // creator record, since the head takes 8 bytes and the name record 4 + 4 + 3 = 11.
    for (u32 room : {0u, 6u, 20u, static_cast<u32>(full - 1)}) EXPECT_FALSE(h->write(makeRef<Limited>(room))) << room;
    EXPECT_TRUE(h->write(makeRef<Limited>(static_cast<u32>(full))));
}

TEST(ImageHeader, RemoveStreamsDropsEveryDescriptorOfThatName) {
    Ref<ImageHeader> h = ImageHeader::create(str("img"), str("c"), str(""));
    // The two streams called "a" are not neighbours, so a removal that stops at the first match or
    // skips an entry after erasing would leave one behind. The others keep their order.
    for (const char* n : {"a", "b", "a", "c"}) h->addStream(StreamDescriptor::create(str(n)));
    h->removeStreams(str("a"));
    ASSERT_EQ(h->streamCount(), 2u);
    EXPECT_EQ(sv(h->getStream(0)->name()), "b");
    EXPECT_EQ(sv(h->getStream(1)->name()), "c");
}

TEST(ZlibFilter, IsRecognisedButYieldsNoStream) {
    LogCapture log;
    Ref<ZlibFilter> f = ZlibFilter::create();
    // The same four bytes as the "Zlib" in the file, read as a little-endian number: 5A 6C 69 62.
    EXPECT_EQ(f->tag(), 0x62696C5Au);
    Bytes data(64, 1);
    // The filter can be stored in and read from a header, but a null stream here means that the
    // data behind it cannot be unpacked. Callers must check for it.
    EXPECT_EQ(f->createStream(makeRef<StagedIn>(data, 16)), nullptr);
    EXPECT_TRUE(log.has("ERROR] ZLib support disabled"));
}

TEST(StreamDescriptor, AStreamReadsWholeOnlyAsRecorded) {
    Ref<StreamDescriptor> d = StreamDescriptor::create(str("s"));
    d->setBlockCount(10);
    d->setLength(6000);
    d->setIncomplete(false);
    const struct {
        const char* what;
        // Filled by position: blocks read, bytes read, whether the end record was found, whether
        // the file ended early. Each failing row differs from the first in one of them, so every
        // condition is tested alone.
        StreamReadout r;
        bool whole;
    } cases[] = {
        {"as recorded", {10, 6000, true, false}, true},
        {"no end record", {10, 6000, false, false}, false},
        {"a block fewer", {9, 6000, true, false}, false},
        {"a block more", {11, 6000, true, false}, false},
        {"bytes left over", {10, 5000, true, false}, false},
        {"file short", {10, 6000, true, true}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(d->readWhole(c.r), c.whole) << c.what;
    // The readout that passed above now fails: the mark in the descriptor outweighs matching
    // numbers.
    d->setIncomplete(true);
    EXPECT_FALSE(d->readWhole({10, 6000, true, false})) << "marked incomplete";
}
