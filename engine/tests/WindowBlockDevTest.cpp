/*
 * Two kinds of window over a block device are held to the same rules: sector numbers are shifted
 * by the window's start, requests are cut at its end, and a read-only window passes no write down.
 * A recording device placed underneath shows what reaches the inner device, while a known pattern
 * in each sector shows which data was moved. The remaining tests cover the transfer buffers that
 * windows are bound to, including regions of a shared buffer and allocation under a memory limit.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/BlockBuffer.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/tests/DeviceTestKit.h"

namespace {

// As a length this means up to the device's end, and as a start together with that length it
// selects the whole device. As a sector number it tests overflow.
constexpr u64 kAll = ~u64(0);

TEST(WindowBlockDevTest, WindowLengthIsBoundedByTheDevice) {
    // The device has 1000 sectors, so start 990 with length 50 leaves 10. A start at or past the
    // end gives an empty window, and kAll - 1 is an ordinary start far past the end, unlike kAll.
    struct Case {
        u64 start, length, expect;
    } cases[] = {
        {100, kAll, 900}, {kAll, kAll, 1000}, {0, 10, 10}, {990, 50, 10},
        {1000, kAll, 0}, {5000, kAll, 0}, {kAll - 1, kAll, 0}, {5000, 3, 0},
    };
    Ref<MemoryBlockDev> mem = MemoryBlockDev::create(1000);
    for (const Case& c : cases) {
        EXPECT_EQ(WindowBlockDev::create(mem, true, c.start, c.length)->sectorCount(), c.expect)
            << "start " << c.start << " length " << c.length;
        Ref<SubRangeDevice> sub = SubRangeDevice::create(mem, true, c.start, c.length);
        EXPECT_EQ(sub->sectorCount(), c.expect);
        // The whole sub-range may be moved in one transfer, so the limit equals its length.
        EXPECT_EQ(sub->maxTransfer(), u32(c.expect));
    }
}

// Both window forms answer the same: requests are cut at the window's end.
template <class Window>
void checkBounds(const char* what) {
    // Both window types run through the same lines, so the trace tells which one failed.
    SCOPED_TRACE(what);
    Ref<MemoryBlockDev> mem = patternedDevice(100);
    Ref<RecordingBlockDev> rec = makeRef<RecordingBlockDev>(mem);
    Ref<Window> w = Window::create(rec, true, 20, 10);
    std::vector<u8> buf(16 * 512), expect(512);
    // The window covers device sectors 20 to 29. A request for 5 sectors at 8 has 2 left, so the
    // device sees sector 28 with count 2. For kAll - 3 with count 8 the sum wraps round to 4,
    // which would look like an end inside the window if the bound were checked by adding.
    struct Case {
        u64 lba;
        u32 count, moved;
    } cases[] = {{0, 10, 10}, {8, 5, 2}, {10, 1, 0}, {11, 1, 0}, {kAll, 1, 0}, {kAll - 3, 8, 0}, {3, 0, 0}};
    for (const Case& c : cases) {
        rec->clear();
        EXPECT_EQ(w->read(c.lba, c.count, buf.data()), c.moved) << "read at " << c.lba;
        EXPECT_EQ(w->write(c.lba, c.count, buf.data()), c.moved) << "write at " << c.lba;
        // The read was issued before the write, so it is the first entry in the log.
        if (c.moved == 0) EXPECT_TRUE(rec->log().empty()) << "nothing reaches the device for " << c.lba;
        else EXPECT_EQ(rec->log().front(), (RecordingBlockDev::Io{'r', 20 + c.lba, c.moved}));
        // A read-ahead hint is cut the same way, and names sectors of the device below.
        rec->clear();
        w->readAhead(c.lba, c.count);
        const std::vector<RecordingBlockDev::Io> hinted = rec->log();
        if (c.moved == 0) EXPECT_TRUE(hinted.empty()) << "no hint reaches the device for " << c.lba;
        else EXPECT_EQ(hinted, (std::vector<RecordingBlockDev::Io>{{'h', 20 + c.lba, c.moved}}));
    }
    // A fresh device keeps this data check independent of the writes above. Reading must work
    // through a read-only window too, and its sector 0 is device sector 20.
    mem = patternedDevice(100);
    w = Window::create(mem, false, 20, 10);
    ASSERT_EQ(w->read(0, 1, buf.data()), 1u);
    fillSector(expect.data(), 20);
    EXPECT_EQ(0, Mem::compare(buf.data(), expect.data(), 512));
}

TEST(WindowBlockDevTest, RequestsAreCutAtTheWindowEnd) {
    checkBounds<WindowBlockDev>("WindowBlockDev");
    checkBounds<SubRangeDevice>("SubRangeDevice");
}

TEST(WindowBlockDevTest, ReadOnlyWindowNeverWrites) {
    Ref<MemoryBlockDev> mem = patternedDevice(50);
    Ref<RecordingBlockDev> rec = makeRef<RecordingBlockDev>(mem);
    Ref<PMem> b = PMem::create(4096);
    for (Ref<BlockDev> w : {Ref<BlockDev>(WindowBlockDev::create(rec, false, 5, 10)),
                            Ref<BlockDev>(SubRangeDevice::create(rec, false, 5, 10))}) {
        std::vector<u8> zeros(512, 0);
        // A buffer is bound first so that the refused writeFromBuffer cannot be put down to a
        // missing buffer.
        ASSERT_TRUE(w->setBuffer(b));
        EXPECT_EQ(w->write(0, 1, zeros.data()), 0u);
        EXPECT_EQ(w->writeFromBuffer(0, 1, 0), 0u);
    }
    EXPECT_TRUE(rec->log().empty());
    std::vector<u8> now(512), expect(512);
    // This reads the inner device directly, bypassing the recorder; sector 5 is sector 0 of both
    // windows.
    ASSERT_EQ(mem->read(5, 1, now.data()), 1u);
    fillSector(expect.data(), 5);
    EXPECT_EQ(0, Mem::compare(now.data(), expect.data(), 512));
}

// Two windows over one device, each bound to its own half of one transfer buffer: each
// one's buffer offsets address its own half, whatever the other was given later.
TEST(WindowBlockDevTest, TwoWindowsKeepTheirOwnBufferBindings) {
    Ref<MemoryBlockDev> mem = patternedDevice(100);
    Ref<PMem> shared = PMem::create(8 * 512);
    Ref<BlockBuffer> lower = makeBlockBuffer(shared, 0, 4 * 512);
    Ref<BlockBuffer> upper = makeBlockBuffer(shared, 4 * 512, 4 * 512);
    ASSERT_TRUE(lower && upper);
    Ref<WindowBlockDev> a = WindowBlockDev::create(mem, true, 10, 20);
    Ref<SubRangeDevice> b = SubRangeDevice::create(mem, true, 50, 20);
    ASSERT_TRUE(a->setBuffer(lower));
    ASSERT_TRUE(b->setBuffer(upper));
    // Offset 512 counts from the start of each window's own half, so a fills the shared buffer
    // from byte 512 and b from byte 2048 + 512 = 2560.
    EXPECT_EQ(a->readToBuffer(0, 2, 512), 2u);
    EXPECT_EQ(b->readToBuffer(0, 2, 512), 2u);
    std::vector<u8> expect(512);
    // These offsets count from the start of the shared buffer, and the sectors are those of the
    // device.
    const struct {
        u32 byteOffset;
        u64 lba;
    } expected[] = {{512, 10}, {1024, 11}, {4 * 512 + 512, 50}, {4 * 512 + 1024, 51}};
    for (const auto& e : expected) {
        fillSector(expect.data(), e.lba);
        EXPECT_EQ(0, Mem::compare(shared->address() + e.byteOffset, expect.data(), 512)) << "sector " << e.lba;
    }
    // Offset 512 plus 4 sectors ends at byte 2560, past the half's 2048 though still inside the
    // shared buffer. The request is refused whole, not cut short.
    EXPECT_EQ(a->readToBuffer(0, 4, 512), 0u) << "does not fit the window's own half";
    // Writing back from each half lands in each window.
    Mem::fill(lower->address(), 0xAA, 512);
    Mem::fill(upper->address(), 0xBB, 512);
    // Sector 3 of each window is device sector 13 for a and 53 for b.
    EXPECT_EQ(a->writeFromBuffer(3, 1, 0), 1u);
    EXPECT_EQ(b->writeFromBuffer(3, 1, 0), 1u);
    std::vector<u8> s(512);
    ASSERT_EQ(mem->read(13, 1, s.data()), 1u);
    EXPECT_EQ(s[0], 0xAA);
    ASSERT_EQ(mem->read(53, 1, s.data()), 1u);
    EXPECT_EQ(s[0], 0xBB);
}

TEST(BlockBufferTest, AllocationHalvesUntilThePlatformGivesIt) {
    // The limit is shared by the whole process, so it is saved here and put back after the cases.
    const u64 oldLimit = PMem::limit();
    // A request for 1048576 bytes under a limit of 300000 fails at 1048576 and 524288, then
    // succeeds at 262144, which is 1 << 18. With limit 0 no size fits and the result is null,
    // counted below as size 0.
    struct Case {
        u64 limit;
        u32 ask;
        u64 expect;
    } cases[] = {{1 << 20, 1 << 20, 1 << 20}, {300000, 1 << 20, 1 << 18}, {70000, 1 << 20, 1 << 16}, {0, 4096, 0}};
    for (const Case& c : cases) {
        PMem::setLimit(c.limit);
        Ref<PMem> p = allocatePMem(c.ask);
        EXPECT_EQ(p ? p->size() : 0, c.expect) << "limit " << c.limit;
    }
    PMem::setLimit(oldLimit);
    EXPECT_FALSE(allocatePMem(0));
}

TEST(BlockBufferTest, RegionOutsideItsParentIsRefused) {
    Ref<PMem> p = PMem::create(4096);
    // The region would end at byte 4200, past the parent's 4096.
    EXPECT_FALSE(makeBlockBuffer(p, 4000, 200));
    Ref<BlockBuffer> r = makeBlockBuffer(p, 1024, 2048);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), 2048u);
    EXPECT_EQ(r->address(), p->address() + 1024);
    // The physical address must move by the same offset as the mapped one, so that both name the
    // same bytes.
    EXPECT_EQ(r->physical(), p->physical() + 1024);
}

} // namespace
