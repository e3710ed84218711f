// The recommended partition settings, the marker-sector clearing and the wipe of a
// target's disk structures, checked with blkid and wipefs.
#include <gtest/gtest.h>

#include "engine/base/WindowBlockDev.h"
#include "engine/mbr/MbrHelper.h"
#include "engine/mbr/tests/MbrTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"

using namespace mbrtest;

namespace {

struct Recommended {
    unsigned long long start, size;
    u32 type;
    Fs fs;
};
// The type is the one expected from the call, not the one in the partition table. The two FAT16
// sizes lie on either side of the 16-bit limit: 0xFFFF sectors give type 0x04 and 0x10000 give
// 0x06. The last entry has no volume and expects 0xBA.
const Recommended kVolumes[] = {
    {2048, 4096, 0x01, Fs::kFat12},    {6144, 0xFFFF, 0x04, Fs::kFat16},  {71680, 0x10000, 0x06, Fs::kFat16},
    {139264, 71680, 0x0B, Fs::kFat32}, {212992, 16384, 0x07, Fs::kNtfs},  {231424, 16384, 0x83, Fs::kExt2},
    {249856, 8192, 0xBA, Fs::kNone},
};

// The volume's own sector count, as its boot sector or superblock gives it; the
// window's size where there is no volume.
unsigned long long volumeSectors(const std::string& image, const Recommended& v) {
    const auto boot = sector(image, v.start);
    switch (v.fs) {
    case Fs::kNtfs: return le32At(boot, 0x28) + 1;  // and the backup boot sector behind
    case Fs::kExt2: {
        const auto sb = readBytes(image, bytes(v.start) + 1024, 1024);
        // The superblock has the block count at 4 and the block size at 24 as a power of two over
        // 1024 bytes. A block is thus 2 << n sectors: 8192 blocks with n = 0 make 16384 sectors,
        // as do 2048 blocks with n = 2.
        return (unsigned long long)le32At(sb, 4) << (1 + le32At(sb, 24));
    }
    case Fs::kNone: return v.size;
    // FAT keeps a count below 65536 in the 16-bit field at 19. A larger one, such as 0x10000,
    // leaves zero there and stands in the 32-bit field at 32.
    default: return le16At(boot, 19) ? le16At(boot, 19) : le32At(boot, 32);
    }
}

TEST(RecommendedSettings, TypeAndSizeOfEachVolume) {
    testkit::TempDir dir;
    const std::string image = dir.file("disk.img");
    std::string script = "label: dos\n";
    std::vector<Volume> volumes;
    for (size_t i = 0; i < std::size(kVolumes); ++i) {
        const Recommended& v = kVolumes[i];
        // A table has four primary entries, so the fourth is an extended partition and the
        // remaining four volumes are logical. It starts 2048 sectors before the first of them and
        // reaches the end of the image: 137216 + 122880 = 260096.
        if (i == 3) script += "start=137216, size=122880, type=5\n";
        // Every partition is entered as type 83, so a right answer for the other types can come
        // only from the volume's content.
        script += "start=" + std::to_string(v.start) + ", size=" + std::to_string(v.size) + ", type=83\n";
        volumes.push_back({v.start, v.size, v.fs});
    }
    ASSERT_TRUE(buildDisk(image, 260096, script, volumes));
    Ref<BlockDev> dev = openImage(image);
    for (const Recommended& v : kVolumes) {
        SCOPED_TRACE(v.start);
        u32 type = 0;
        u64 size = 0;
        MbrHelper::getRecommendedSettings(nullptr, partitionOf(dev, v.start), &type, &size);
        EXPECT_EQ(type, v.type);
        EXPECT_EQ(size, volumeSectors(image, v));
        // Either output may be left out.
        u32 typeOnly = 0;
        MbrHelper::getRecommendedSettings(nullptr, partitionOf(dev, v.start), &typeOnly, nullptr);
        EXPECT_EQ(typeOnly, v.type);
    }
    // A medium that is the partition's window itself.
    u32 type = 0;
    u64 size = 0;
    // The window begins at the NTFS partition, so the medium starts at 0 of that device. A start
    // of 0 is still a partition medium, unlike kWholeDevice.
    MbrHelper::getRecommendedSettings(nullptr, Medium::create(WindowBlockDev::create(dev, false, 212992, 16384), 0), &type, &size);
    EXPECT_EQ(type, 0x07u);
    // A whole disk holds no volume of its own.
    MbrHelper::getRecommendedSettings(nullptr, wholeDisk(dev), &type, &size);
    EXPECT_EQ(type, 0xBAu);
    EXPECT_EQ(size, 260096u);
    // Both variables still hold the whole disk's values, so the zeros show that the call writes
    // its outputs even for a null medium.
    MbrHelper::getRecommendedSettings(nullptr, nullptr, &type, &size);
    EXPECT_EQ(type, 0u);
    EXPECT_EQ(size, 0u);
}

class MarkerSector : public ::testing::Test {
protected:
    void build(const std::string& script, const std::vector<Volume>& volumes = {}) {
        image_ = dir_.file("disk.img");
        ASSERT_TRUE(buildDisk(image_, 40960, script, volumes));
        // Sector 3 is filled after formatting, because a volume that starts at sector 0 would
        // otherwise write its own data over the pattern.
        writeBytes(image_, bytes(3), std::vector<unsigned char>(512, 0x5A));
    }
    // Eight sectors are compared, so a write to the partition table or to a neighbour of sector 3
    // is noticed too.
    std::vector<unsigned char> firstSectors() { return readBytes(image_, 0, bytes(8)); }
    testkit::TempDir dir_;
    std::string image_;
};

TEST_F(MarkerSector, ClearedOnAWholeDisk) {
    build("label: dos\nstart=2048, type=6\n", {{2048, 38912, Fs::kFat16}});
    auto expected = firstSectors();
    // Only bytes 1536 to 2047 may change; the rest must stay as it was.
    std::fill(expected.begin() + 3 * 512, expected.begin() + 4 * 512, 0);
    EXPECT_TRUE(MbrHelper::removeMediaDirect(wholeDisk(openImage(image_))));
    EXPECT_EQ(firstSectors(), expected);
}

TEST_F(MarkerSector, KeptWhereItIsNotTheMarker) {
    struct Case {
        const char* name;
        std::string script;
        std::vector<Volume> volumes;
        bool partitionMedium, failingWrite;
    };
    // Each case has one reason to refuse: the medium is a partition, a volume occupies the disk
    // from sector 0, a partition starting at sector 1 includes sector 3, or the write fails.
    const Case cases[] = {
        {"partition medium", "label: dos\nstart=2048, type=6\n", {{2048, 38912, Fs::kFat16}}, true, false},
        {"volume without a table", "", {{0, 40960, Fs::kFat16}}, false, false},
        {"partition covering sector 3", "label: dos\nstart=1, type=83\n", {}, false, false},
        {"failing write", "label: dos\nstart=2048, type=6\n", {}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        build(c.script, c.volumes);
        const auto before = firstSectors();
        // The wrapper is in place in all cases, but writes fail only where the case asks for it.
        Ref<FaultBlockDev> dev = FaultBlockDev::create(openImage(image_));
        if (c.failingWrite) dev->setWriteFailFrom(0);
        EXPECT_FALSE(MbrHelper::removeMediaDirect(c.partitionMedium ? partitionOf(dev, 2048) : wholeDisk(dev)));
        EXPECT_EQ(firstSectors(), before);
    }
}

// Nothing that blkid or wipefs recognises is left in the region.
void expectNothingFound(const std::string& image, unsigned long long offset) {
    // A low-level probe with blkid exits with a nonzero code when it recognises nothing at the
    // offset.
    const testkit::CommandResult r = testkit::runTool({"blkid", "-p", "-O", std::to_string(offset), image});
    EXPECT_NE(r.exitCode, 0) << "at " << offset << ": " << r.out;
}

TEST(Annihilate, EveryVolumeAndTheTable) {
    testkit::TempDir dir;
    const std::string image = dir.file("disk.img");
    const std::vector<Volume> volumes = {{2048, 16384, Fs::kFat16}, {18432, 71680, Fs::kFat32}, {90112, 16384, Fs::kNtfs},
                                         {108544, 16384, Fs::kExt4}};
    ASSERT_TRUE(buildDisk(image, 126976,
                          "label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=71680, type=c\n"
                          "start=90112, size=16384, type=7\nstart=106496, type=5\nstart=108544, size=16384, type=83\n",
                          volumes));
    // The backup's position must be read before the wipe, which removes the boot sector that holds
    // the count.
    const unsigned long long ntfsBackup = 90112 + le32At(sector(image, 90112), 0x28);
    MbrHelper::annihilateDiskStructures(wholeDisk(openImage(image)));
    // With -n wipefs only lists signatures and erases none, so empty output means none was found.
    // It examines the disk as a whole, which is why each volume is also probed at its own offset.
    EXPECT_EQ(toolOut({"wipefs", "-n", image}), "");
    for (const Volume& v : volumes) expectNothingFound(image, bytes(v.start));
    // The backup boot sectors lie away from the volume starts, so they are checked directly for
    // zeros.
    for (unsigned long long lba : {18432ull + 6, ntfsBackup}) EXPECT_EQ(sector(image, lba), std::vector<unsigned char>(512, 0)) << lba;
}

TEST(Annihilate, GptBehindAProtectiveMbr) {
    testkit::TempDir dir;
    const std::string image = dir.file("gpt.img");
    ASSERT_TRUE(buildDisk(image, 40960, "label: gpt\nstart=2048, size=16384, type=EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n",
                          {{2048, 16384, Fs::kFat16}}));
    // The table must be recognised beforehand, or its absence after the wipe would prove nothing.
    ASSERT_NE(toolOut({"wipefs", "-n", image}).find("gpt"), std::string::npos);
    MbrHelper::annihilateDiskStructures(wholeDisk(openImage(image)));
    EXPECT_EQ(toolOut({"wipefs", "-n", image}), "");
    // The backup table takes the last 33 sectors, 32 of entries and one header. The 34th from the
    // end, sector 40926, lies behind the partition, which ends at 18432, and is zero as well.
    EXPECT_EQ(readBytes(image, bytes(40960 - 34), bytes(34)), std::vector<unsigned char>(bytes(34), 0));
    // At the front, the protective MBR, the header and 32 sectors of entries make 34.
    EXPECT_EQ(readBytes(image, 0, bytes(34)), std::vector<unsigned char>(bytes(34), 0));
}

TEST(Annihilate, PartitionMediumWipesOnlyItsVolume) {
    testkit::TempDir dir;
    const std::string image = dir.file("disk.img");
    ASSERT_TRUE(buildDisk(image, 40960, "label: dos\nstart=2048, size=16384, type=6\nstart=18432, size=16384, type=7\n",
                          {{2048, 16384, Fs::kFat16}, {18432, 16384, Fs::kNtfs}}));
    // The dump taken before the wipe shows afterwards that the entry of the wiped partition is
    // still in the table. The FAT16 neighbour is checked as well, since it ends exactly where the
    // wiped volume starts.
    const std::string table = partitionsDump(image);
    MbrHelper::annihilateDiskStructures(partitionOf(openImage(image), 18432));
    expectNothingFound(image, bytes(18432));
    EXPECT_EQ(partitionsDump(image), table);
    EXPECT_EQ(testkit::checkFat(image, bytes(2048), bytes(16384)).exitCode, 0);
}

TEST(Annihilate, VolumeWithoutATable) {
    testkit::TempDir dir;
    const std::string image = dir.file("floppy.img");
    ASSERT_TRUE(buildDisk(image, 40960, "", {{0, 40960, Fs::kFat32}}));
    // There are no partitions to go through here, so the volume at sector 0 has to be found on the
    // whole-disk medium itself.
    MbrHelper::annihilateDiskStructures(wholeDisk(openImage(image)));
    EXPECT_EQ(toolOut({"wipefs", "-n", image}), "");
}

}  // namespace
