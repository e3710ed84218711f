// Backups onto host drives, the host-drive check, and which entries of the image
// folder the listing takes for images.
#include <dirent.h>
#include <sys/stat.h>

#include <set>

#include "engine/backup/tests/BackupTestKit.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/winhost/W32FileSys.h"

using namespace backuptest;
using T = TargetLayout;

namespace {

// Host drive C as a folder of a temporary runtime root, for the test's lifetime.
struct HostDriveC {
    testkit::TempDir root;
    Ref<RuntimeConfig> before = RuntimeConfig::current();
    std::string drive = root.path() + "/drives/C";
    HostDriveC() {
        ::mkdir((root.path() + "/drives").c_str(), 0777);
        ::mkdir(drive.c_str(), 0777);
        RuntimeConfig::install(RuntimeConfig::fromText("[runtime]\nroot = " + root.path() + "\n", root.path(),
                                                       [](const char*) -> const char* { return nullptr; }));
    }
    ~HostDriveC() { RuntimeConfig::install(before); }
};

Ref<TList<u32>> driveList(u32 drive) {
    Ref<TList<u32>> list = TList<u32>::create();
    list->append(drive);
    return list;
}

}  // namespace

TEST(HostDriveBackup, ContainerAndRawImagesOnDriveC) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    HostDriveC host;
    u64 freeSectors = 1;
    EXPECT_TRUE(ImagingCopyTask::canStoreImagesW32(2, &freeSectors));
    EXPECT_GT(freeSectors, 0u);
    EXPECT_TRUE(ImagingCopyTask::canStoreImagesW32(2, nullptr));
    EXPECT_FALSE(ImagingCopyTask::canStoreImagesW32(3, &freeSectors));
    EXPECT_EQ(freeSectors, 0u);

    for (bool raw : {false, true}) {
        SCOPED_TRACE(raw ? "raw" : "container");
        Ref<BackupSettings> s = settingsFor(raw ? "host raw" : "host disk");
        s->setRawImage(raw);
        Ref<CopyTask> task = ImagingCopyTask::createImageW32(wholeDisk(d.source), driveList(2), s);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        EXPECT_EQ(task->resultCode(), 0u);
        EXPECT_TRUE(task->copyCompleted());
        EXPECT_EQ(task->verifyErrors(), 0u);
        EXPECT_EQ(task->verifyReadErrors(), 0u);
        // The same name again is refused.
        EXPECT_EQ(ImagingCopyTask::createImageW32(wholeDisk(d.source), driveList(2), settingsFor(raw ? "host raw" : "host disk"))
                      ->resultCode(),
                  u32(kResultImageExists));
    }
    const std::string folder = host.drive + "/Vantora Images/";
    struct stat st;
    EXPECT_EQ(::stat((folder + "host_disk.img/host_disk.img").c_str(), &st), 0);
    EXPECT_TRUE(copytest::readFile(folder + "host_raw.img/data") == copytest::readFile(d.source));
    // A drive that is not there takes no image.
    EXPECT_EQ(ImagingCopyTask::createImageW32(wholeDisk(d.source), driveList(7), settingsFor("nowhere"))->resultCode(),
              u32(kResultTargetFailed));
}

TEST(ImageListing, FindsTheImagesOfAHostDrive) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    HostDriveC host;
    EXPECT_EQ(ImagingCopyTask::listImagesW32(2)->size(), 0u);  // no image folder yet
    Ref<CopyTask> task = ImagingCopyTask::createImageW32(wholeDisk(d.source), driveList(2), settingsFor("on host"));
    task->start();
    ASSERT_TRUE(waitForEnd(task));
    ASSERT_EQ(task->resultCode(), 0u);

    // Entries that are no images: a folder without a period, a file, a link to the image.
    const std::string folder = host.drive + "/Vantora Images";
    ::mkdir((folder + "/noperiod").c_str(), 0777);
    copytest::writeRandomFile(folder + "/stray.img", 100, 3);
    ASSERT_EQ(::symlink((folder + "/on_host.img").c_str(), (folder + "/linked.img").c_str()), 0);

    // The streams' files: everything in the image folder but the header and decoration.
    u64 streamBytes = 0;
    DIR* dir = ::opendir((folder + "/on_host.img").c_str());
    ASSERT_TRUE(dir);
    const std::set<std::string> notStreams{".", "..", "on_host.img", "desktop.ini", "vantora.ico", W32FileSys::kFlagsFile};
    while (const dirent* e = ::readdir(dir)) {
        struct stat st;
        if (notStreams.count(e->d_name) == 0 && ::stat((folder + "/on_host.img/" + e->d_name).c_str(), &st) == 0)
            streamBytes += u64(st.st_size);
    }
    ::closedir(dir);
    ASSERT_GT(streamBytes, 0u);

    Ref<ImageList> list = ImagingCopyTask::listImagesW32(2);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ(sv(list->get(0)->name()), "on_host");
    EXPECT_EQ(list->get(0)->totalSize(), streamBytes);
    EXPECT_FALSE(list->get(0)->hasIncompleteStream());
    EXPECT_EQ(ImagingCopyTask::listImagesW32(3)->size(), 0u);  // no such drive
}

TEST(ImageListing, TakesImageFoldersByTheirNameBeforeTheLastPeriod) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    for (const char* name : {"a.b", "Holiday"}) {
        Ref<BackupSettings> s = settingsFor(name, false);
        s->setWholeDisk(false);
        Ref<CopyTask> task = ImagingCopyTask::createImage(partitionOf(d.source, copytest::DiskLayout::kFatStart),
                                                          mediaList({partitionOf(d.target, T::kImageStart)}), s);
        task->start();
        ASSERT_TRUE(waitForEnd(task));
        ASSERT_EQ(task->resultCode(), 0u);
    }
    // Entries that are not images: a folder without a period, a stray file.
    const u64 at = T::bytes(T::kImageStart);
    ASSERT_TRUE(testkit::fatMkdir(d.target, at, "::/Vantora Images/noperiod"));
    const std::string stray = d.dir.file("stray.txt");
    copytest::writeRandomFile(stray, 100, 3);
    ASSERT_TRUE(testkit::fatCopyIn(d.target, at, stray, "::/Vantora Images/stray.txt"));

    Ref<ImageList> list = ImagingCopyTask::listImages(partitionOf(d.target, T::kImageStart));
    std::set<std::string> names;
    for (size_t i = 0; i < list->size(); ++i) names.insert(std::string(sv(list->get(i)->name())));
    EXPECT_EQ(names, (std::set<std::string>{"a.b", "Holiday"}));
    // Nothing to list on a partition without a file system, nor on one without images.
    EXPECT_EQ(ImagingCopyTask::listImages(partitionOf(d.target, T::kNextStart))->size(), 0u);
    EXPECT_EQ(ImagingCopyTask::listImages(partitionOf(d.source, copytest::DiskLayout::kFatStart))->size(), 0u);
}
