// The boot-sector steps of the fix-up, checked with minfo, blkid and the file-system
// checkers.
#include <gtest/gtest.h>

#include "engine/mbr/CHSLayout.h"
#include "engine/mbr/MbrHelper.h"
#include "engine/mbr/tests/MbrTestKit.h"
#include "filesystems/FileSystemDrivers.h"

using namespace mbrtest;

namespace {

// The FAT32 volume has enough clusters to be one.
constexpr unsigned long long kFat16 = 2048, kFat32 = 18432, kFat32Size = 71680, kNtfs = 90112, kLogicalFat = 112640,
                             kExt4 = 131072, kExt2 = 149504;
// The partitions follow each other without gaps, each start being the previous start plus size
// (2048 + 16384 = 18432). The type 5 entry is the extended partition, so the three after it become
// logical ones. They start 2048 sectors after the extended start or the previous logical end
// (112640 + 16384 + 2048 = 131072), which leaves room for their table sectors. The starts repeat
// the constants above and must change together with them.
const char* const kScript =
    "label: dos\n"
    "start=2048, size=16384, type=6\n"
    "start=18432, size=71680, type=c\n"
    "start=90112, size=20480, type=7\n"
    "start=110592, size=61440, type=5\n"
    "start=112640, size=16384, type=6\n"
    "start=131072, size=16384, type=83\n"
    "start=149504, size=16384, type=83\n";

// Formatting six volumes is done once for the suite, and each test then alters its own copy of
// that image. A test can therefore damage boot sectors freely without affecting the next one.
class BootSectorSteps : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        base_ = new testkit::TempDir;
        ASSERT_TRUE(buildDisk(base_->file("disk.img"), 180224, kScript,
                              {{kFat16, 16384, Fs::kFat16},
                               {kFat32, kFat32Size, Fs::kFat32},
                               {kNtfs, 20480, Fs::kNtfs},
                               {kLogicalFat, 16384, Fs::kFat16},
                               {kExt4, 16384, Fs::kExt4},
                               {kExt2, 16384, Fs::kExt2}}));
    }
    // The pointer goes back to null because gtest can run the suite's set-up again in one process
    // when tests are repeated.
    static void TearDownTestSuite() {
        delete base_;
        base_ = nullptr;
    }
    void SetUp() override {
        image_ = dir_.file("disk.img");
        ASSERT_TRUE(testkit::runCommand({"cp", "--sparse=always", base_->file("disk.img"), image_}).ok());
    }
    // The all-ones default selects a medium for the whole disk; another value is taken as a
    // partition's start sector. The options come back from the call, and the tests read the
    // requested flag in them as the outcome of that step. The device is opened anew for each call,
    // while the checks afterwards read the image by its path.
    MbrHelperOptions run(MbrHelperOptions o, unsigned long long partitionStart = ~0ull) {
        Ref<BlockDev> dev = openImage(image_);
        return MbrHelper::process(nullptr, partitionStart == ~0ull ? wholeDisk(dev) : partitionOf(dev, partitionStart), o);
    }
    std::string minfo(unsigned long long start) {
        testkit::CommandOptions env;
        // This turns off the sanity checks of mtools, so minfo prints the boot sector's fields
        // instead of refusing a volume whose values it finds odd.
        env.env = {"MTOOLS_SKIP_CHECK=1"};
        const testkit::CommandResult r = testkit::runTool({"minfo", "-i", image_ + "@@" + std::to_string(bytes(start)), "::"}, env);
        EXPECT_TRUE(r.ok()) << r.describe();
        return r.out;
    }
    // The FAT volume is clean and its boot sector matches its backup.
    void expectFatClean(unsigned long long start) {
        // The length is known only for the FAT volumes of kScript: 71680 sectors for the FAT32
        // one, 16384 for the others.
        const testkit::CommandResult r = testkit::checkFat(image_, bytes(start), bytes(start == kFat32 ? kFat32Size : 16384));
        EXPECT_EQ(r.exitCode, 0) << r.describe();
        // A mismatch between the boot sector and its backup is looked for in the checker's text,
        // apart from the exit code. A step that changes only one FAT32 copy fails here.
        EXPECT_EQ(r.out.find("differences"), std::string::npos) << r.out;
    }
    void expectAllClean() {
        for (unsigned long long s : {kFat16, kFat32, kLogicalFat}) expectFatClean(s);
        EXPECT_EQ(testkit::checkNtfs(image_, bytes(kNtfs), bytes(20480)).exitCode, 0);
        for (unsigned long long s : {kExt4, kExt2}) EXPECT_EQ(testkit::checkExt(image_, bytes(s), bytes(16384)).exitCode, 0);
    }
    // The NTFS boot sector's backup, at its total sector count.
    unsigned long long ntfsBackup() { return kNtfs + (unsigned long long)le32At(sector(image_, kNtfs), 0x28); }

    static testkit::TempDir* base_;
    testkit::TempDir dir_;
    std::string image_;
};
testkit::TempDir* BootSectorSteps::base_ = nullptr;

// The geometry goes into element 1 of the arrays, together with kChsLarge as the index. No step is
// switched on, so a caller sets its own flag. Heads and sectors are narrowed to a byte: 255 is the
// largest head count that survives, and 256 would become 0.
MbrHelperOptions withLayout(unsigned heads, unsigned sectors) {
    MbrHelperOptions o;
    o.chsIndex = MbrHelperOptions::kChsLarge;
    o.cylinders[1] = 1024;
    o.heads[1] = u8(heads);
    o.sectors[1] = u8(sectors);
    return o;
}

TEST_F(BootSectorSteps, HiddenSectorsBecomeThePartitionStart) {
    // Each volume first claims a wrong start, in its boot sector and its backup.
    const std::vector<unsigned char> wrong{0x45, 0x23, 0x01, 0x00};
    // Offset 28 holds the hidden-sector count, little-endian, so the bytes read as 0x12345 or
    // 74565, which is no volume's start.
    writeBytes(image_, bytes(kFat16) + 28, wrong);
    writeBytes(image_, bytes(kFat32) + 28, wrong);
    // The FAT32 backup boot sector lies six sectors into the volume, here at 18438.
    writeBytes(image_, bytes(kFat32 + 6) + 28, wrong);
    writeBytes(image_, bytes(kLogicalFat) + 28, wrong);
    writeBytes(image_, bytes(kNtfs) + 28, wrong);
    // The backup's place comes from the total sector count at 0x28, which this write leaves alone.
    // A count of 20479 puts it at 90112 + 20479 = 110591, the last sector of the partition.
    writeBytes(image_, bytes(ntfsBackup()) + 28, wrong);
    for (unsigned long long start : {kFat16, kFat32, kLogicalFat, kNtfs}) {
        SCOPED_TRACE(start);
        MbrHelperOptions o;
        o.adjustBSOffset = true;
        EXPECT_TRUE(run(o, start).adjustBSOffset);
    }
    // minfo shows only the low 16 bits of a FAT16 volume's count.
    for (unsigned long long start : {kFat16, kFat32}) {
        const std::string info = minfo(start);
        EXPECT_NE(info.find("hidden sectors: " + std::to_string(start) + "\n"), std::string::npos) << start << "\n" << info;
    }
    // Each pair is the sector to read and the start it must name. The backup at 18438 has to hold
    // 18432, not its own position. The logical volume is checked only here, since 112640 does not
    // fit the 16 bits minfo shows.
    const std::pair<unsigned long long, unsigned long long> copies[] = {
        {kFat16, kFat16}, {kFat32, kFat32}, {kFat32 + 6, kFat32}, {kLogicalFat, kLogicalFat}};
    for (const auto& [lba, start] : copies) EXPECT_EQ(le32At(sector(image_, lba), 28), start) << lba;
    EXPECT_EQ(le32At(sector(image_, kNtfs), 28), kNtfs);
    EXPECT_EQ(le32At(sector(image_, ntfsBackup()), 28), kNtfs);
    expectAllClean();

    // No FAT or NTFS volume, or no partition: nothing is written.
    const auto ext = sector(image_, kExt4);
    MbrHelperOptions o;
    o.adjustBSOffset = true;
    EXPECT_FALSE(run(o, kExt4).adjustBSOffset);
    EXPECT_FALSE(run(o).adjustBSOffset);
    EXPECT_EQ(sector(image_, kExt4), ext);
}

TEST(BootSectorCopies, NtfsOfLargerSectorsKeepsBothBootSectorsAlike) {
    // NTFS of 4096-byte sectors on a disk of 512-byte sectors: its alternate boot sector
    // lies at its total count of its own sectors.
    testkit::TempDir dir;
    const std::string image = dir.file("ntfs4k.img");
    constexpr unsigned long long kStart = 2048, kSize = 36864;
    ASSERT_TRUE(testkit::makeSparseFile(image, bytes(40960)));
    ASSERT_TRUE(testkit::sfdiskApply(image, "label: dos\nstart=2048, size=36864, type=7\n"));
    testkit::NtfsOptions n;
    n.sectorSize = 4096;
    n.offset = bytes(kStart);
    n.size = bytes(kSize);
    ASSERT_TRUE(testkit::makeNtfs(image, n));
    const auto boot = sector(image, kStart);
    const unsigned long long total = le32At(boot, 0x28);
    // The count is in the volume's own sectors and must be scaled to disk sectors. With 4096-byte
    // sectors a count of 4607 gives 2048 + 4607 * 8 = 38904; taken unscaled it would point to
    // 6655, inside the volume.
    const unsigned long long backup = kStart + total * (boot[11] | boot[12] << 8) / 512;
    // This proves the computed position before anything is written there; a wrong one would make
    // the later comparison meaningless.
    ASSERT_EQ(sector(image, backup), boot);
    const std::vector<unsigned char> wrong{0x45, 0x23, 0x01, 0x00};
    writeBytes(image, bytes(kStart) + 28, wrong);
    writeBytes(image, bytes(backup) + 28, wrong);
    MbrHelperOptions o;
    o.adjustBSOffset = true;
    EXPECT_TRUE(MbrHelper::process(nullptr, partitionOf(openImage(image), kStart), o).adjustBSOffset);
    EXPECT_EQ(le32At(sector(image, kStart), 28), kStart);
    EXPECT_EQ(sector(image, backup), sector(image, kStart));
    EXPECT_EQ(testkit::checkNtfs(image, bytes(kStart), bytes(kSize)).exitCode, 0);
}

TEST_F(BootSectorSteps, BootGeometryOfEveryVolume) {
    MbrHelperOptions o = withLayout(255, 63);
    o.adjustBSCHS = true;
    // The first 4096 bytes include the ext superblock, which starts at byte 1024, so a stray write
    // to the boot area or superblock shows.
    const auto ext = readBytes(image_, bytes(kExt4), 4096);
    EXPECT_TRUE(run(o).adjustBSCHS);
    for (unsigned long long start : {kFat16, kFat32, kLogicalFat}) {
        const std::string info = minfo(start);
        EXPECT_NE(info.find("sectors per track: 63\nheads: 255\n"), std::string::npos) << start << "\n" << info;
    }
    for (unsigned long long lba : {kNtfs, ntfsBackup()}) {
        // Sectors per track are the 16-bit value at 24 and heads the one at 26, in the boot sector
        // and in its backup alike.
        EXPECT_EQ(le16At(sector(image_, lba), 24), 63u);
        EXPECT_EQ(le16At(sector(image_, lba), 26), 255u);
    }
    EXPECT_EQ(readBytes(image_, bytes(kExt4), 4096), ext);
    expectAllClean();
    // ntfsinfo takes a volume without an offset, so the partition is first copied out to a file of
    // its own.
    ASSERT_TRUE(testkit::extractRegion(image_, bytes(kNtfs), bytes(20480), dir_.file("ntfs.vol")));
    EXPECT_NE(toolOut({"ntfsinfo", "-m", dir_.file("ntfs.vol")}).find("Sector Size: 512"), std::string::npos);
}

TEST_F(BootSectorSteps, BootGeometryNeedsALayout) {
    const auto fat = sector(image_, kFat32);
    MbrHelperOptions o;
    o.adjustBSCHS = true;
    // The step is requested but no geometry is given, so it must report false and leave the FAT32
    // boot sector as it was.
    EXPECT_FALSE(run(o).adjustBSCHS);
    EXPECT_FALSE(run(withLayout(255, 63), kExt4).adjustBSCHS);
    EXPECT_EQ(sector(image_, kFat32), fat);
}

TEST_F(BootSectorSteps, GeometryJumpBecomesNoOperations) {
    // The jump takes four bytes, and four one-byte no-operations replace it, so the code behind it
    // keeps its place.
    const std::vector<unsigned char> jump{0x0F, 0x82, 0x3A, 0x00};
    writeBytes(image_, bytes(kFat32) + 0xD9, jump);
    writeBytes(image_, bytes(kFat32 + 6) + 0xD9, jump);
    const auto fat16 = sector(image_, kFat16);
    MbrHelperOptions o;
    o.patchLBA = true;
    // The FAT16 volume was not given the jump, so the step finds nothing to replace and must not
    // write.
    EXPECT_FALSE(run(o, kFat16).patchLBA);
    EXPECT_EQ(sector(image_, kFat16), fat16);
    EXPECT_TRUE(run(o).patchLBA);
    for (unsigned long long lba : {kFat32, kFat32 + 6})
        EXPECT_EQ(readBytes(image_, bytes(lba) + 0xD9, 4), (std::vector<unsigned char>{0x90, 0x90, 0x90, 0x90})) << lba;
    expectFatClean(kFat32);
    // Done once, the pattern is gone.
    EXPECT_FALSE(run(o, kFat32).patchLBA);
}

TEST_F(BootSectorSteps, NewVolumeIdentifiers) {
    struct Volume {
        unsigned long long start;
        bool changes;
    };
    // ext volumes with metadata checksums keep their UUID; a plain ext2 volume gets a
    // new one where this build has the ext driver.
    const Volume volumes[] = {{kFat16, true},  {kFat32, true}, {kLogicalFat, true},
                              {kNtfs, true},   {kExt4, false}, {kExt2, openExtFileSystem != nullptr}};
    std::vector<std::string> before;
    for (const Volume& v : volumes) before.push_back(blkidValue(image_, bytes(v.start), "UUID"));
    MbrHelperOptions o;
    o.changeTargetVolumeID = true;
    // One changed volume is enough for true, although the ext4 volume keeps its UUID.
    EXPECT_TRUE(run(o).changeTargetVolumeID);
    for (size_t i = 0; i < std::size(volumes); ++i) {
        SCOPED_TRACE(volumes[i].start);
        const std::string after = blkidValue(image_, bytes(volumes[i].start), "UUID");
        // An empty value before the change would let the next comparison pass without proving
        // anything.
        EXPECT_FALSE(before[i].empty());
        EXPECT_EQ(after != before[i], volumes[i].changes) << before[i] << " -> " << after;
    }
    expectAllClean();
    EXPECT_FALSE(run(o, kExt4).changeTargetVolumeID);
}

TEST(ChsLayout, EffectiveHeads) {
    struct Case {
        CHSLayout layout;
        u32 heads;
        bool set;
    };
    // In shifted mode heads double while cylinders halve until these are at most 1024: 4096 takes
    // two steps, so 16 becomes 64, and 1025 takes one, giving 32. Heads stop at 255. The unknown
    // mode 7 counts as stored, and a layout with zero cylinders or sectors is not set.
    const Case cases[] = {
        {{4096, 16, 63, CHSLayout::kModeShifted}, 64, true},
        {{1024, 16, 63, CHSLayout::kModeShifted}, 16, true},
        {{1025, 16, 63, CHSLayout::kModeShifted}, 32, true},
        {{8192, 255, 63, CHSLayout::kModeShifted}, 255, true},
        {{100, 16, 63, CHSLayout::kModeFullHeads}, 255, true},
        {{100, 16, 63, CHSLayout::kModeStored}, 16, true},
        {{100, 16, 63, 7}, 16, true},
        {{0, 16, 63, CHSLayout::kModeStored}, 16, false},
        {{100, 16, 0, CHSLayout::kModeStored}, 16, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.layout.effectiveHeads(), c.heads) << c.layout.cylinders << "/" << c.layout.heads << "/" << c.layout.mode;
        EXPECT_EQ(c.layout.isSet(), c.set);
    }
    // A table entry has six bits for the sector, so 64 does not fit, while 1024 cylinders do,
    // numbered 0 to 1023. The extra parentheses keep the macro from splitting its argument at the
    // commas in the braces.
    EXPECT_FALSE((CHSLayout{1024, 16, 64, CHSLayout::kModeStored}.fitsTable()));
    EXPECT_TRUE((CHSLayout{1024, 255, 63, CHSLayout::kModeStored}.fitsTable()));
}

}  // namespace
