// Raw backups: every sector of the source in the file "data" of an image folder.
#include "engine/backup/tests/BackupTestKit.h"

using namespace backuptest;
using L = copytest::DiskLayout;
using T = TargetLayout;

// The image is opened twice, once between createImage and start and once after the end, to follow
// the stream's incomplete flag from set to cleared. After that the stored file is compared with
// the source through the FAT tools, without the engine's own reader.
TEST(RawBackup, StoresEverySectorAndRecordsTheDataStreamComplete) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    const std::string &source = d.source, &target = d.target;
    Ref<BackupSettings> s = settingsFor("raw copy");
    s->setRawImage(true);
    Ref<CopyTask> task =
        ImagingCopyTask::createImage(wholeDisk(source), mediaList({partitionOf(target, T::kImageStart)}), s);
    // Until the copy has completed the stream is listed incomplete.
    Ref<ImageFileSet> before = openImage(target, T::kImageStart, "raw_copy");
    // That the image opens here shows that createImage itself already writes the folder and the
    // header; start only has to bring the data.
    ASSERT_TRUE(before);
    ASSERT_EQ(before->header()->streamCount(), 1u);
    EXPECT_TRUE(before->header()->getStream(0)->incomplete());
    task->start();
    ASSERT_TRUE(waitForEnd(task));
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_TRUE(task->copyCompleted());
    EXPECT_EQ(task->verifyErrors(), 0u);

    Ref<ImageFileSet> image = openImage(target, T::kImageStart, "raw_copy");
    ASSERT_TRUE(image);
    ASSERT_EQ(image->header()->streamCount(), 1u);
    Ref<StreamDescriptor> data = image->header()->getStream(0);
    EXPECT_EQ(sv(data->name()), "data");
    EXPECT_EQ(data->streamType(), 4u);
    EXPECT_EQ(data->blockCount(), L::kSectors);
    // Blocks are numbered from 0, so the highest one is one less than the count, while length is
    // in bytes.
    EXPECT_EQ(data->highestBlock(), L::kSectors - 1);
    EXPECT_EQ(data->length(), L::bytes(L::kSectors));
    EXPECT_FALSE(data->incomplete());

    const testkit::CommandResult fsck = testkit::checkFat(target, T::bytes(T::kImageStart), T::bytes(T::kImageSize));
    EXPECT_TRUE(fsck.ok()) << fsck.describe() << fsck.out;
    const testkit::CommandResult stored = testkit::fatRead(target, T::bytes(T::kImageStart), "::/Vantora Images/raw_copy.img/data");
    ASSERT_TRUE(stored.ok()) << stored.describe();
    // Equality covers the size as well as the content. Comparing inside EXPECT_TRUE keeps a
    // failure from printing two whole disk images; the message gives the stored size instead.
    EXPECT_TRUE(stored.out == copytest::readFile(source)) << "stored " << stored.out.size() << " bytes";

    // The same name again is refused before anything is written.
    Ref<BackupSettings> again = settingsFor("raw copy");
    again->setRawImage(true);
    // The task is never started: the refusal is already its result code when createImage returns.
    EXPECT_EQ(ImagingCopyTask::createImage(wholeDisk(source), mediaList({partitionOf(target, T::kImageStart)}), again)
                  ->resultCode(),
              u32(kResultImageExists));
}

TEST(RawBackup, TooLittleRoomIsRefusedUntouched) {
    TestDisks d;
    ASSERT_TRUE(d.build(TargetFs::Fat32, 69632));
    const std::string &source = d.source, &target = d.target;
    Ref<BackupSettings> s = settingsFor("too big");
    s->setRawImage(true);
    Ref<CopyTask> task =
        ImagingCopyTask::createImage(wholeDisk(source), mediaList({partitionOf(target, T::kImageStart)}), s);
    // The lack of room is found while the task is created, so the code is read without start. The
    // root listing below then shows that not even the image folder was made.
    EXPECT_EQ(task->resultCode(), u32(kResultNoSpace));
    const testkit::CommandResult mdir = testkit::fatList(target, T::bytes(T::kImageStart), "::/");
    EXPECT_EQ(mdir.out.find("Vantora"), std::string::npos) << mdir.out;
}
