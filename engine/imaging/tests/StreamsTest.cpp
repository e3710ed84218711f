// Memory streams, the staged filter streams and their lock discipline, the image
// stream writer's final record, and the locked output stream.
#include <atomic>
#include <thread>

#include "engine/base/LockedOutStrm.h"
#include "engine/imaging/ImageStreamWriter.h"
#include "engine/imaging/tests/ImagingTestKit.h"

using namespace imgtest;

namespace {

// Stands in for the folder that a finished stream is reported to: it counts the reports and keeps
// the arguments of the latest one.
class RecordingFolder : public ImageStreamFinisher {
public:
    bool finishStream(const Ref<String>& name, u64 start, bool volume, bool raw, u64 length, u64 blockCount,
                      u64 highestBlock, bool complete) override {
        ++calls;
        this->name = sv(name);
        this->start = start, this->volume = volume, this->raw = raw, this->length = length;
        this->blockCount = blockCount, this->highest = highestBlock, this->complete = complete;
        return true;
    }
    int calls = 0;
    std::string name;
    u64 start = 0, length = 0, blockCount = 0, highest = 0;
    // raw starts as true, the opposite of what the test expects, so a report that didn't set it
    // would be noticed.
    bool volume = false, raw = true, complete = false;
};

}  // namespace

TEST(MemStreams, WritesAndReadsStopAtTheirBounds) {
    Ref<MemOutStrm> out = MemOutStrm::create(4);
    const char ten[] = "0123456789";
    EXPECT_EQ(out->write(ten, 10), 4u);
    // A full stream takes 0 bytes and keeps what it has, as the comparison below confirms.
    EXPECT_EQ(out->write(ten, 10), 0u);
    EXPECT_EQ(Mem::compare(out->data(), "0123", 4), 0);
    u8 external[3];
    // A new buffer replaces both the memory and the capacity and puts the position back to 0.
    out->setBuffer(external, sizeof external);
    EXPECT_EQ(out->position(), 0u);
    EXPECT_EQ(out->write(ten + 5, 5), 3u);
    EXPECT_EQ(Mem::compare(external, "567", 3), 0);
    // Without a buffer the capacity is zero, so nothing is accepted.
    EXPECT_EQ(MemOutStrm::create()->write(ten, 1), 0u);

    Ref<MemInStrm> in = MemInStrm::create(ten, 6);
    u8 got[8];
    EXPECT_EQ(in->read(got, 4), 4u);
    EXPECT_EQ(in->read(got, 4), 2u);
    EXPECT_EQ(in->read(got, 4), 0u);
    EXPECT_EQ(MemInStrm::create()->read(got, 4), 0u);
}

TEST(OutFilterBase, WritesPassAtMostOneStagingBufferAndZeroBytesEnd) {
    auto s = makeRef<StagedOut>(8);
    // Of 12 bytes one staging buffer of 8 goes through, and a caller has to offer "89AB" again.
    EXPECT_EQ(s->write("0123456789AB", 12), 8u);
    // A write of zero bytes is the end signal. It reaches end() and passes no data.
    EXPECT_EQ(s->write("xy", 0), 0u);
    EXPECT_EQ(s->ends, 1);
    EXPECT_EQ(std::string(s->passed.begin(), s->passed.end()), "01234567");
}

// getBuffer lends out the staging buffer and locks the stream, and commit passes on the data and
// unlocks it. Each call made in the wrong state must log a warning and change nothing.
TEST(OutFilterBase, LockedStreamRefusesEverythingButCommit) {
    LogCapture log;
    auto s = makeRef<StagedOut>(8);
    EXPECT_EQ(s->commit(4), 0u);
    EXPECT_TRUE(log.has("WARNING] Call to OutFilterBase::commit while not locked"));
    EXPECT_TRUE(s->passed.empty());

    Ref<MemOutStrm> buf = s->getBuffer();
    ASSERT_TRUE(buf);
    EXPECT_EQ(buf->capacity(), 8u);
    Mem::copy(buf->data(), "abc", 3);
    // The staging buffer is shared, so a write let through here would overwrite the "abc" that the
    // borrower has placed in it.
    EXPECT_EQ(s->write("zz", 2), 0u);
    EXPECT_TRUE(log.has("WARNING] Call to OutFilterBase::write while locked!"));
    EXPECT_EQ(s->getBuffer(), nullptr);
    EXPECT_TRUE(log.has("WARNING] Call to OutFilterBase::getBuffer while locked: "));
    s->eof();
    EXPECT_TRUE(log.has("WARNING] Call to eof OutFilterBase::eof while locked!"));
    EXPECT_EQ(s->ends, 0);
    // The commit unlocks the stream, so the next write works, and the refused "zz" has left no
    // trace in the result.
    EXPECT_EQ(s->commit(3), 3u);
    EXPECT_EQ(s->write("de", 2), 2u);
    EXPECT_EQ(std::string(s->passed.begin(), s->passed.end()), "abcde");
}

TEST(InFilterBase, ReadsTakeWhatIsHeldAndLockWhileDataIsLent) {
    LogCapture log;
    Bytes src(100);
    // Each byte equals its index, so a value that is read tells the position it came from.
    for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<u8>(i);
    auto s = makeRef<StagedIn>(src, 16);
    u8 got[64];
    EXPECT_EQ(s->read(got, 48), 16u);  // one staging window, whatever was asked
    EXPECT_EQ(got[15], 15);
    // However much is asked for, one window is lent: bytes 16 to 31. Lending doesn't advance the
    // position, which is left to consume.
    Ref<MemInStrm> lent = s->getData(~0u);
    ASSERT_TRUE(lent);
    EXPECT_EQ(lent->size(), 16u);
    EXPECT_EQ(lent->data()[0], 16);
    EXPECT_EQ(s->read(got, 4), 0u);
    EXPECT_TRUE(log.has("WARNING] Call to InFilterBase::read while locked!"));
    EXPECT_EQ(s->getData(4), nullptr);
    EXPECT_TRUE(log.has("WARNING] Call to InFilterBase::getData while locked!"));
    // Ten of the 16 lent bytes are used up, so reading goes on at 16 + 10 = 26 and the other six
    // are offered again.
    s->consume(10);
    EXPECT_EQ(s->read(got, 1), 1u);
    EXPECT_EQ(got[0], 26);
    s->consume(1);
    EXPECT_TRUE(log.has("WARNING] Call to InFilterBase::consume while not locked"));
    // The refused consume must not have moved the position: the next byte is 27, not 28.
    EXPECT_EQ(s->read(got, 1), 1u);
    EXPECT_EQ(got[0], 27);
}

TEST(ImageStreamWriter, LastReleaseEndsTheFileAndRecordsTheStream) {
    for (bool complete : {false, true}) {
        auto inner = makeRef<StagedOut>(16);
        auto folder = makeRef<RecordingFolder>();
        {
            Ref<ImageStreamWriter> w = ImageStreamWriter::create(inner, str("ABCD"), folder, 63, true);
            EXPECT_EQ(w->write("0123456789", 10), 10u);
            Ref<MemOutStrm> b = w->getBuffer();
            ASSERT_TRUE(b);
            Mem::copy(b->data(), "xyz", 3);
            EXPECT_EQ(w->commit(3), 3u);
            w->setBlockCount(7);
            w->setHighestBlock(9);
            if (complete) w->markComplete();
            EXPECT_EQ(folder->calls, 0);
        }
        EXPECT_EQ(inner->ends, 1);
        ASSERT_EQ(folder->calls, 1);
        EXPECT_EQ(folder->name, "ABCD");
        EXPECT_EQ(folder->start, 63u);
        EXPECT_TRUE(folder->volume);
        EXPECT_FALSE(folder->raw);
        // Bytes written directly and bytes committed through the lent buffer both count: 10 + 3.
        EXPECT_EQ(folder->length, 13u);
        EXPECT_EQ(folder->blockCount, 7u);
        EXPECT_EQ(folder->highest, 9u);
        EXPECT_EQ(folder->complete, complete);
    }
}

TEST(ImageStreamWriter, RecordedLengthCountsOnlyWhatTheFileTook) {
    // The inner stream takes at most 4 bytes a time, so 4 of the 10 offered are stored and the
    // recorded length must say 4.
    auto inner = makeRef<StagedOut>(16, 4);
    auto folder = makeRef<RecordingFolder>();
    {
        Ref<ImageStreamWriter> w = ImageStreamWriter::create(inner, str("s"), folder, 0, false);
        EXPECT_EQ(w->write("0123456789", 10), 4u);
    }
    EXPECT_EQ(folder->length, 4u);
}

TEST(LockedOutStrm, WritersOfManyThreadsNeverOverlapInTheInnerStream) {
    // An inner stream that notices a second writer entering while one is inside.
    class Detecting : public OutStrm {
    public:
        u32 write(const void*, u32 n) override {
            // exchange returns the previous value, so true means that another thread is already
            // inside.
            if (inside.exchange(true)) overlaps.fetch_add(1);
            // Yielding inside the marked section gives other threads a chance to enter, which
            // makes a missing lock far likelier to show.
            std::this_thread::yield();
            bytes.fetch_add(n);
            inside.store(false);
            return n;
        }
        // The fields are atomic so that the detector itself stays free of data races if the lock
        // under test fails.
        std::atomic<bool> inside{false};
        std::atomic<int> overlaps{0};
        std::atomic<u64> bytes{0};
    };
    auto inner = makeRef<Detecting>();
    Ref<LockedOutStrm> locked = LockedOutStrm::create(inner);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 500; ++i) EXPECT_EQ(locked->write("line\n", 5), 5u);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(inner->overlaps.load(), 0);
    // The byte total shows that no write was dropped: 4 threads, 500 writes each, 5 bytes a write.
    EXPECT_EQ(inner->bytes.load(), 4u * 500 * 5);
    EXPECT_EQ(LockedOutStrm::create(nullptr), nullptr);
}
