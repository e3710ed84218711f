// The FAT32 formatter: its layout, what the real tools make of the result, refusals,
// labels, and a 2 TiB volume.
#include <gtest/gtest.h>

#include <algorithm>

#include "FatTestKit.h"
#include "filesystems/fat/FatFormatter.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/core/Mem.h"

using namespace fattest;

namespace {

// A fresh sparse image reads as zeros everywhere: writing zeros to it changes nothing,
// so this device drops such writes and keeps a huge image sparse.
class ZeroSkippingDev : public ForwardingBlockDev {
public:
    explicit ZeroSkippingDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    // Keeps its own reference because writeFromBuffer() is handed just an offset, and the bytes
    // must be looked at before deciding whether to pass them on. The buffer has to be set before
    // the first write.
    bool setBuffer(Ref<PMem> b) override {
        buffer_ = b;
        return ForwardingBlockDev::setBuffer(b);
    }
    // A dropped write still reports the clipped sector count, so the caller can't tell it from a
    // real one. That holds only on an image that has not been written there before: a zero write
    // meant to erase older data would be lost.
    u32 writeFromBuffer(u64 lba, u32 count, u32 offset) override {
        static const Bytes zeros(0x10000, 0);
        const size_t n = size_t(count) * sectorSize();
        // The size test has to come first, since the comparison would otherwise run past the 64
        // KiB of zeros. With 512-byte sectors that is 128 sectors; a longer request is forwarded
        // whatever it contains.
        if (n <= zeros.size() && Mem::compare(buffer_->address() + offset, zeros.data(), n) == 0)
            return BlockDev::clip(lba, count, sectorCount());
        return ForwardingBlockDev::writeFromBuffer(lba, count, offset);
    }

private:
    Ref<PMem> buffer_;
};

testkit::CommandResult minfo(const std::string& img) {
    return testkit::runTool({"minfo", "-i", img, "::"}, {"", {"MTOOLS_SKIP_CHECK=1"}, 60000});
}

// Returns the whole output line around the label, so the numbers printed before or after it are
// compared too. A label that does not occur gives an empty string.
std::string fsckField(const std::string& out, const std::string& label) {
    const size_t at = out.find(label);
    if (at == std::string::npos) return {};
    // On the first line rfind() finds no newline and returns npos; adding 1 wraps that to 0, the
    // start of the text.
    const size_t lineStart = out.rfind('\n', at) + 1;
    return out.substr(lineStart, out.find('\n', at) - lineStart);
}

// Checks the computed layout against independently written arithmetic. For 1000000 sectors at 8
// per cluster the divisor is 1025, each FAT takes 976 sectors, data starts at 32 + 2 * 976 = 1984,
// and 124751 clusters are free.
TEST(FatFormatLayout, ClusterSizeTableAndFatSize) {
    struct Case {
        u64 sectors;
        u32 spc;
    };
    // A cluster size of 0 means the volume is refused. The pairs 66599/66600 and 532479/532480
    // hold two limits from both sides; the last case has more sectors than a 32-bit total can
    // hold.
    const Case cases[] = {{60000, 0},        {66599, 0},        {66600, 1},          {532479, 1},
                          {532480, 8},       {1000000, 8},      {16777216, 16},      {33554432, 32},
                          {67108864, 64},    {0x1FFFFFFFFull, 64}};
    for (const Case& c : cases) {
        const Fat32Layout l = Fat32Layout::compute(c.sectors, 512, 0xFFFFFFFF, true);
        EXPECT_EQ(l.sectorsPerCluster, c.spc) << c.sectors;
        if (!c.spc) continue;
        const u64 s = l.totalSectors;
        EXPECT_EQ(s, std::min<u64>(c.sectors, 0xFFFFFFFF));
        // A FAT sector has 128 four-byte entries, so with two copies it accounts for 128 * spc + 2
        // sectors. This divisor is one less than that, which makes the FAT come out slightly large
        // rather than too small.
        const u64 d = (256 * u64(c.spc) + 2) / 2;
        EXPECT_EQ(l.fatSize, (s - 32 + d - 1) / d) << c.sectors;
        EXPECT_EQ(l.firstDataSector(), 32 + 2 * l.fatSize);
        // One cluster is taken off because the root directory occupies it from the start.
        EXPECT_EQ(l.freeClusters(), (s - 2 * l.fatSize - 32) / c.spc - 1);
        // The FAT holds an entry for every cluster.
        EXPECT_GE(u64(l.fatSize) * 128, u64(l.clusterCount) + 2);
    }
    // Without the FAT32 request a volume the FAT16 table covers is refused.
    EXPECT_EQ(Fat32Layout::compute(2000000, 512, 0xFFFFFFFF, false).sectorsPerCluster, 0u);
    EXPECT_EQ(Fat32Layout::compute(5000000, 512, 0xFFFFFFFF, false).sectorsPerCluster, 8u);
    // The size limit applies.
    EXPECT_EQ(Fat32Layout::compute(5000000, 512, 600000, true).totalSectors, 600000u);
}

class FatFormat : public ::testing::Test {
protected:
    testkit::TempDir tmp;
};

// 60000 sectors lie below the smallest accepted size, 66600. The counting device proves that the
// refusal comes before any write request, so a failed format leaves the medium as it was.
TEST_F(FatFormat, SmallVolumeIsRefusedUntouched) {
    const std::string img = tmp.file("small.img");
    ASSERT_TRUE(testkit::makeSparseFile(img, 60000ull * 512));
    Ref<CountingBlockDev> dev = CountingBlockDev::create(fileDevice(img));
    EXPECT_FALSE(FatVolume::format(dev, String::create("X"), true, 0xFFFFFFFF));
    EXPECT_EQ(dev->writes().requests, 0u);
}

TEST_F(FatFormat, ToolsAgreeAndTheLayoutMatchesMkfs) {
    const u64 sectors = 614400;  // 300 MiB: 8 sectors per cluster
    const std::string img = tmp.file("ours.img");
    ASSERT_TRUE(testkit::makeSparseFile(img, sectors * 512));
    {
        // Old contents everywhere: the formatter must clear what it relies on.
        Ref<BlockDev> dev = fileDevice(img);
        // The junk covers 4096 sectors. For this size the FATs take 600 sectors each and the root
        // cluster sits at 1232 to 1239, so the reserved area, both FATs and the root directory all
        // start out dirty.
        const Bytes junk = pattern(4096 * 512, 3);
        ASSERT_EQ(dev->write(0, 4096, junk.data()), 4096u);
        ASSERT_TRUE(FatVolume::format(dev, String::create("VANTORA"), true, 0xFFFFFFFF));
    }
    const std::string boot = readHostRange(img, 0, 512);
    // A short jump counts from the byte after its two bytes: 2 + 0x58 = 90.
    EXPECT_EQ(u8(boot[0]), 0xEB);
    EXPECT_EQ(u8(boot[1]), 0x58);  // past the 90-byte parameter block
    EXPECT_EQ(u8(boot[2]), 0x90);
    // The explicit length keeps the trailing zero byte in the expected string; without it the
    // comparison would be against seven characters.
    EXPECT_EQ(boot.substr(3, 8), std::string("Vantora\0", 8));
    EXPECT_EQ(boot, readHostRange(img, 6 * 512, 512));

    testkit::CommandResult ours = fsck(img, true);
    ASSERT_TRUE(ours.ok()) << ours.describe() << ours.out;
    testkit::CommandResult info = minfo(img);
    ASSERT_TRUE(info.ok()) << info.describe();
    for (const char* want : {"cluster size: 8 sectors", "reserved (boot) sectors: 32", "fats: 2",
                             "big size: 614400 sectors", "disk label=\"VANTORA    \"", "rootCluster=2",
                             "infoSector location=1", "backup boot sector=6"})
        EXPECT_NE(info.out.find(want), std::string::npos) << want << "\n" << info.out;

    const std::string ref = tmp.file("mkfs.img");
    // The reserved sector count and the number of FATs are forced to the formatter's own values,
    // otherwise the lines compared below could differ for reasons unrelated to its arithmetic.
    ASSERT_TRUE(makeImage(ref, sectors * 512, 32, 8, {"-R", "32", "-f", "2"}));
    testkit::CommandResult theirs = fsck(ref, true);
    ASSERT_TRUE(theirs.ok()) << theirs.describe();
    // mkfs.fat trims the total to whole tracks; the layout in front of the data is the same.
    for (const char* field : {"bytes per cluster", "reserved sectors", "First FAT starts", "2 FATs",
                              "bytes per FAT", "Root directory start", "Data area starts"})
        EXPECT_EQ(fsckField(ours.out, field), fsckField(theirs.out, field)) << field;

    // The new volume takes files.
    {
        // The enclosing block destroys the volume before fsck.fat and mtools open the image from
        // outside.
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        EXPECT_EQ(sv(vol->getLabel()), "VANTORA");
        EXPECT_EQ(vol->freeSectors(), u64(vol->geometry().clusterCount - 1) * 8);
        // The folder does not exist on the fresh volume, so this call has to create it before the
        // file can be written into it.
        ASSERT_TRUE(vol->openDirectory(String::create("Vantora Images"), 11));
        ASSERT_TRUE(writeFile(*vol, "Vantora Images/image.img", pattern(500000, 4), 65536));
    }
    testkit::CommandResult again = fsck(img);
    EXPECT_TRUE(again.ok()) << again.describe() << again.out;
    Bytes got;
    ASSERT_TRUE(mcopyOut(img, "/Vantora Images/image.img", &got));
    EXPECT_TRUE(got == pattern(500000, 4));
}

TEST_F(FatFormat, Labels) {
    struct Case {
        std::string label;
        std::string bootField;   // 11 bytes
        std::string entryName;   // 11 bytes, empty: no label entry
    };
    // Labels are padded with spaces to 11 bytes and longer ones are cut there. An empty label puts
    // the NO NAME placeholder in the boot sector but leaves the root directory without an entry.
    const Case cases[] = {
        {"", "NO NAME    ", ""},
        {"DATA", "DATA       ", "DATA       "},
        {"A LONGER LABEL", "A LONGER LA", "A LONGER LA"},
    };
    for (const Case& c : cases) {
        const std::string img = tmp.file("label.img");
        ASSERT_TRUE(testkit::makeSparseFile(img, 70000ull * 512));
        ASSERT_TRUE(FatVolume::format(fileDevice(img), String::create(c.label), true, 0xFFFFFFFF));
        // Offset 71 is the 11-byte volume label field of a FAT32 boot sector. 70000 sectors are
        // just enough for a volume to be accepted.
        EXPECT_EQ(readHostRange(img, 71, 11), c.bootField) << c.label;
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        // On a fresh volume the root directory starts at cluster 2, and a label entry is expected
        // in its very first 32-byte slot.
        const u64 root = vol->clusterToSector(2) * 512;
        const std::string entry = readHostRange(img, root, 32);
        if (c.entryName.empty()) {
            EXPECT_EQ(entry, std::string(32, '\0')) << c.label;
        } else {
            EXPECT_EQ(entry.substr(0, 11), c.entryName) << c.label;
            EXPECT_EQ(u8(entry[11]), FatAttr::kVolumeLabel);
        }
        vol = nullptr;
        testkit::CommandResult r = fsck(img);
        EXPECT_TRUE(r.ok()) << c.label << " " << r.describe() << r.out;
    }
}

// 2 TiB is 2^32 sectors, one more than the 32-bit total can express. Each FAT then takes 524225
// sectors, about 256 MiB, which is why the format runs through ZeroSkippingDev.
TEST_F(FatFormat, TwoTebibyteSparseImage) {
    const std::string img = tmp.file("huge.img");
    const u64 bytes = 2ull << 40;
    ASSERT_TRUE(testkit::makeSparseFile(img, bytes));
    {
        Ref<BlockDev> dev(new ZeroSkippingDev(fileDevice(img)));
        ASSERT_TRUE(FatVolume::format(dev, String::create("HUGE"), true, 0xFFFFFFFF));
    }
    Fat32Layout want = Fat32Layout::compute(bytes / 512, 512, 0xFFFFFFFF, true);
    const std::string boot = readHostRange(img, 0, 90);
    // In the boot sector, offset 32 holds the 32-bit sector total, 13 the sectors per cluster and
    // 36 the size of one FAT.
    EXPECT_EQ(le32(boot.data() + 32), 0xFFFFFFFFu);  // 2^32 sectors cut to what fits
    EXPECT_EQ(u8(boot[13]), 64);
    EXPECT_EQ(le32(boot.data() + 36), want.fatSize);
    // minfo cannot take a FAT32 total this large (not even mkfs.fat's own); fsck.fat can.
    testkit::CommandResult check = fsck(img, true);
    ASSERT_TRUE(check.ok()) << check.describe() << check.out;
    EXPECT_NE(check.out.find("4294967295 sectors total"), std::string::npos) << check.out;
    EXPECT_NE(check.out.find("32768 bytes per cluster"), std::string::npos) << check.out;
    // From here the image is opened without the zero-skipping layer, so the mounted volume and the
    // file written to it use the plain image.
    Ref<FatVolume> vol = openImage(img);
    ASSERT_TRUE(vol);
    EXPECT_EQ(vol->getType(), kFsFat32);
    EXPECT_EQ(vol->freeSectors(), u64(want.freeClusters()) * 64);
    EXPECT_EQ(sv(vol->getLabel()), "HUGE");
    ASSERT_TRUE(writeFile(*vol, "first file", pattern(100000, 1)));
    Bytes got;
    ASSERT_TRUE(readFile(*vol, "first file", &got));
    EXPECT_TRUE(got == pattern(100000, 1));
}

}  // namespace
