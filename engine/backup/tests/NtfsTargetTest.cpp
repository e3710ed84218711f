// Backups onto an NTFS partition through the NTFS driver, checked with the NTFS tools,
// and two targets of which one has too little room.
#include "engine/backup/tests/BackupTestKit.h"

using namespace backuptest;
using T = TargetLayout;

// Each pass builds its own disks, so the second image never meets the first and the listing must
// hold exactly one entry. The result is looked at from two sides: the NTFS command-line tools read
// the partition by themselves, then listImages reads it back through the engine.
TEST(NtfsTargetBackup, ContainerAndRawImagesVerifyAndList) {
    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "container");
        // The blank in the given name becomes an underscore on disk, so "Disk Image" has to be
        // looked up as "Disk_Image"; the tools and the listing both see the stored form.
        const std::string name = raw ? "Raw Image" : "Disk Image", stored = raw ? "Raw_Image" : "Disk_Image";
        TestDisks d;
        ASSERT_TRUE(d.build(TargetFs::Ntfs));
        Ref<BackupSettings> s = settingsFor(name);
        s->setRawImage(raw);
        Ref<CopyTask> task =
            ImagingCopyTask::createImage(wholeDisk(d.source), mediaList({partitionOf(d.target, T::kImageStart)}), s);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_EQ(task->resultCode(), 0u);
        EXPECT_TRUE(task->copyCompleted());
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_EQ(task->verifyReadErrors(), 0u);

        const std::string part = d.dir.file("part.img");
        ASSERT_TRUE(testkit::extractRegion(d.target, T::bytes(T::kImageStart), T::bytes(T::kImageSize), part));
        // With -n ntfsfix only reports and repairs nothing, so the checks below still see the
        // volume as the backup left it.
        const testkit::CommandResult check = testkit::runTool({"ntfsfix", "-n", part});
        EXPECT_TRUE(check.ok()) << check.describe() << check.out;
        const testkit::CommandResult ls = testkit::runTool({"ntfsls", part, "-p", "/Vantora Images"});
        ASSERT_TRUE(ls.ok()) << ls.describe();
        EXPECT_NE(ls.out.find(stored + ".img"), std::string::npos) << ls.out;
        if (raw) {
            const testkit::CommandResult data =
                testkit::runTool({"ntfscat", part, "/Vantora Images/" + stored + ".img/data"});
            EXPECT_TRUE(data.out == copytest::readFile(d.source)) << "stored " << data.out.size() << " bytes";
        }
        Ref<ImageList> list = ImagingCopyTask::listImages(partitionOf(d.target, T::kImageStart));
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ(sv(list->get(0)->name()), stored);
        EXPECT_FALSE(list->get(0)->hasIncompleteStream());
    }
}

TEST(MultiTargetBackup, OneTargetWithoutRoomStopsTheCopyBeforeItStarts) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    const std::string small = d.dir.file("small.img");
    // The filling works on a copy, which leaves the template's own file as it was for whoever uses
    // it next.
    ASSERT_TRUE(copyFile(DiskTemplates::instance().target(TargetFs::Fat32, 69632), small));
    // Fill the small target's volume.
    const std::string filler = d.dir.file("filler.bin");
    copytest::writeRandomFile(filler, 30 * 1024 * 1024, 5);
    ASSERT_TRUE(testkit::fatCopyIn(small, T::bytes(T::kImageStart), filler, "::/FILLER.BIN"));
    Ref<CopyTask> task = ImagingCopyTask::createImage(
        wholeDisk(d.source), mediaList({partitionOf(d.target, T::kImageStart), partitionOf(small, T::kImageStart)}),
        settingsFor("two"));
    task->start();
    ASSERT_TRUE(waitForEnd(task));
    EXPECT_EQ(task->resultCode(), u32(kResultNoSpace));
    EXPECT_FALSE(task->copyCompleted());
    // Target 0 is the one with room. Its zero shows that a single full target holds back the whole
    // copy instead of dropping out alone.
    EXPECT_EQ(task->sectorsWritten(0), 0u);
    EXPECT_EQ(task->sectorsWritten(1), 0u);
    EXPECT_TRUE(d.targetClean());
}
