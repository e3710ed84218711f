// Several threads writing different files of one volume at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "FatTestKit.h"
#include "runtime/core/Thread.h"

using namespace fattest;

namespace {

// Four threads create, fill and partly cut their own files in one folder of a new image, once for
// each FAT width. Errors inside the threads are only counted, and the count is checked after the
// joins. The volume reference is then dropped, and fsck, a second open and mcopyOut judge what
// reached the image.
struct ThreadCase {
    int fatBits;
    u32 clusterSectors;
    u64 imageBytes;
};

class FatConcurrency : public ::testing::TestWithParam<ThreadCase> {};

TEST_P(FatConcurrency, FourWritersInOneFolder) {
    const ThreadCase c = GetParam();
    testkit::TempDir tmp;
    const std::string img = tmp.file("vol.img");
    ASSERT_TRUE(makeImage(img, c.imageBytes, c.fatBits, c.clusterSectors));
    constexpr u32 kThreads = 4;
    auto name = [](u32 t) { return "Vantora Images/stream number " + std::to_string(t) + ".img"; };
    // Lengths run from 180000 to 189999 and each thread has its own seed, so bytes landing in
    // another writer's file show up in the comparison.
    auto data = [](u32 t) { return pattern(180000 + t * 3333, 100 + t); };
    {
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        std::atomic<u32> failures{0};
        std::vector<Ref<Thd>> threads;
        for (u32 t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop goes on changing it. The rest is captured by
            // reference, which holds because the threads are joined before those variables go out
            // of scope.
            threads.push_back(Thd::spawn("writer", 8, Thd::kDefaultStack, FnExec::create([&, t] {
                // Every writer creates the folder too: only one may win, all must see it.
                if (!vol->openDirectory(String::create("Vantora Images"), 11)) ++failures;
                const Bytes bytes = data(t);
                Ref<FatFile> f = vol->openFile(String::create(name(t)), 10);
                if (!f) {
                    ++failures;
                    return;
                }
                // Small uneven pieces so that the writers' clusters interleave.
                for (size_t done = 0; done < bytes.size();) {
                    const u32 n = u32(std::min<size_t>(1000 + 97 * t, bytes.size() - done));
                    if (f->write(bytes.data() + done, n) != n) {
                        ++failures;
                        return;
                    }
                    done += n;
                }
                // Half of them also cut their file and write on.
                if (t % 2) {
                    // Cuts the file at 50000 and appends the next 10000 bytes of the same pattern,
                    // so it ends at 60000 while other threads may be taking the freed clusters.
                    f->seek(50000, 0, false);
                    if (!f->truncate() || f->write(bytes.data() + 50000, 10000) != 10000) ++failures;
                }
            })));
        }
        for (auto& th : threads) {
            ASSERT_TRUE(th);
            th->join();
        }
        EXPECT_EQ(failures.load(), 0u);
    }
    testkit::CommandResult r = fsck(img);
    EXPECT_TRUE(r.ok()) << r.describe() << r.out;
    // One folder, not one per writer.
    {
        Ref<FatVolume> vol = openImage(img);
        ASSERT_TRUE(vol);
        FatEntryInfo info;
        EXPECT_TRUE(vol->rootDirectory()->entryInfo(0, &info));
        // A second folder made by a losing thread would appear as entry 1.
        EXPECT_FALSE(vol->rootDirectory()->entryInfo(1, &info));
    }
    for (u32 t = 0; t < kThreads; ++t) {
        Bytes want = data(t);
        // The rewritten part came from the same offsets, so the expected content is simply the
        // first 60000 bytes.
        if (t % 2) want.resize(60000);
        Bytes got;
        ASSERT_TRUE(mcopyOut(img, "/" + name(t), &got));
        EXPECT_TRUE(got == want) << t;
    }
}

INSTANTIATE_TEST_SUITE_P(Types, FatConcurrency,
                         ::testing::Values(ThreadCase{12, 4, 8u << 20}, ThreadCase{16, 4, 32u << 20},
                                           ThreadCase{32, 1, 40u << 20}));

}  // namespace
