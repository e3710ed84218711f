// Container backups of a partitioned disk onto FAT32 (and NTFS) partitions of another
// disk: the streams stored, verification, the listing against the file-system tools,
// the targets left clean, and the refusals.
#include "engine/backup/tests/BackupTestKit.h"
#include "runtime/blockdev/MemoryBlockDev.h"

using namespace backuptest;
using L = copytest::DiskLayout;
using T = TargetLayout;

namespace {

struct Disks : TestDisks {
    Ref<CopyTask> backup(const Ref<BackupSettings>& s) {
        return ImagingCopyTask::createImage(wholeDisk(source), mediaList({partitionOf(target, T::kImageStart)}), s);
    }
};

Ref<CopyTask> runToEnd(const Ref<CopyTask>& task) {
    task->start();
    EXPECT_TRUE(waitForEnd(task));
    return task;
}

struct StreamExpect {
    u64 start;
    u32 type;
};

}  // namespace

TEST(ContainerBackup, WholeDiskOntoFat32VerifiesCleanAndLists) {
    Disks d;
    ASSERT_TRUE(d.build());
    const std::string noiseBefore = copytest::readFile(d.noise);
    Ref<BackupSettings> s = settingsFor("Weekly Backup:1/a");
    Ref<CopyTask> task = runToEnd(d.backup(s));
    EXPECT_EQ(sv(s->name()), "Weekly_Backup_1_a");
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_TRUE(task->copyCompleted());
    EXPECT_TRUE(task->verifyCompleted());
    EXPECT_EQ(task->verifyErrors(), 0u);
    EXPECT_EQ(task->verifyReadErrors(), 0u);
    EXPECT_EQ(task->readErrors(), 0u);
    EXPECT_EQ(task->state(), u32(kTaskStateIdle));
    EXPECT_GT(task->sectorsWritten(0), 0u);

    // The areas in storing order: boot area, FAT, gap, NTFS, gap up to the logical
    // volume, ext3, trailing sectors.
    Ref<ImageFileSet> image = openImage(d.target, T::kImageStart, "Weekly_Backup_1_a");
    ASSERT_TRUE(image);
    const StreamExpect expected[] = {{0, 5},     {L::kFatStart, 1}, {L::kFatStart + L::kFatSize, 5}, {L::kNtfsStart, 1},
                                     {L::kNtfsStart + L::kNtfsSize, 5}, {L::kExtStart, 1}, {L::kExtStart + L::kExtSize, 5}};
    ASSERT_EQ(image->header()->streamCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        Ref<StreamDescriptor> sd = image->header()->getStream(i);
        EXPECT_EQ(sd->start(), expected[i].start) << i;
        EXPECT_EQ(sd->streamType(), expected[i].type) << i;
        EXPECT_FALSE(sd->incomplete()) << i;
        EXPECT_GT(sd->blockCount(), 0u) << i;
    }

    const testkit::CommandResult fsck = testkit::checkFat(d.target, T::bytes(T::kImageStart), T::bytes(T::kImageSize));
    EXPECT_TRUE(fsck.ok()) << fsck.describe() << fsck.out;
    const testkit::CommandResult mdir = testkit::fatList(d.target, T::bytes(T::kImageStart), "::/Vantora Images");
    ASSERT_TRUE(mdir.ok()) << mdir.describe();
    EXPECT_NE(mdir.out.find("Weekly_Backup_1_a.img"), std::string::npos) << mdir.out;

    Ref<ImageList> list = ImagingCopyTask::listImages(partitionOf(d.target, T::kImageStart));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(sv(list->get(0)->name()), "Weekly_Backup_1_a");
    EXPECT_EQ(list->get(0)->kind(), 1u);
    EXPECT_FALSE(list->get(0)->hasIncompleteStream());

    // The partition after the image partition is untouched.
    const std::string next = d.dir.file("next.bin");
    ASSERT_TRUE(testkit::extractRegion(d.target, T::bytes(T::kNextStart), T::bytes(T::kNextSize), next));
    EXPECT_TRUE(copytest::readFile(next) == noiseBefore);
}

TEST(ContainerBackup, OnePartitionWithoutWholeDiskIsOneVolumeStream) {
    Disks d;
    ASSERT_TRUE(d.build());
    Ref<BackupSettings> s = settingsFor("fat-only");
    s->setWholeDisk(false);
    Ref<CopyTask> task = runToEnd(ImagingCopyTask::createImage(
        partitionOf(d.source, L::kFatStart), mediaList({partitionOf(d.target, T::kImageStart)}), s));
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_EQ(task->verifyErrors(), 0u);
    Ref<ImageFileSet> image = openImage(d.target, T::kImageStart, "fat-only");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->header()->streamCount(), 1u);
    EXPECT_EQ(image->header()->getStream(0)->start(), L::kFatStart);
    EXPECT_EQ(image->header()->getStream(0)->streamType(), 1u);
    Ref<ImageList> list = ImagingCopyTask::listImages(partitionOf(d.target, T::kImageStart));
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(list->get(0)->kind(), 2u);
}

TEST(ContainerBackup, RefusalsCarryTheirCodes) {
    Disks d;
    ASSERT_TRUE(d.build());
    // An existing name, on the container path as on the raw one: refused before anything
    // is written.
    ASSERT_EQ(runToEnd(d.backup(settingsFor("twice", false)))->resultCode(), 0u);
    Ref<CopyTask> again = d.backup(settingsFor("twice", false));
    EXPECT_EQ(again->resultCode(), u32(kResultImageExists));
    EXPECT_EQ(again->state(), u32(kTaskStatePreparing));
    EXPECT_FALSE(again->finished());
    again->start();
    // A refused task is over once started.
    EXPECT_TRUE(waitForEnd(again));
    EXPECT_EQ(again->resultCode(), u32(kResultImageExists));
    EXPECT_EQ(again->state(), u32(kTaskStateIdle));

    // A transfer size of 0 and a target without a file system.
    Ref<BackupSettings> zero = settingsFor("zero");
    zero->setBufferSize(0);
    EXPECT_EQ(d.backup(zero)->resultCode(), u32(kResultTargetFailed));
    Ref<CopyTask> noFs = runToEnd(ImagingCopyTask::createImage(
        wholeDisk(d.source), mediaList({partitionOf(d.target, T::kNextStart)}), settingsFor("nofs")));
    EXPECT_EQ(noFs->resultCode(), u32(kResultTargetFailed));
    EXPECT_FALSE(noFs->copyCompleted());

    // Images hold 512-byte blocks: a source with other sectors is refused untouched, on
    // the container and the raw path alike (the restore could not place its blocks).
    const std::string before = copytest::readFile(d.target);
    Ref<Medium> big = Medium::create(MemoryBlockDev::create(8192, 4096), Medium::kWholeDevice, str("4k"));
    for (bool raw : {false, true}) {
        Ref<BackupSettings> s = settingsFor("4k");
        s->setRawImage(raw);
        Ref<CopyTask> refused = ImagingCopyTask::createImage(big, mediaList({partitionOf(d.target, T::kImageStart)}), s);
        EXPECT_EQ(refused->resultCode(), u32(kResultImageOpen)) << raw;
    }
    EXPECT_TRUE(copytest::readFile(d.target) == before);
}

TEST(ContainerBackup, TooLittleRoomIsRefusedBeforeWriting) {
    Disks d;
    ASSERT_TRUE(d.build());
    // Fill the target so that the backup no longer fits.
    const std::string filler = d.dir.file("filler.bin");
    const u64 room = ImagingCopyTask::estimateImageSize(wholeDisk(d.source), true, true);
    Ref<FatVolume> volume =
        FatVolume::openVolume(MultiSievraTask::openMedium(partitionOf(d.target, T::kImageStart), false));
    ASSERT_TRUE(volume);
    const u64 freeNow = volume->freeSectors();
    ASSERT_GT(freeNow, room);
    copytest::writeRandomFile(filler, size_t((freeNow - room / 2) * 512), 9);
    ASSERT_TRUE(testkit::fatCopyIn(d.target, T::bytes(T::kImageStart), filler, "::/FILLER.BIN"));
    Ref<CopyTask> task = runToEnd(d.backup(settingsFor("big")));
    EXPECT_EQ(task->resultCode(), u32(kResultNoSpace));
    EXPECT_FALSE(task->copyCompleted());
    const testkit::CommandResult mdir = testkit::fatList(d.target, T::bytes(T::kImageStart), "::/");
    EXPECT_EQ(mdir.out.find("Vantora"), std::string::npos) << mdir.out;
    EXPECT_TRUE(testkit::checkFat(d.target, T::bytes(T::kImageStart), T::bytes(T::kImageSize)).ok());
}
