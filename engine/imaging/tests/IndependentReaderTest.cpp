// A separate reader (a small script) parses a header and a block stream that this code
// wrote and must agree with our own reader and decoder.
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/imaging/BlockStreamDecoder.h"
#include "engine/imaging/BlockStreamEncoder.h"
#include "engine/imaging/ExtentListSource.h"
#include "engine/imaging/ImageHeader.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/testkit/HostFiles.h"
#include "runtime/testkit/TempDir.h"

using namespace imgtest;

namespace {

using testkit::readFileBytes;
using testkit::writeFile;

// The loop variable is unsigned so that a byte such as 0xE9 prints as "e9". A signed char would be
// widened to ffffffe9 and cut to "ff" by the three-byte buffer.
std::string hex(std::string_view s) {
    std::string out;
    char b[3];
    for (unsigned char c : s) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Runs the script; answers its standard output and exit status.
std::string runReader(const std::string& args, int& status) {
    const std::string script = std::string(QUENDA_SOURCE_DIR) + "/engine/imaging/tests/read_image.py";
    // Standard error is merged into the output, so a traceback of the script shows up in the
    // message of the failing assertion.
    FILE* p = popen(("python3 " + script + " " + args + " 2>&1").c_str(), "r");
    std::string out;
    if (!p) {
        status = -1;
        return out;
    }
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for the child and gives a wait status, not a plain exit code, which is why the
    // caller applies WEXITSTATUS to it.
    status = pclose(p);
    return out;
}

}  // namespace

// Both readers get the same bytes. The script's text is compared as a whole with text built from
// our header reader, then its block file is compared record by record with what our decoder
// delivers.
TEST(IndependentReader, AgreesOnHeaderAndBlocks) {

    // A stream with two extents and bad sectors, written by a first pass that records
    // them and a retry pass that recovers some and appends them before the end record.
    const u64 offset = 30, blocks = 3000;
    Ref<FaultBlockDev> dev = FaultBlockDev::create(patternedDevice(offset + blocks));
    // Device sectors lie offset above the stream's block numbers, so the unreadable blocks are 70
    // and 71, and below 2500 to 2504.
    dev->addUnreadable(offset + 70, 2);
    dev->addUnreadable(offset + 2500, 5);
    Region r = giveBuffer(dev, 96 * 512);
    // Extents include both ends: 0 to 1500 is 1501 blocks and 1800 to 2999 is 1200.
    std::vector<SectorExtent> extents = {{0, 1500}, {1800, blocks - 1}};
    Ref<BlockStreamEncoder> first =
        BlockStreamEncoder::create(dev, makeRef<ListSource>(extents), offset, r.region, BlockStreamEncoder::kRecordBad,
                                   BlockStreamEncoder::EndRecord::Hold);
    Bytes stream = drain(*first);
    // With just 70 and 71 still bad, the retry pass can recover 2500 to 2504 and has to give up on
    // the other two.
    dev->clearUnreadable();
    dev->addUnreadable(offset + 70, 2);
    Ref<BlockStreamEncoder> enc = BlockStreamEncoder::create(dev, ExtentListSource::create(first->badRanges()), offset,
                                                             r.region, BlockStreamEncoder::kBisect);
    const Bytes retried = drain(*enc);
    stream.insert(stream.end(), retried.begin(), retried.end());
    const u64 stored = first->blocksEmitted() + enc->blocksEmitted();

    Ref<ImageHeader> h = ImageHeader::create(str("disk \xE9"), str("Vantora"), str("two streams"));
    Ref<StreamDescriptor> a = StreamDescriptor::create(str("5F3A"));
    a->setStart(offset);
    a->setLength(stream.size());
    a->setBlockCount(stored);
    // The retry pass revisits nothing above block 2504, while the first pass reaches 2999, so the
    // larger of the two describes the joined stream.
    a->setHighestBlock(std::max(first->highestBlock(), enc->highestBlock()));
    a->setStreamType(container::kVolumeStream);
    a->setIncomplete(false);
    // The second descriptor has no stream file behind it. It checks fields left at their defaults
    // and a filter entry in the header.
    Ref<StreamDescriptor> b = StreamDescriptor::create(str("77"));
    b->setStreamType(container::kAreaStream);
    b->addFilter(ZlibFilter::create());
    h->addStream(a);
    h->addStream(b);
    auto headerOut = makeRef<VecOutStrm>();
    ASSERT_TRUE(h->write(headerOut));

    testkit::TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("img.img"), headerOut->bytes));
    ASSERT_TRUE(writeFile(dir.file("5F3A"), stream));
    int status = 0;
    const std::string out = runReader(dir.file("img.img") + " " + dir.file("5F3A") + " 512 " + dir.file("blocks"), status);
    // 127 is the shell's status for a command it can't find. It is tested first so that a missing
    // interpreter isn't reported as a disagreement between the readers.
    ASSERT_NE(WEXITSTATUS(status), 127) << "python3 is needed by this test and was not found";
    ASSERT_EQ(status, 0) << out;

    // What our reader makes of the same header.
    Ref<ImageHeader> back = ImageHeader::create();
    Ref<InStrm> in = BytesInStrm::create(std::string_view(reinterpret_cast<const char*>(headerOut->bytes.data()), headerOut->bytes.size()));
    ASSERT_TRUE(back->read(in));
    const container::CreationDate& d = back->date();
    std::ostringstream expect;
    // The unary plus promotes byte-sized date fields to int, which print as numbers and not as
    // characters.
    expect << "name " << hex(sv(back->name())) << "\ncreator " << hex(sv(back->creator())) << "\ncomment "
           << hex(sv(back->comment())) << "\ndate " << +d.day << ' ' << +d.month << ' ' << d.year << ' ' << +d.hour
           << ' ' << +d.minute << ' ' << +d.second << '\n';
    for (size_t i = 0; i < back->streamCount(); ++i) {
        Ref<StreamDescriptor> s = back->getStream(i);
        expect << "stream " << hex(sv(s->name())) << " start=" << s->start() << " length=" << s->length()
               << " blocks=" << s->blockCount() << " type=" << s->streamType() << " highest=" << s->highestBlock()
               << " incomplete=" << s->incomplete() << " filters=" << (s->filterCount() ? "Zlib" : "") << '\n';
    }
    expect << "blocks " << stored << '\n';
    EXPECT_EQ(out, expect.str());

    // And of the stream: the same blocks in the same order with the same bytes.
    auto sink = makeRef<KeepingSink>(512);
    // A start of 0 leaves block numbers as the stream holds them, which is how the script reports
    // them too.
    Ref<BlockStreamDecoder> dec = BlockStreamDecoder::create(0, sink);
    ASSERT_EQ(dec->write(stream.data(), static_cast<u32>(stream.size())), stream.size());
    const Bytes theirs = readFileBytes(dir.file("blocks"));
    // The script writes each block as an 8-byte little-endian number followed by its 512 bytes.
    ASSERT_EQ(theirs.size(), sink->order.size() * (8 + 512));
    for (size_t i = 0; i < sink->order.size(); ++i) {
        const u8* rec = theirs.data() + i * (8 + 512);
        ASSERT_EQ(le64(rec), sink->order[i]) << i;
        ASSERT_EQ(Bytes(rec + 8, rec + 8 + 512), sink->blocks[sink->order[i]]) << i;
    }
    // 2699 blocks: the 2701 of both extents less 70 and 71, which failed in both passes.
    EXPECT_EQ(sink->order.size(), 1501u + 1200u - 2u);
    EXPECT_EQ(sink->blocks.count(70), 0u);
    EXPECT_EQ(sink->blocks.count(71), 0u);
    // Block 2502 was unreadable in the first pass, so its presence shows that the appended retry
    // data was decoded.
    EXPECT_EQ(sink->blocks.count(2502), 1u);
}
