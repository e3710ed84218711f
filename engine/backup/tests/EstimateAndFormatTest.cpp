// The size estimate of a backup and the formatter of target partitions.
#include "engine/backup/tests/BackupTestKit.h"
#include "filesystems/fat/FatVolume.h"

using namespace backuptest;
using L = copytest::DiskLayout;
using T = TargetLayout;

namespace {
u64 withMargin(u64 n) { return n + n / 200; }
}  // namespace

TEST(EstimateImageSize, FollowsUsedOnlyAndWholeDisk) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    const std::string& source = d.source;
    testkit::TempDir& dir = d.dir;
    Ref<Medium> disk = wholeDisk(source);
    // Whole disk, every sector: the disk's sectors plus the records of the streams
    // (seven areas, each of at most two 65536-block pieces), plus 0.5 %.
    const u64 all = ImagingCopyTask::estimateImageSize(disk, false, true);
    EXPECT_GE(all, withMargin(L::kSectors));
    EXPECT_LE(all, withMargin(L::kSectors + 3));
    // Without the areas around the volumes: the three volumes only.
    const u64 volumes = ImagingCopyTask::estimateImageSize(disk, false, false);
    EXPECT_GE(volumes, withMargin(L::kFatSize + L::kNtfsSize + L::kExtSize));
    EXPECT_LE(volumes, withMargin(L::kFatSize + L::kNtfsSize + L::kExtSize + 3));
    const u64 used = ImagingCopyTask::estimateImageSize(disk, true, true);
    EXPECT_LT(used, volumes);
    EXPECT_GT(used, withMargin(2048 + (300000 + 1500000 + 700000 + 900000) / 512));

    // A partition: its used size or its whole size.
    Ref<Medium> fat = partitionOf(source, L::kFatStart);
    const u64 fatAll = ImagingCopyTask::estimateImageSize(fat, false, false);
    EXPECT_GE(fatAll, withMargin(L::kFatSize));
    EXPECT_LE(fatAll, withMargin(L::kFatSize + 1));
    Ref<FatVolume> v = FatVolume::openVolume(MultiSievraTask::openMedium(fat, false));
    ASSERT_TRUE(v);
    const u64 fatUsed = ImagingCopyTask::estimateImageSize(fat, true, false);
    EXPECT_GE(fatUsed, withMargin(v->totalSectors() - v->freeSectors()));
    EXPECT_LT(fatUsed, fatAll);

    // A volume without a partition table honours usedOnly too.
    const std::string bare = dir.file("bare.img");
    ASSERT_TRUE(testkit::extractRegion(source, L::bytes(L::kFatStart), L::bytes(L::kFatSize), bare));
    Ref<Medium> volume = Medium::create(FileBlockDev::open(bare), Medium::kWholeDevice);
    EXPECT_EQ(ImagingCopyTask::estimateImageSize(volume, false, true), fatAll);
    EXPECT_EQ(ImagingCopyTask::estimateImageSize(volume, true, true), fatUsed);
}

TEST(FormatTarget, StaysInsideThePartition) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    const std::string& target = d.target;
    testkit::TempDir& dir = d.dir;
    const std::string noise = copytest::readFile(d.noise);
    ASSERT_TRUE(ImagingCopyTask::format(partitionOf(target, T::kImageStart)));

    const std::string next = dir.file("next.bin");
    ASSERT_TRUE(testkit::extractRegion(target, T::bytes(T::kNextStart), T::bytes(T::kNextSize), next));
    EXPECT_TRUE(copytest::readFile(next) == noise) << "the following partition changed";
    const std::string part = dir.file("part.img");
    ASSERT_TRUE(testkit::extractRegion(target, T::bytes(T::kImageStart), T::bytes(T::kImageSize), part));
    const testkit::CommandResult fsck = testkit::runTool({"fsck.fat", "-n", "-v", part});
    EXPECT_TRUE(fsck.ok()) << fsck.describe() << fsck.out;
    const testkit::CommandResult minfo = testkit::runTool({"minfo", "-i", part, "::"});
    EXPECT_TRUE(minfo.ok()) << minfo.describe();
    EXPECT_NE(minfo.out.find("big size: " + std::to_string(T::kImageSize) + " sectors"), std::string::npos) << minfo.out;

    // A partition that is not in the table is not formatted.
    EXPECT_FALSE(ImagingCopyTask::format(partitionOf(target, 4096)));
}
