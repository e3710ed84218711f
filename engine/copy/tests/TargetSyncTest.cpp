// Committing several targets at once: each answer belongs to its own device, and the
// commits overlap instead of running one after another.
#include <gtest/gtest.h>

#include <errno.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "engine/copy/TargetSync.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

// Counts the commits under way; each commit waits (bounded) until `expected` of them
// are under way together, and records whether that happened.
struct CommitGate {
    std::mutex m;
    std::condition_variable cv;
    int inside = 0;
    int expected = 0;
    int overlapped = 0;
    void enterAndWait() {
        std::unique_lock<std::mutex> g(m);
        ++inside;
        cv.notify_all();
        if (cv.wait_for(g, std::chrono::seconds(20), [&] { return inside >= expected; })) ++overlapped;
    }
};

class GatedFile : public FileBlockDev {
public:
    static Ref<GatedFile> open(const std::string& path, CommitGate& gate, bool failing) {
        u32 ss = 0;
        u64 sectors = 0;
        bool blk = false;
        const int fd = openChecked(path, Settings{}, ss, sectors, blk);
        if (fd < 0) return nullptr;
        Ref<GatedFile> f(new GatedFile(path, ss, sectors, fd, gate, failing));
        (void)finish(f);  // answers f itself
        return f;
    }

protected:
    int syncData(int fd) override {
        gate_.enterAndWait();
        if (!failing_) return ::fdatasync(fd);
        errno = EIO;
        return -1;
    }

private:
    GatedFile(const std::string& path, u32 ss, u64 sectors, int fd, CommitGate& gate, bool failing)
        : FileBlockDev(path, Settings{}, ss, sectors, fd, false), gate_(gate), failing_(failing) {}
    CommitGate& gate_;
    bool failing_;
};

}  // namespace

TEST(TargetSyncTest, CommitsEveryFileAtOnceAndAnswersPerDevice) {
    testkit::TempDir dir;
    for (bool dropCache : {false, true}) {
        SCOPED_TRACE(testing::Message() << "drop cache " << dropCache);
        CommitGate gate;
        gate.expected = 3;
        std::vector<Ref<BlockDev>> devices;
        std::vector<bool> expected;
        for (int i = 0; i < 3; ++i) {
            const std::string path = dir.file(std::array<const char*, 3>{"t0.img", "t1.img", "t2.img"}[i]);
            ASSERT_TRUE(testkit::makeSparseFile(path, 64 * 512));
            Ref<GatedFile> f = GatedFile::open(path, gate, i == 1);
            ASSERT_TRUE(f);
            devices.push_back(f);
            expected.push_back(i != 1);
            if (i == 0) {
                devices.push_back(nullptr);  // a target that no longer takes part
                expected.push_back(true);
                devices.push_back(MemoryBlockDev::create(64));  // nothing of ours to commit
                expected.push_back(true);
            }
        }
        EXPECT_EQ(commitTargets(devices, dropCache), expected) << "the failing file answers false, only it";
        EXPECT_EQ(gate.overlapped, 3) << "every commit saw the others under way";
    }
}
