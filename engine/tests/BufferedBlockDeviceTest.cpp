/*
 * Checks a block device that gathers small transfers in one memory window and sends large ones
 * straight on. Requests pass from the buffered device through a recorder and a fault injector to a
 * patterned memory device. The recorder's log shows which transfers left the window and in what
 * order, while reads made directly on the memory device show what has really been written back.
 * Written data may stay in the window until a flush, a move of the window or destruction, so the
 * tests look at the log or the memory device at chosen moments between requests.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/BufferedBlockDevice.h"
#include "engine/tests/DeviceTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"

namespace {

using Io = RecordingBlockDev::Io;
// Sector 0 of the buffered device is sector 40 of the memory device. Log entries and direct reads
// therefore use lba + kStart, and a forgotten shift would show up in both.
constexpr u64 kStart = 40;

class BufferedBlockDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        mem = patternedDevice(200);
        fault = FaultBlockDev::create(mem);
        rec = makeRef<RecordingBlockDev>(fault);
        // A window of 8 sectors.
        dev = BufferedBlockDevice::create(rec, true, kStart, makeBlockBuffer(PMem::create(8 * 512), 0, 8 * 512));
        ASSERT_TRUE(dev);
    }
    std::vector<u8> sector(u8 value) { return std::vector<u8>(512, value); }
    // Reads past the window, the recorder and the injected faults. The first byte stands for the
    // sector, because the tests fill whole sectors with one value.
    u8 onDisk(u64 lba) {
        std::vector<u8> s(512);
        EXPECT_EQ(mem->read(lba, 1, s.data()), 1u);
        return s[0];
    }
    Ref<MemoryBlockDev> mem;
    Ref<FaultBlockDev> fault;
    Ref<RecordingBlockDev> rec;
    Ref<BufferedBlockDevice> dev;
};

// Sectors 5, 6 and 7 adjoin and become one write of three at 45. The read at 100 needs the window
// elsewhere, so the dirty sectors go out first, and then a full window of 8 is read although one
// sector was asked for.
TEST_F(BufferedBlockDeviceTest, SmallWritesBecomeOneDeviceWriteBeforeAReadElsewhere) {
    for (u64 lba : {5, 6, 7}) ASSERT_EQ(dev->write(lba, 1, sector(u8(lba)).data()), 1u);
    EXPECT_TRUE(rec->log().empty()) << "nothing written yet";
    std::vector<u8> out(512), expect(512);
    ASSERT_EQ(dev->read(100, 1, out.data()), 1u);
    const auto log = rec->log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0], (Io{'w', 5 + kStart, 3}));
    EXPECT_EQ(log[1], (Io{'r', 100 + kStart, 8}));
    fillSector(expect.data(), 100 + kStart);
    EXPECT_EQ(0, Mem::compare(out.data(), expect.data(), 512));
    for (u64 lba : {5, 6, 7}) EXPECT_EQ(onDisk(lba + kStart), u8(lba));
}

// A write must touch or overlap the window's data and stay within 8 sectors of its start. 13 after
// 10 and 11 would leave a hole at 12, and 12 lies before the window that 13 began, so both flush.
// The window from 12 then takes sectors up to 19, and 20 starts another.
TEST_F(BufferedBlockDeviceTest, WriteStartsANewWindowWhenItCannotExtendTheOld) {
    struct Case {
        u64 lba;
        bool flushesBefore;
    } cases[] = {{10, false}, {11, false}, {13, true}, {12, true}, {13, false}, {14, false},
                 {15, false}, {16, false}, {17, false}, {18, false}, {19, false}, {20, true}};
    for (const Case& c : cases) {
        const size_t before = rec->log().size();
        ASSERT_EQ(dev->write(c.lba, 1, sector(u8(c.lba)).data()), 1u);
        EXPECT_EQ(rec->log().size() > before, c.flushesBefore) << "write of " << c.lba;
    }
    ASSERT_TRUE(dev->flush());
    for (const Case& c : cases) EXPECT_EQ(onDisk(c.lba + kStart), u8(c.lba)) << c.lba;
}

TEST_F(BufferedBlockDeviceTest, ReadsSeeCachedWritesAndBufferTransfersShareTheCache) {
    ASSERT_EQ(dev->write(3, 1, sector(0x33).data()), 1u);
    std::vector<u8> out(512);
    ASSERT_EQ(dev->read(3, 1, out.data()), 1u);
    EXPECT_EQ(out[0], 0x33);
    Ref<PMem> user = PMem::create(4096);
    ASSERT_TRUE(dev->setBuffer(user));
    // The last argument is an offset in bytes, so the sector lands at 1024 in the user buffer. It
    // comes from the window, where the write of sector 3 has not been flushed by the test yet.
    ASSERT_EQ(dev->readToBuffer(3, 1, 1024), 1u);
    EXPECT_EQ(user->address()[1024], 0x33);
    Mem::fill(user->address(), 0x44, 512);
    ASSERT_EQ(dev->writeFromBuffer(4, 1, 0), 1u);
    ASSERT_TRUE(dev->flush());
    EXPECT_EQ(onDisk(3 + kStart), 0x33);
    EXPECT_EQ(onDisk(4 + kStart), 0x44);
    // Nine sectors need 4608 bytes and the buffer has 4096; the request is refused whole, not
    // shortened.
    EXPECT_EQ(dev->readToBuffer(0, 9, 0), 0u) << "does not fit the user buffer";
}

// While write-back fails, the window must keep its dirty sectors, since they exist nowhere else.
// Requests that would move it return 0, though 150 and 120 lie well inside the device. Once the
// fault is lifted, a second flush writes the same data.
TEST_F(BufferedBlockDeviceTest, FailedWriteBackIsReportedAndKeepsTheData) {
    ASSERT_EQ(dev->write(2, 2, std::vector<u8>(1024, 0x5A).data()), 2u);
    fault->setWriteFailFrom(0);
    EXPECT_FALSE(dev->flush());
    std::vector<u8> out(512);
    EXPECT_EQ(dev->read(150, 1, out.data()), 0u) << "the window cannot move while its data is not written";
    EXPECT_EQ(dev->write(120, 1, out.data()), 0u);
    fault->setWriteFailFrom(FaultBlockDev::kNone);
    EXPECT_TRUE(dev->flush());
    EXPECT_EQ(onDisk(2 + kStart), 0x5A);
    EXPECT_EQ(onDisk(3 + kStart), 0x5A);
}

TEST_F(BufferedBlockDeviceTest, DestructionWritesBackAndLeavesTheInnerBindingAlone) {
    Ref<PMem> own = PMem::create(4096);
    ASSERT_TRUE(mem->setBuffer(own));
    ASSERT_EQ(dev->write(0, 1, sector(0x77).data()), 1u);
    std::vector<u8> out(512);
    ASSERT_EQ(dev->read(150, 1, out.data()), 1u);
    EXPECT_EQ(onDisk(kStart), 0x77);
    ASSERT_EQ(dev->write(1, 1, sector(0x78).data()), 1u);
    // This drops the fixture's reference and destroys the device, whose sector 1 is still just in
    // the window; no flush is called, so the destructor has to write it back.
    dev.reset();
    EXPECT_EQ(onDisk(kStart + 1), 0x78);
    EXPECT_EQ(mem->readToBuffer(kStart, 1, 0), 1u) << "the inner device keeps its own transfer buffer";
    EXPECT_EQ(own->address()[0], 0x77);
}

TEST_F(BufferedBlockDeviceTest, SizesAndRefusals) {
    EXPECT_EQ(dev->sectorCount(), 200 - kStart);
    EXPECT_EQ(dev->maxTransfer(), 200u);
    EXPECT_EQ(dev->sectorSize(), 512u);
    std::vector<u8> buf(2 * 512);
    // Adding kStart to the highest sector number would wrap to 39, a real sector of the memory
    // device, so the range has to be checked before the shift is trusted.
    EXPECT_EQ(dev->read(~u64(0), 2, buf.data()), 0u) << "a request wrapping around 2^64";
    EXPECT_EQ(dev->write(~u64(0), 2, buf.data()), 0u);
    Ref<BufferedBlockDevice> ro = BufferedBlockDevice::create(mem, false, ~u64(0), makeBlockBuffer(PMem::create(4096), 0, 4096));
    EXPECT_EQ(ro->sectorCount(), 200u) << "start all ones means 0";
    EXPECT_EQ(ro->write(0, 1, buf.data()), 0u);
    // The last sector is 159 here and 199 on the memory device, so one of the two sectors fits and
    // the count says so.
    EXPECT_EQ(dev->write(200 - kStart - 1, 2, buf.data()), 1u) << "cut at the device end";
}

} // namespace

TEST_F(BufferedBlockDeviceTest, TransfersOfAWindowOrMoreGoStraightToTheDevice) {
    // A dirty window over 20..22, then whole-window transfers over, beside and across it.
    ASSERT_EQ(dev->write(20, 3, std::vector<u8>(3 * 512, 0x11).data()), 3u);
    ASSERT_EQ(dev->write(60, 8, std::vector<u8>(8 * 512, 0x22).data()), 8u);
    EXPECT_EQ(rec->log(), (std::vector<Io>{{'w', 60 + kStart, 8}})) << "a write elsewhere leaves the window dirty";
    ASSERT_EQ(dev->write(18, 10, std::vector<u8>(10 * 512, 0x33).data()), 10u);
    // The order matters: written after the large write, the window's older 0x11 would replace 0x33
    // in sectors 20 to 22.
    EXPECT_EQ(rec->log(), (std::vector<Io>{{'w', 60 + kStart, 8}, {'w', 20 + kStart, 3}, {'w', 18 + kStart, 10}}))
        << "the overlapped window is written first, the large write after it";
    std::vector<u8> out(512);
    ASSERT_EQ(dev->read(21, 1, out.data()), 1u);
    EXPECT_EQ(out[0], 0x33) << "the window does not answer the older data";
    ASSERT_EQ(dev->write(100, 2, std::vector<u8>(2 * 512, 0x44).data()), 2u);
    std::vector<u8> big(12 * 512);
    // The read covers 96 to 107, so dirty sector 100 is at index 4 of the result. The read is the
    // last log entry and no flush follows, yet the disk checks below find 0x44: the window was
    // written back before the read.
    ASSERT_EQ(dev->read(96, 12, big.data()), 12u);
    EXPECT_EQ(big[4 * 512], 0x44) << "a large read sees the dirty window's data";
    EXPECT_EQ(rec->log().back(), (Io{'r', 96 + kStart, 12}));
    for (u64 lba = 18; lba < 28; ++lba) EXPECT_EQ(onDisk(lba + kStart), 0x33) << lba;
    for (u64 lba = 100; lba < 102; ++lba) EXPECT_EQ(onDisk(lba + kStart), 0x44) << lba;
}

// 128 sectors of 512 bytes are 64 KiB. Both 128 and 300 would fit the window of 512 sectors but
// still bypass it, while 127 stays cached and leaves the log empty until something forces it out.
TEST(BufferedBlockDeviceLarge, TransfersOf64KiBBypassALargerWindow) {
    struct Case {
        u32 sectors;
        bool straight;
    } cases[] = {{127, false}, {128, true}, {300, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sectors);
        Ref<MemoryBlockDev> mem = patternedDevice(1000);
        Ref<RecordingBlockDev> rec = makeRef<RecordingBlockDev>(mem);
        // A window of 512 sectors.
        Ref<BufferedBlockDevice> dev =
            BufferedBlockDevice::create(rec, true, 0, makeBlockBuffer(PMem::create(512 * 512), 0, 512 * 512));
        ASSERT_TRUE(dev);
        const std::vector<u8> data(c.sectors * 512, 0x5C);
        ASSERT_EQ(dev->write(10, c.sectors, data.data()), c.sectors);
        EXPECT_EQ(rec->log().size(), c.straight ? 1u : 0u);
        std::vector<u8> back(c.sectors * 512);
        ASSERT_EQ(dev->read(10, c.sectors, back.data()), c.sectors);
        EXPECT_TRUE(back == data);
        ASSERT_TRUE(dev->flush());
        std::vector<u8> disk(c.sectors * 512);
        ASSERT_EQ(mem->read(10, c.sectors, disk.data()), c.sectors);
        EXPECT_TRUE(disk == data);
    }
}

// The dirty range spans from the first to the last written sector, 33 to 35, and goes out as one
// write of three. That is sound because the read had already filled 34 with the device's data; a
// window without that data must not bridge such a hole.
TEST_F(BufferedBlockDeviceTest, AWindowFilledByAReadWritesBackOnlyWhatWasWritten) {
    std::vector<u8> out(512);
    ASSERT_EQ(dev->read(30, 1, out.data()), 1u);  // fills 30..37
    ASSERT_EQ(dev->write(33, 1, sector(0x61).data()), 1u);
    ASSERT_EQ(dev->write(35, 1, sector(0x62).data()), 1u);
    // Drops the entry of the read that filled the window, so the log holds just the write-back and
    // the read that causes it.
    rec->clear();
    ASSERT_EQ(dev->read(100, 1, out.data()), 1u);
    EXPECT_EQ(rec->log(), (std::vector<Io>{{'w', 33 + kStart, 3}, {'r', 100 + kStart, 8}}));
    EXPECT_EQ(onDisk(33 + kStart), 0x61);
    EXPECT_EQ(onDisk(35 + kStart), 0x62);
    std::vector<u8> s34(512), expect(512);
    ASSERT_EQ(mem->read(34 + kStart, 1, s34.data()), 1u);
    fillSector(expect.data(), 34 + kStart);
    EXPECT_TRUE(s34 == expect) << "the sector between them is written back unchanged";
}
