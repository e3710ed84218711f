// The partition manager's layouts, checked by reading the written tables with sfdisk.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/partman/PartMan.h"
#include "runtime/partman/PartitionTableLayout.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

// One partition as sfdisk reports it. The defaulted comparison lets whole tables be checked with
// one EXPECT_EQ, and the stream operator below makes a mismatch readable in the failure message.
struct Entry {
    u64 start, size;
    std::string type;
    bool bootable;
    bool operator==(const Entry&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Entry& e) {
    return o << "{" << e.start << ", " << e.size << ", " << e.type << (e.bootable ? ", boot" : "") << "}";
}

// The entries of sfdisk's dump of an image ("... : start= N, size= N, type=T[, bootable]").
std::vector<Entry> sfdiskEntries(const std::string& image) {
    testkit::CommandResult r = testkit::sfdiskDump(image);
    EXPECT_TRUE(r.ok()) << r.describe();
    std::vector<Entry> out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t at = line.find("start=");
        // Lines without "start=", such as the dump's header, are skipped, and so are lines where
        // fewer than three fields parse. The width 7 in the type pattern leaves room for the
        // terminator in the 8-byte array.
        unsigned long long start = 0, size = 0;
        char type[8] = {};
        if (at == std::string::npos ||
            std::sscanf(line.c_str() + at, "start= %llu, size= %llu, type=%7[0-9a-f]", &start, &size, type) != 3)
            continue;
        // The boot flag is optional at the end of the line, so it is searched for separately
        // instead of being part of the pattern.
        out.push_back(Entry{start, size, type, line.find("bootable") != std::string::npos});
    }
    return out;
}

// Each test gets a fixture of its own and so a new 200 MiB image. dev_ is declared after dir_ and
// therefore lets go of the image before the directory object is destroyed.
class PartManTest : public testing::Test {
protected:
    void SetUp() override {
        image_ = dir_.file("disk.img");
        ASSERT_TRUE(testkit::makeSparseFile(image_, 200ull << 20));
        dev_ = FileBlockDev::open(image_);
        ASSERT_TRUE(dev_);
    }
    testkit::TempDir dir_;
    std::string image_;
    Ref<FileBlockDev> dev_;
};

// Covers rounding and linking together. The first primary ends at 12048, so the second starts at
// 12288 and ends at 32288. The first logical record then lands at 32768, the next ones at 65536
// and 73728. sfdisk lists the MBR slots before the logical partitions, which is the order of the
// expected list.
TEST_F(PartManTest, PrimariesAndALinkedChainOfLogicalPartitionsAsSfdiskReadsThem) {
    Ref<PartMan> m = PartMan::create(dev_, 2048, 63, 255);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->alignment(), 2048u);
    ASSERT_TRUE(m->createPartition(10000, 0x0C, true, true));
    ASSERT_TRUE(m->createPartition(20000, 0x07, true, false));
    ASSERT_TRUE(m->createPartition(30000, 0x83, false, false));
    ASSERT_TRUE(m->createPartition(5000, 0x0B, false, false));
    ASSERT_TRUE(m->createPartition(7000, 0x83, false, false));
    ASSERT_EQ(m->partitionCount(), 5u);
    PartManEntry e;
    // Index 3 is the second logical partition: its record is at 65536 and its data 2048 sectors
    // later. The extended partition is not counted in the list, so index 5 is already past the
    // end.
    ASSERT_TRUE(m->partition(3, &e));
    EXPECT_EQ(e.start, 67584u);
    EXPECT_FALSE(m->partition(5, &e));
    ASSERT_TRUE(m->write());
    const std::vector<Entry> want = {
        {2048, 10000, "c", true},  {12288, 20000, "7", false}, {32768, 75776 + 7000 - 32768, "5", false},
        {34816, 30000, "83", false}, {67584, 5000, "b", false}, {75776, 7000, "83", false},
    };
    // The extended partition reaches from the first extended boot record to the end of
    // the last logical partition; each logical one starts 2048 sectors behind its record.
    EXPECT_EQ(sfdiskEntries(image_), want);
}

TEST_F(PartManTest, KeepsBootCodeAndDiskSignatureOfSectorZero) {
    std::vector<u8> sector(512);
    // The pattern puts 0xF5 and 0xFC at bytes 510 and 511, so the signature checks below pass only
    // if write() really set them.
    for (u32 i = 0; i < 512; ++i) sector[i] = u8(i * 7 + 3);
    ASSERT_EQ(dev_->write(0, 1, sector.data()), 1u);
    // 63 is no multiple of 2048, which selects track alignment. The primary ends at 1063, the next
    // multiple of 63 is 1071 for the boot record, and the data starts at 1134. The extended size
    // is 2134 - 1071 = 1063.
    Ref<PartMan> m = PartMan::create(dev_, 63, 63, 255);
    EXPECT_EQ(m->alignment(), 63u);
    ASSERT_TRUE(m->createPartition(1000, 0x06, true, false));
    ASSERT_TRUE(m->createPartition(1000, 0x83, false, false));
    ASSERT_TRUE(m->write());
    std::vector<u8> after(512);
    ASSERT_EQ(dev_->read(0, 1, after.data()), 1u);
    EXPECT_TRUE(std::equal(sector.begin(), sector.begin() + PartitionTableSector::kBootCodeBytes, after.begin()));
    EXPECT_EQ(after[510], 0x55);
    EXPECT_EQ(after[511], 0xAA);
    const std::vector<Entry> got = sfdiskEntries(image_);
    // Track alignment: the logical partition starts one track behind its boot record.
    const std::vector<Entry> want = {{63, 1000, "6", false}, {1071, 1063, "5", false}, {1134, 1000, "83", false}};
    EXPECT_EQ(got, want);
}

TEST_F(PartManTest, ChsFieldsAreClampedPastTheLastCylinder) {
    Ref<MemoryBlockDev> big = MemoryBlockDev::create(40000000);  // about 19 GiB, beyond 1024 cylinders
    Ref<PartMan> m = PartMan::create(big, 2048, 63, 255);
    ASSERT_TRUE(m->createPartition(1000000, 0x83, true, false));
    // The boot record lands at 1003520 and the data ends at sector 31005567, in cylinder 1930.
    // That is beyond 1023, so the extended entry needs both the clamped end and the LBA type.
    ASSERT_TRUE(m->createPartition(30000000, 0x83, false, false));
    ASSERT_TRUE(m->write());
    PartitionTableSector r;
    ASSERT_EQ(big->read(0, 1, &r), 1u);
    const u8 first[3] = {32, 33, 0};  // sector 2048: head 32, sector 33, cylinder 0
    EXPECT_TRUE(std::equal(first, first + 3, r.entries[0].startChs));
    const u8 clamped[3] = {254, 0xFF, 0xFF};  // cylinder 1023, head 254, sector 63
    EXPECT_TRUE(std::equal(clamped, clamped + 3, r.entries[1].endChs));
    EXPECT_EQ(r.entries[1].type, 0x0F) << "an extended partition past the CHS range is typed for LBA";
    EXPECT_EQ(r.entries[0].sectorCount, 1000000u);
}

TEST_F(PartManTest, RefusesWhatDoesNotFitAndChangesNothing) {
    Ref<PartMan> m = PartMan::create(dev_, 2048, 63, 255);
    const u64 room = m->largestSize(true);
    EXPECT_EQ(room, dev_->sectorCount() - 2048);
    EXPECT_EQ(m->largestSize(false), room - 2048) << "a logical partition leaves room for its boot record";
    struct Bad {
        u64 size;
        u32 type;
    };
    // 0x185 checks that the type is not cut to its low byte, which would be an extended type.
    // Every refusal must also leave the count at 0.
    for (const Bad& b : {Bad{room + 1, 0x83}, Bad{0, 0x83}, Bad{100, 0}, Bad{100, 0x05}, Bad{100, 0x0F}, Bad{100, 0x185}})
        EXPECT_FALSE(m->createPartition(b.size, b.type, true, false)) << b.size << " " << b.type;
    EXPECT_EQ(m->partitionCount(), 0u);
    // 4096 is a multiple of the alignment, so the partitions lie without gaps. Three primaries and
    // the extended partition fill the four slots; further logical partitions need no slot, which
    // is why room remains for them.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(m->createPartition(4096, 0x83, true, false));
    ASSERT_TRUE(m->createPartition(4096, 0x83, false, false)) << "the extended partition takes the last slot";
    EXPECT_FALSE(m->createPartition(4096, 0x83, true, false)) << "no slot left for a primary";
    EXPECT_EQ(m->largestSize(true), 0u);
    EXPECT_GT(m->largestSize(false), 0u);

    Ref<PartMan> closed = PartMan::create(dev_, 2048, 63, 255);
    ASSERT_TRUE(closed->createPartition(4096, 0x83, false, false));
    ASSERT_TRUE(closed->createPartition(4096, 0x83, true, false));
    EXPECT_FALSE(closed->createPartition(4096, 0x83, false, false)) << "a primary behind logicals closes the extended one";
    EXPECT_EQ(closed->largestSize(false), 0u);
    // Three slots are in use here, so the final 0 comes from the lack of space and not of slots:
    // next_ has reached the end of the device.
    const u64 last = closed->largestSize(true);
    ASSERT_TRUE(closed->createPartition(last, 0x07, true, false)) << "exactly the room left fits";
    EXPECT_EQ(closed->largestSize(true), 0u);
}

TEST_F(PartManTest, RefusedDevicesAndUnreadableSectorZero) {
    EXPECT_FALSE(PartMan::create(nullptr, 2048, 63, 255));
    EXPECT_FALSE(PartMan::create(dev_, 2048, 0, 255));
    EXPECT_FALSE(PartMan::create(dev_, 2048, 63, 0));
    // The sector field of a CHS triple has six bits, so 63 is its largest value.
    EXPECT_FALSE(PartMan::create(dev_, 2048, 64, 255));
    Ref<FaultBlockDev> bad = FaultBlockDev::create(MemoryBlockDev::create(100000));
    bad->addUnreadable(0);
    // With a primary only there are no extended boot records to write, so the failing read of
    // sector 0 stops write() before anything reaches the device.
    Ref<PartMan> m = PartMan::create(bad, 2048, 63, 255);
    ASSERT_TRUE(m->createPartition(1000, 0x83, true, false));
    EXPECT_FALSE(m->write()) << "sector 0 is never written without its boot code";
    // The 0xEE fill shows that the zero found afterwards was really read from the device and is
    // not left over from the buffer.
    std::vector<u8> s(512, 0xEE);
    bad->clearUnreadable();
    ASSERT_EQ(bad->read(0, 1, s.data()), 1u);
    EXPECT_EQ(s[510], 0) << "nothing written";
}

}  // namespace
