// What a backup calls complete must be on the store's medium: the image files and the
// file system holding them are committed before the header records the streams
// complete, and a store whose commits fail ends the backup as failed, its image listed
// incomplete.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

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

namespace {

// Host files whose commits meet: each one waits (at most kWaitMs) until every file of
// the meeting has begun as many commits as it has, and notes whether they did.
struct CommitMeeting {
    static constexpr u64 kWaitMs = 10000;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> begun;
    bool missed = false;
};

class MeetingFile : public FileBlockDev {
public:
    static Ref<MeetingFile> open(const std::string& path, CommitMeeting& meeting) {
        u32 ss = 0;
        u64 sectors = 0;
        bool blk = false;
        const int fd = openChecked(path, Settings{}, ss, sectors, blk);
        if (fd < 0) return nullptr;
        Ref<MeetingFile> f(new MeetingFile(path, ss, sectors, fd, meeting));
        (void)finish(f);  // answers f itself
        return f;
    }

protected:
    int syncData(int fd) override {
        std::unique_lock<std::mutex> lock(meeting_.mutex);
        const int round = ++meeting_.begun[index_];
        meeting_.changed.notify_all();
        const bool met = meeting_.changed.wait_for(lock, std::chrono::milliseconds(CommitMeeting::kWaitMs), [&] {
            return std::all_of(meeting_.begun.begin(), meeting_.begun.end(), [&](int b) { return b >= round; });
        });
        if (!met) meeting_.missed = true;
        lock.unlock();
        return ::fdatasync(fd);
    }

private:
    MeetingFile(const std::string& path, u32 ss, u64 sectors, int fd, CommitMeeting& meeting)
        : FileBlockDev(path, Settings{}, ss, sectors, fd, false), meeting_(meeting), index_(meeting.begun.size()) {
        meeting_.begun.push_back(0);
    }
    CommitMeeting& meeting_;
    size_t index_;
};

}  // namespace

// Every store is committed at once: the slowest medium sets the time, not their sum.
TEST(BackupDurability, TheStoresAreCommittedAtOnce) {
    TestDisks d;
    ASSERT_TRUE(d.build());
    const std::string second = d.dir.file("second.img");
    ASSERT_TRUE(copyFile(d.target, second));
    CommitMeeting meeting;
    Ref<MeetingFile> a = MeetingFile::open(d.target, meeting);
    Ref<MeetingFile> b = MeetingFile::open(second, meeting);
    ASSERT_TRUE(a && b);
    Ref<BackupSettings> s = settingsFor("both", false);
    s->setWholeDisk(false);
    Ref<CopyTask> task = ImagingCopyTask::createImage(
        partitionOf(d.source, copytest::DiskLayout::kFatStart),
        mediaList({Medium::create(a, T::kImageStart), Medium::create(b, T::kImageStart)}), s);
    ASSERT_TRUE(task);
    task->start();
    ASSERT_TRUE(waitForEnd(task));
    EXPECT_EQ(task->resultCode(), 0u);
    EXPECT_TRUE(task->copyCompleted());
    EXPECT_GE(meeting.begun[0], 1);
    EXPECT_EQ(meeting.begun[0], meeting.begun[1]);
    EXPECT_FALSE(meeting.missed) << "a commit waited for another to end first";
    for (const std::string& path : {d.target, second}) {
        Ref<ImageFileSet> image = openImage(path, T::kImageStart, "both");
        ASSERT_TRUE(image);
        EXPECT_FALSE(image->header()->getStream(0)->incomplete());
    }
}
