// What a backup calls complete must be on the store's medium: the image files and the
// file system holding them are committed before the header records the streams
// complete, and a store whose commits fail ends the backup as failed, its image listed
// incomplete.
#include "engine/backup/tests/BackupTestKit.h"
#include "runtime/testkit/SyncCountingFile.h"

using namespace backuptest;
using T = TargetLayout;

TEST(BackupDurability, TheImageIsCompleteOnlyOnceTheStoreHasCommittedIt) {
    struct Case {
        bool raw, failing;
    };
    for (const Case c : {Case{false, false}, Case{false, true}, Case{true, false}, Case{true, true}}) {
        SCOPED_TRACE(testing::Message() << "raw " << c.raw << " failing " << c.failing);
        TestDisks d;
        ASSERT_TRUE(d.build());
        Ref<testkit::SyncCountingFile> store = testkit::SyncCountingFile::open(d.target, c.failing);
        ASSERT_TRUE(store);
        Ref<BackupSettings> s = settingsFor("durable");
        s->setRawImage(c.raw);
        s->setWholeDisk(false);
        Ref<CopyTask> task = ImagingCopyTask::createImage(partitionOf(d.source, copytest::DiskLayout::kFatStart),
                                                          mediaList({Medium::create(store, T::kImageStart)}), s);
        ASSERT_TRUE(task);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_GE(store->syncs.load(), 1);
        EXPECT_EQ(task->resultCode(), c.failing ? u32(kResultTargetFailed) : 0u);
        EXPECT_EQ(task->copyCompleted(), !c.failing);
        EXPECT_EQ(task->verifyCompleted(), !c.failing);
        task = nullptr;
        store = nullptr;
        Ref<ImageFileSet> image = openImage(d.target, T::kImageStart, "durable");
        ASSERT_TRUE(image);
        ASSERT_EQ(image->header()->streamCount(), 1u);
        EXPECT_EQ(image->header()->getStream(0)->incomplete(), c.failing);
        EXPECT_TRUE(d.targetClean());
    }
}
