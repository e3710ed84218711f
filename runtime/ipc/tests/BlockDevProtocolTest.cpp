// The block-device request protocol across processes: a peer program serves a
// file-backed device through the runtime's block-device service; this process talks
// to it in raw requests (every clamp, option and identity rule) and through the
// BlockDev client that BlockDev::create hands out.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "runtime/core/Containers.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/IpcPaths.h"
#include "runtime/ipc/RemoteBlockDev.h"
#include "runtime/ipc/tests/IpcFixture.h"
#include "runtime/ipc/tests/helpers/FileDisk.h"

namespace {
constexpr u64 kSectors = 1000;
constexpr u32 kLimit = 100;

// The last term tells sectors 256 apart from each other: lba * 7 alone repeats there, as 256 * 7 =
// 1792 is 0 in a byte, but adding 256 >> 8 = 1 makes the first byte of sector 256 a 1 where sector
// 0 has a 0.
u8 pattern(u64 lba, u32 byte) { return static_cast<u8>(lba * 7 + byte * 13 + (lba >> 8)); }

// Writes 1000 * 512 = 512000 bytes, each sector holding the pattern of its own number, so that
// misplaced data can be recognised. A short write counts as failure.
bool makeDisk(const std::string& path) {
    std::vector<u8> data(kSectors * 512);
    for (u64 s = 0; s < kSectors; ++s)
        for (u32 b = 0; b < 512; ++b) data[s * 512 + b] = pattern(s, b);
    const int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    return ok;
}

// Reads the disk file directly, past the server and the protocol, to show what really reached it.
// Bytes that cannot be read stay 0, and the comparisons are left to notice.
std::vector<u8> fileBytes(const std::string& path, u64 lba, u32 count) {
    std::vector<u8> out(size_t(count) * 512);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        [[maybe_unused]] ssize_t n = pread(fd, out.data(), out.size(), static_cast<off_t>(lba * 512));
        close(fd);
    }
    return out;
}

// lba is the sector whose contents are expected at p, which need not be where the bytes were read
// from. p must hold count * 512 bytes.
bool matchesPattern(const u8* p, u64 lba, u32 count) {
    for (u32 s = 0; s < count; ++s)
        for (u32 b = 0; b < 512; ++b)
            if (p[size_t(s) * 512 + b] != pattern(lba + s, b)) return false;
    return true;
}

// One request field: a u64 or a u32.
struct Field {
    // The width decides how many bytes the field takes in the request: 8 when set, otherwise 4.
    bool wide;
    u64 value;
};
Field W(u64 v) { return {true, v}; }
Field N(u64 v) { return {false, v}; }
constexpr u64 kHandle = 0xFFFF0001;  // stands for the handle of the test's shared buffer
// As a sector address this asks for the identify block instead of disk data.
constexpr u64 kAllOnes = ~u64(0);

struct RawCase {
    const char* what;
    u32 kind;
    std::vector<Field> fields;
    u32 dataSectors;  // Write data appended to the request
    // The reply's code word. For transfers it is the number of sectors moved.
    u32 result;
    // Length of the reply's stream, without the header.
    size_t replyBytes;
};
}  // namespace

class BlockDevProtocolTest : public IpcTest {
protected:
    // The disk file must exist before the peer is told to serve it, and connect() gets time
    // because the peer starts on its own. A failed assertion here keeps the test body from
    // running.
    void SetUp() override {
        IpcTest::SetUp();
        disk_ = file("disk.img");
        ASSERT_TRUE(makeDisk(disk_));
        ASSERT_TRUE(startPeer({"serve", "IDE000", disk_, std::to_string(kLimit), "-", "IDE0"}));
        client_ = ChnClient::connect("IDE000", kPatience);
        ASSERT_TRUE(client_);
    }
    Ref<InMsg> ask(u32 kind, const std::vector<Field>& fields, u32 dataSectors = 0) {
        Ref<OutMsg> m = OutMsg::create();
        m->setCode(kind);
        for (const auto& f : fields) {
            // The real handle is known at run time only, so the marker in the case table is
            // swapped for it here. buffer_ must not be null when a case uses the marker.
            const u64 v = f.value == kHandle ? buffer_->handle() : f.value;
            f.wide ? m->writeU64(v) : m->writeU32(static_cast<u32>(v));
        }
        for (u32 s = 0; s < dataSectors; ++s) {
            u8 sector[512];
            // Each data sector is filled with one value, 0xA0 for the first, 0xA1 for the next, so
            // the disk shows which sector of the request landed where. The value wraps in a byte:
            // sector 99 gets 0xA0 + 99 = 259, stored as 3.
            std::memset(sector, 0xA0 + s, sizeof sector);
            m->write(sector, sizeof sector);
        }
        return client_->call(m);
    }

    std::string disk_;
    Ref<ChnClient> client_;
    Ref<PMem> buffer_ = PMem::create(64 * 1024);
};

TEST_F(BlockDevProtocolTest, EveryRequestKindClampAndOptionRule) {
    ASSERT_TRUE(buffer_);
    // The cases share one connection and one device, and their order matters: the buffer set by
    // one serves the following ones, and the options are read back after being changed. The 64 KiB
    // buffer holds 128 sectors, so a read of 300 becomes 128, one at 0x8000 has room for 64, and a
    // write from 0x600 bytes before the end moves 3. In the options 0x601 is fixed and 0x10E can
    // change, which together make 0x70F.
    const RawCase cases[] = {
        {"sector count", 0, {}, 0, 1, 8},
        {"sector size", 1, {}, 0, 512, 0},
        {"read of 0 sectors", 2, {W(0), N(0)}, 0, 0, 0},
        {"read at the end", 2, {W(kSectors), N(1)}, 0, 0, 0},
        {"read far past the end", 2, {W(u64(1) << 63), N(5)}, 0, 0, 0},
        {"read across the end", 2, {W(kSectors - 5), N(10)}, 0, 5, 5 * 512},
        {"read over the limit", 2, {W(0), N(300)}, 0, kLimit, kLimit * 512},
        {"read of all sectors asked", 2, {W(10), N(0xFFFFFFFF)}, 0, kLimit, kLimit * 512},
        {"IDENTIFY read", 2, {W(kAllOnes), N(7)}, 0, 1, 512},
        {"read without its fields", 2, {W(0)}, 0, 0, 0},
        {"buffer read before any buffer", 6, {W(0), N(8), N(0)}, 0, 0, 0},
        {"buffer write before any buffer", 7, {W(0), N(8), N(0)}, 0, 0, 0},
        {"buffer of a handle that names nothing", 5, {N(0x3FF)}, 0, 0, 0},
        {"buffer of the shared memory", 5, {N(kHandle)}, 0, 1, 0},
        {"buffer read clamped to the buffer", 6, {W(0), N(200), N(0x8000)}, 0, 64, 0},
        {"buffer read has no request limit", 6, {W(0), N(300), N(0)}, 0, 128, 0},
        {"buffer read across the device end", 6, {W(kSectors - 3), N(50), N(0)}, 0, 3, 0},
        {"buffer write", 7, {W(500), N(4), N(0)}, 0, 4, 0},
        {"buffer write clamped to the buffer", 7, {W(600), N(9), N(0x10000 - 0x600)}, 0, 3, 0},
        {"buffer read at an offset past the buffer", 6, {W(0), N(1), N(0x10001)}, 0, 0, 0},
        {"buffer read at the buffer end", 6, {W(0), N(1), N(0x10000)}, 0, 0, 0},
        {"write across the end", 3, {W(kSectors - 2), N(5)}, 5, 2, 0},
        {"write short of its data", 3, {W(0), N(4)}, 2, 0, 0},
        {"write over the limit", 3, {W(0), N(150)}, 150, kLimit, 0},
        {"options", 8, {}, 0, 0x70F, 0},
        {"supported options", 10, {}, 0, 0x10E, 0},
        {"options all off: fixed bits stay", 9, {N(0)}, 0, 0x601, 0},
        {"options as read back", 8, {}, 0, 0x601, 0},
        {"options all on: only changeable bits come", 9, {N(0xFFFFFFFF)}, 0, 0x70F, 0},
        {"cache size", 11, {}, 0, 0x10000, 0},
        {"aux flag", 12, {}, 0, 0, 0},
        {"unknown kind", 13, {W(1), N(2)}, 0, 0, 0},
        {"buffer dropped", 5, {N(0)}, 0, 0, 0},
        {"buffer read after the drop", 6, {W(0), N(8), N(0)}, 0, 0, 0},
    };
    for (const auto& c : cases) {
        Ref<InMsg> r = ask(c.kind, c.fields, c.dataSectors);
        // Refused requests are answered too, with code 0 and an empty stream. No reply at all
        // would mean a lost connection, and the later cases could not go on.
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->code(), c.result) << c.what;
        EXPECT_EQ(r->size(), c.replyBytes) << c.what;
        // The identify block is left out because it does not hold the disk pattern. The plain
        // reads come before the writes in the table, so they still see the disk as makeDisk()
        // wrote it.
        if (c.kind == 2 && c.fields.size() == 2 && c.fields[0].value != kAllOnes && r->size()) {
            EXPECT_TRUE(matchesPattern(r->take(r->size()), c.fields[0].value, c.result)) << c.what;
        }
    }

    u64 count = 0;
    Ref<InMsg> sc = ask(0, {});
    // The count arrives as a u64 in the stream because the code word has just 32 bits; the code
    // itself is 1 for success.
    ASSERT_TRUE(sc && sc->readU64(count));
    EXPECT_EQ(count, kSectors);

    // The data of the writes went where the clamps said, and nowhere else.
    std::vector<u8> tail = fileBytes(disk_, kSectors - 3, 3);
    // The write at 998 brought five sectors, and two fitted. Sector 997 in front of it keeps its
    // pattern, while 998 and 999 hold the request's first two sectors.
    EXPECT_TRUE(matchesPattern(tail.data(), kSectors - 3, 1));
    EXPECT_EQ(tail[512], 0xA0);
    EXPECT_EQ(tail[1024], 0xA1);
    std::vector<u8> head = fileBytes(disk_, 0, kLimit + 1);
    EXPECT_EQ(head[0], 0xA0);
    // Of the 150 sectors sent, 100 were written, so sector 99 is the last one changed and sector
    // 100 still has its pattern.
    EXPECT_EQ(head[(kLimit - 1) * 512], static_cast<u8>(0xA0 + kLimit - 1));
    EXPECT_TRUE(matchesPattern(head.data() + kLimit * 512, kLimit, 1));

    // The buffer reads landed in the shared memory at their offsets (the last three
    // reads overlap: 997-999 at 0 over 0-127 at 0), and the buffer writes took it from
    // there.
    EXPECT_TRUE(matchesPattern(buffer_->address(), kSectors - 3, 3));
    // The later read of three sectors replaced the start of the buffer, so what remains of sectors
    // 0 to 127 begins with sector 3 and is 125 long.
    EXPECT_TRUE(matchesPattern(buffer_->address() + 3 * 512, 3, 125));
    std::vector<u8> fromBuffer = fileBytes(disk_, 500, 4);
    // The four sectors written from offset 0 are the buffer's contents at that time: 997, 998 and
    // 999, then 3. They carry the old pattern, because the disk's end was overwritten only
    // afterwards.
    EXPECT_TRUE(matchesPattern(fromBuffer.data(), kSectors - 3, 3));
    EXPECT_TRUE(matchesPattern(fromBuffer.data() + 3 * 512, 3, 1));
    std::vector<u8> clamped = fileBytes(disk_, 600, 4);
    // The clamped write started at 0x10000 - 0x600, which is sector 125 of the buffer, and moved
    // 125 to 127 to disk sectors 600 to 602. Sector 603 is untouched.
    EXPECT_TRUE(matchesPattern(clamped.data(), 125, 3));
    EXPECT_TRUE(matchesPattern(clamped.data() + 3 * 512, 603, 1));
}

TEST_F(BlockDevProtocolTest, IdentityStringsInOrderWithNAForUnknown) {
    Ref<InMsg> r = ask(4, {});
    ASSERT_TRUE(r);
    // This reply has code 0 even when it succeeds, so RemoteBlockDev::identity() judges it by its
    // strings and not by the code.
    EXPECT_EQ(r->code(), 0u);
    // The order is part of the protocol: RemoteBlockDev picks its texts by these positions, from
    // controllerText() at 0 to revision() at 7.
    const char* expected[8] = {"TEST #0", "Primary", "Master", "N/A", "Test Disk", "SN42", "N/A", "1.0"};
    for (const char* e : expected) {
        Ref<String> s;
        ASSERT_TRUE(r->readString(s));
        EXPECT_EQ(s->view(), e);
    }
    // Nothing may follow the eighth string.
    EXPECT_EQ(r->remaining(), 0u);

    u8 block[512], want[512];
    FileDisk::identifyBlock(want);
    // A count of 0 still brings the whole block, just as 7 did in the case table: the count plays
    // no part for this address.
    Ref<InMsg> id = ask(2, {W(kAllOnes), N(0)});
    ASSERT_TRUE(id && id->code() == 1 && id->read(block, 512));
    EXPECT_EQ(std::memcmp(block, want, 512), 0);
}

TEST_F(BlockDevProtocolTest, ClientOpensByNameAndSplitsToTheServerLimit) {
    // Goes through the resolver that RemoteBlockDev.cpp installs at start-up; the cast below
    // confirms which class came back. The fixture's own client stays connected to the same server
    // meanwhile.
    Ref<BlockDev> dev = BlockDev::create("IDE000");
    ASSERT_TRUE(dev);
    Ref<RemoteBlockDev> remote = refCast<RemoteBlockDev>(dev);
    ASSERT_TRUE(remote);
    // The server's 100 is below the client's own cap of 8 MiB / 512 = 16384 sectors, so it is used
    // as it is.
    EXPECT_EQ(remote->transferLimit(), kLimit);
    EXPECT_EQ(dev->sectorSize(), 512u);
    EXPECT_EQ(dev->sectorCount(), kSectors);

    std::vector<u8> data(size_t(kSectors) * 512);
    EXPECT_EQ(dev->read(10, 250, data.data()), 250u);  // three requests of at most 100
    EXPECT_TRUE(matchesPattern(data.data(), 10, 250));
    // Sectors 990 to 999 are all that is left, so the one request of 50 comes back short and ends
    // the read.
    EXPECT_EQ(dev->read(990, 50, data.data()), 10u);
    // With a count of 0 the loop does not run and no request is sent.
    EXPECT_EQ(dev->read(0, 0, data.data()), 0u);

    for (size_t i = 0; i < 300 * 512; ++i) data[i] = static_cast<u8>(i * 3 + 1);
    // Sent as three full requests of 100 sectors, each with a stream of 51200 data bytes and 12
    // bytes of fields.
    EXPECT_EQ(dev->write(400, 300, data.data()), 300u);
    EXPECT_EQ(fileBytes(disk_, 400, 300), std::vector<u8>(data.begin(), data.begin() + 300 * 512));

    u8 block[512], want[512];
    FileDisk::identifyBlock(want);
    EXPECT_EQ(dev->read(BlockDev::kIdentifyLba, 1, block), 1u);
    EXPECT_EQ(std::memcmp(block, want, 512), 0);

    EXPECT_EQ(sv(dev->controllerText()), "TEST #0");
    EXPECT_EQ(sv(dev->unitText()), "N/A");
    EXPECT_EQ(sv(dev->vendor()), "N/A");
    EXPECT_EQ(sv(dev->model()), "Test Disk");
    EXPECT_EQ(sv(dev->revision()), "1.0");
    EXPECT_EQ(dev->supportedOptions(), 0x10Eu);
    // The fixed bits come on top of the requested ones: 0x601 | 0x102 = 0x703.
    EXPECT_EQ(dev->setOptions(0x102), 0x703u);
    EXPECT_EQ(dev->options(), 0x703u);
    EXPECT_EQ(dev->cacheSize(), 0x10000u);
    EXPECT_EQ(dev->auxFlag(), 0u);
}

TEST_F(BlockDevProtocolTest, ClientMovesDataThroughTheSharedBuffer) {
    Ref<BlockDev> dev = BlockDev::create("IDE000");
    ASSERT_TRUE(dev);
    Ref<PMem> mem = PMem::create(256 * 1024);
    ASSERT_TRUE(mem);
    // The client answers this by itself, since it has no buffer to describe in a request.
    EXPECT_EQ(dev->readToBuffer(0, 8, 0), 0u);  // no buffer yet
    ASSERT_TRUE(dev->setBuffer(mem));
    // 512 sectors fill the 256 KiB exactly, five times what one plain read request may carry.
    EXPECT_EQ(dev->readToBuffer(100, 512, 0), 512u);  // no per-request limit on buffer requests
    EXPECT_TRUE(matchesPattern(mem->address(), 100, 512));

    std::memset(mem->address(), 0x5C, 4096);
    // The 4096 bytes just filled are 8 sectors.
    EXPECT_EQ(dev->writeFromBuffer(7, 8, 0), 8u);
    EXPECT_EQ(fileBytes(disk_, 7, 8), std::vector<u8>(4096, 0x5C));

    // A window of the memory: offsets count from the window, and nothing outside it
    // is touched.
    std::memset(mem->address(), 0xEE, mem->size());
    Ref<PMemSlice> window = PMemSlice::create(mem, 64 * 1024, 64 * 1024);
    ASSERT_TRUE(window && dev->setBuffer(window));
    // From 0x1000 the 64 KiB window has 61440 bytes left, so 200 sectors are cut to 120. Without
    // that cut the server could write beyond the window, into memory it also sees.
    EXPECT_EQ(dev->readToBuffer(20, 200, 0x1000), 120u);
    EXPECT_TRUE(matchesPattern(mem->address() + 64 * 1024 + 0x1000, 20, 120));
    // The bytes just before the data and just after the window's end must keep their 0xEE.
    EXPECT_EQ(mem->address()[64 * 1024 + 0xFFF], 0xEE);
    EXPECT_EQ(mem->address()[128 * 1024], 0xEE);
    // An offset at the very end is accepted but leaves room for no sector, so the answer is 0.
    EXPECT_EQ(dev->readToBuffer(0, 1, 64 * 1024), 0u);

    // False means that no buffer is held now, which is what passing null asks for. The request is
    // still sent, so the server lets go of its buffer too.
    EXPECT_FALSE(dev->setBuffer(nullptr));
    EXPECT_EQ(dev->readToBuffer(0, 1, 0), 0u);
}

TEST_F(BlockDevProtocolTest, ClientStopsAtTheFirstShortAnswer) {
    ASSERT_TRUE(startPeer({"serve", "IDE001", disk_, "64", "150", "IDE1"}));
    // Waits until the second peer's channel is up. BlockDev::create() below looks once and would
    // give null if it came too early.
    ASSERT_TRUE(ChnClient::connect("IDE001", kPatience));
    Ref<BlockDev> dev = BlockDev::create("IDE001");
    ASSERT_TRUE(dev);
    std::vector<u8> data(400 * 512, 0);
    EXPECT_EQ(dev->read(0, 400, data.data()), 150u);  // 64 + 64 + 22, then nothing more
    EXPECT_TRUE(matchesPattern(data.data(), 0, 150));
    // The first request covers 100 to 163 and stops in front of sector 150 after 50 sectors, so
    // the other 236 are not sent.
    EXPECT_EQ(dev->write(100, 300, data.data()), 50u);
    // Starting beyond sector 150 shows that an earlier short answer leaves the device usable.
    EXPECT_EQ(dev->read(151, 10, data.data()), 10u);  // past the bad sector all is well
}

TEST_F(BlockDevProtocolTest, MissesAreCheapAndAGoneServerAnswersNothing) {
    // A rescan probes thousands of names; none of these has a channel.
    const auto start = std::chrono::steady_clock::now();
    // The loops try 16 * 16 * 16 = 4096 names, so the limit of 2000 ms below allows about half a
    // millisecond for each.
    u32 found = 0;
    for (u32 a = 0; a < 16; ++a)
        for (u32 b = 0; b < 16; ++b)
            for (u32 u = 0; u < 16; ++u)
                if (BlockDev::create("USBEHCI" + std::string(1, "0123456789ABCDEF"[a]) + "BD" +
                                     std::string(1, "0123456789ABCDEF"[b]) + std::string(1, "0123456789ABCDEF"[u])))
                    ++found;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    EXPECT_EQ(found, 0u);
    EXPECT_LT(ms.count(), 2000);
    EXPECT_FALSE(BlockDev::create("../IDE000"));

    // Opened while the server still runs, so the calls further down meet a connection that has
    // gone, not a failed open.
    Ref<BlockDev> dev = BlockDev::create("IDE000");
    ASSERT_TRUE(dev);
    client_->close();
    stopPeers();
    u8 sector[512];
    // The call brings no reply, so read() leaves its loop with nothing done, and sectorCount()
    // likewise gives 0.
    EXPECT_EQ(dev->read(0, 1, sector), 0u);
    EXPECT_EQ(dev->sectorCount(), 0u);
    // Null because the texts were not fetched while the server lived; once cached, they would
    // still be answered.
    EXPECT_FALSE(dev->model());
}
