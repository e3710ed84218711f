/*
 * Checks the in-memory device and what it gets from its backend base: clipping, sparse storage,
 * read-only refusal, identity data and the identify block answered at kIdentifyLba. Transfers
 * report the number of sectors moved, and the tests compare that number rather than an error code.
 * The last test stacks a counting device on a fault device on a memory device, so its counts show
 * what came back through both wrappers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Mem.h"

namespace {

// A request to a 16-sector device and the sectors it must report as moved. {15, 4, 1} starts on
// the last sector, so 1 of the 4 exists; {16, 1, 0} starts just past the end.
struct ClipCase {
    u64 lba;
    u32 count;
    u32 expect;
};

TEST(MemoryBlockDev, ClipsAtTheEndAndMovesNothingOutside) {
    // The last two cases sit at the top of the 64-bit range, where lba + count wraps to 0. A
    // bounds test on that sum would let them through.
    const ClipCase cases[] = {
        {0, 0, 0}, {16, 1, 0}, {17, 1, 0}, {15, 4, 1}, {10, 100, 6}, {0, 16, 16},
        {~u64(0) - 1, 2, 0}, {~u64(0), 1, 0},
    };
    for (u32 ss : {512u, 4096u}) {
        Ref<MemoryBlockDev> d = MemoryBlockDev::create(16, ss);
        ASSERT_TRUE(d);
        std::vector<u8> buf(100u * ss, 0x33);
        for (const ClipCase& c : cases) {
            EXPECT_EQ(d->write(c.lba, c.count, buf.data()), c.expect) << ss << " write " << c.lba << "+" << c.count;
            EXPECT_EQ(d->read(c.lba, c.count, buf.data()), c.expect) << ss << " read " << c.lba << "+" << c.count;
        }
    }
    EXPECT_FALSE(MemoryBlockDev::create(16, 1024));
    EXPECT_FALSE(MemoryBlockDev::create(0));
}

TEST(MemoryBlockDev, KeepsDataSparselyAndUnwrittenReadsZero) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(u64(1) << 33);  // 4 TiB, nothing allocated
    std::vector<u8> w(3 * 512), r(3 * 512, 0xFF);
    for (size_t i = 0; i < w.size(); ++i) w[i] = static_cast<u8>(i * 7);
    const u64 lba = (u64(1) << 33) - 200;  // crosses a chunk boundary
    EXPECT_EQ(d->write(lba, 3, w.data()), 3u);
    EXPECT_EQ(d->read(lba, 3, r.data()), 3u);
    EXPECT_EQ(r, w);
    EXPECT_EQ(d->read(5, 1, r.data()), 1u);
    EXPECT_EQ(r[0], 0);
    EXPECT_LE(d->allocatedBytes(), 2u * 64 * 1024);
}

TEST(MemoryBlockDev, ReadOnlyRefusesWrites) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(8, 512, true);
    u8 s[512];
    Mem::fill(s, 0xAB, sizeof s);
    EXPECT_TRUE(d->readOnly());
    EXPECT_EQ(d->write(0, 1, s), 0u);
    Ref<PMem> buf = PMem::create(4096);
    // With a buffer attached, the refusal that follows comes from the read-only flag and not from
    // a missing buffer.
    ASSERT_TRUE(d->setBuffer(buf));
    EXPECT_EQ(d->writeFromBuffer(0, 1, 0), 0u);
    EXPECT_EQ(d->read(0, 1, s), 1u);
    EXPECT_EQ(s[0], 0);
}

TEST(BackendBlockDev, IdentityStringsAndOptions) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(8);
    EXPECT_FALSE(d->model());
    BlockDevIdentity id;
    id.controller = str("SIM #0");
    id.channel = str("Primary");
    id.device = str("Master");
    id.unit = str("N/A");
    id.model = str("Model X");
    id.serial = str("S1");
    id.vendor = str("N/A");
    id.revision = str("R7");
    // The bits add up to 0x50F. Of these, 0x401 lie outside supportedOptions, so setOptions(0)
    // leaves 0x50F & ~0x10E = 0x401.
    id.options = 0x1 | 0x2 | 0x4 | 0x8 | 0x100 | 0x400;
    id.supportedOptions = 0x10E;
    id.cacheSize = 8 << 20;
    id.auxFlag = 1;
    d->setIdentity(id);
    Ref<BlockDev> b = d;
    const std::pair<Ref<String>, const char*> texts[] = {
        {b->controllerText(), "SIM #0"}, {b->channelText(), "Primary"}, {b->deviceText(), "Master"},
        {b->unitText(), "N/A"}, {b->model(), "Model X"}, {b->serial(), "S1"}, {b->vendor(), "N/A"},
        {b->revision(), "R7"},
    };
    for (const auto& [got, want] : texts) EXPECT_EQ(sv(got), want);
    EXPECT_EQ(b->cacheSize(), 8u << 20);
    EXPECT_EQ(b->auxFlag(), 1u);
    EXPECT_EQ(b->supportedOptions(), 0x10Eu);
    // Only supported bits change; the others keep their value.
    EXPECT_EQ(b->setOptions(0), 0x401u);
    EXPECT_EQ(b->options(), 0x401u);
    // Unsupported bits in the request are ignored: 0x401 | (0xFFFFFFFF & 0x10E) = 0x50F.
    EXPECT_EQ(b->setOptions(0xFFFFFFFF), 0x50Fu);
}

// Word w of an identify block starts at byte 2 * w, low byte first, so word 60 is bytes 120 and
// 121.
u16 word(const u8* block, u32 w) { return le16(block + 2 * w); }

TEST(BackendBlockDev, IdeDiskAnswersIdentifyAtAllOnes) {
    const u64 sectors = 1000000;
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(sectors);
    u8 block[512];
    EXPECT_EQ(d->read(BlockDev::kIdentifyLba, 1, block), 0u);  // not an IDE disk
    BlockDevIdentity id;
    id.ideDisk = true;
    id.model = str("ACME Disk 1000");
    id.serial = str("AB12345");
    id.revision = str("FW1.2");
    id.cacheSize = 2 << 20;
    d->setIdentity(id);
    Mem::fill(block, 0xCC, sizeof block);
    ASSERT_EQ(d->read(BlockDev::kIdentifyLba, 1, block), 1u);
    EXPECT_EQ(word(block, 0) & 0x8000, 0);                       // an ATA device
    // 1000000 / 1008 is 992 in integer division; the 64 sectors left over do not show in the
    // geometry.
    EXPECT_EQ(word(block, 1), sectors / (16 * 63));                // derived cylinders
    EXPECT_EQ(word(block, 3), 16);
    EXPECT_EQ(word(block, 6), 63);
    EXPECT_EQ(word(block, 20) != 0, true);
    EXPECT_EQ(word(block, 21), (2u << 20) / 512);
    EXPECT_EQ(word(block, 49) & 0x0200, 0x0200);                   // LBA
    EXPECT_EQ(word(block, 60) | u32(word(block, 61)) << 16, sectors);
    EXPECT_EQ(word(block, 83) & 0xC400, 0x4400);                   // 48-bit addressing
    EXPECT_EQ(le64(block + 200), sectors);
    // Text fields: two characters per word, the first in the high byte, space padded.
    EXPECT_EQ(block[54], 'C');
    EXPECT_EQ(block[55], 'A');
    // The model field is bytes 54 to 93 and this model has 14 characters, so the last byte must be
    // padding.
    EXPECT_EQ(block[93], ' ');
    EXPECT_EQ(sv(AtaIdentify::text(block + 54, 40)), "ACME Disk 1000");
    EXPECT_EQ(sv(AtaIdentify::text(block + 20, 20)), "AB12345");
    EXPECT_EQ(sv(AtaIdentify::text(block + 46, 8)), "FW1.2");
    EXPECT_EQ(block[510], 0xA5);
    // The u8 sum wraps at 256, so the block passes when all of its 512 bytes add up to a multiple
    // of 256.
    u8 sum = 0;
    for (u8 b : block) sum = static_cast<u8>(sum + b);
    EXPECT_EQ(sum, 0);
    EXPECT_EQ(d->read(BlockDev::kIdentifyLba, 0, block), 0u);

    // An explicit geometry, and the same answer through the transfer buffer.
    id.cylinders = 1023;
    id.heads = 255;
    id.sectorsPerTrack = 63;
    d->setIdentity(id);
    Ref<PMem> buf = PMem::create(4096);
    ASSERT_TRUE(d->setBuffer(buf));
    ASSERT_EQ(d->readToBuffer(BlockDev::kIdentifyLba, 1, 512), 1u);
    // Deriving the cylinders from 255 heads and 63 sectors would give 1000000 / 16065 = 62, so
    // 1023 shows that a configured geometry is reported as given.
    EXPECT_EQ(word(buf->address() + 512, 1), 1023);
    EXPECT_EQ(word(buf->address() + 512, 3), 255);
    EXPECT_EQ(word(buf->address() + 512, 6), 63);
}

TEST(BackendBlockDev, SmallAndHugeIdeDisksKeepIdentifyInRange) {
    Ref<MemoryBlockDev> tiny = MemoryBlockDev::create(100);
    Ref<MemoryBlockDev> huge = MemoryBlockDev::create(u64(1) << 32);
    BlockDevIdentity id;
    id.ideDisk = true;
    tiny->setIdentity(id);
    huge->setIdentity(id);
    u8 block[512];
    ASSERT_EQ(tiny->read(BlockDev::kIdentifyLba, 1, block), 1u);
    EXPECT_EQ(word(block, 1), 1);  // never 0 cylinders
    ASSERT_EQ(huge->read(BlockDev::kIdentifyLba, 1, block), 1u);
    // 2^32 / 1008 is about 4.2 million cylinders, capped at 16383. The 28-bit sector count is
    // capped too, and the 64-bit count at byte 200 carries the true size.
    EXPECT_EQ(word(block, 1), 16383);
    EXPECT_EQ(word(block, 60) | u32(word(block, 61)) << 16, 0x0FFFFFFFu);
    EXPECT_EQ(le64(block + 200), u64(1) << 32);
    EXPECT_EQ(sv(AtaIdentify::text(block + 54, 40)), "");
}

TEST(CountingBlockDev, CountsRequestsSectorsAndBytesPerKind) {
    Ref<MemoryBlockDev> inner = MemoryBlockDev::create(32, 4096);
    BlockDevIdentity id;
    id.ideDisk = true;
    inner->setIdentity(id);
    Ref<FaultBlockDev> fault = FaultBlockDev::create(inner);
    fault->addUnreadable(20);
    Ref<CountingBlockDev> c = CountingBlockDev::create(fault);
    std::vector<u8> buf(16 * 4096);
    Ref<PMem> pm = PMem::create(16 * 4096);
    ASSERT_TRUE(c->setBuffer(pm));
    EXPECT_EQ(c->read(0, 4, buf.data()), 4u);
    EXPECT_EQ(c->read(30, 4, buf.data()), 2u);      // clipped
    EXPECT_EQ(c->read(18, 4, buf.data()), 2u);      // stops before sector 20
    EXPECT_EQ(c->read(20, 1, buf.data()), 0u);
    EXPECT_EQ(c->readToBuffer(0, 3, 0), 3u);
    EXPECT_EQ(c->write(1, 5, buf.data()), 5u);
    EXPECT_EQ(c->writeFromBuffer(31, 8, 0), 1u);
    EXPECT_EQ(c->read(BlockDev::kIdentifyLba, 1, buf.data()), 1u);
    // Four plain reads moved 4 + 2 + 2 + 0 = 8 sectors. The read that failed still counts as a
    // request, and clipped requests count only the sectors that moved.
    EXPECT_EQ(c->counts(BlockIo::Read), (IoCounts{4, 8, 8 * 4096}));
    EXPECT_EQ(c->counts(BlockIo::ReadToBuffer), (IoCounts{1, 3, 3 * 4096}));
    EXPECT_EQ(c->counts(BlockIo::Write), (IoCounts{1, 5, 5 * 4096}));
    EXPECT_EQ(c->counts(BlockIo::WriteFromBuffer), (IoCounts{1, 1, 4096}));
    // An identify answer is 512 bytes even though this device has 4096-byte sectors.
    EXPECT_EQ(c->counts(BlockIo::Identify), (IoCounts{1, 1, 512}));
    // Sums Read and ReadToBuffer: 4 + 1 requests and 8 + 3 sectors. The identify request is left
    // out of the total.
    EXPECT_EQ(c->reads(), (IoCounts{5, 11, 11 * 4096}));
    EXPECT_EQ(c->writes(), (IoCounts{2, 6, 6 * 4096}));
    c->reset();
    EXPECT_EQ(c->reads(), IoCounts{});
    EXPECT_FALSE(CountingBlockDev::create(nullptr));
}

}  // namespace
