// Pipeline jobs: device transfers with and without a block mapper, and a whole backup
// and restore of a device with bad sectors through encode, write, decode and transfer
// jobs on the thread pool.
#include "engine/ThreadPool.h"
#include "engine/imaging/BlockList.h"
#include "engine/imaging/ExtentListSource.h"
#include "engine/imaging/ImagingJobs.h"
#include "engine/imaging/tests/ImagingTestKit.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FaultBlockDev.h"

using namespace imgtest;

namespace {

// Shifts blocks below `from` by 0 and the rest by `by`.
class StepMapper : public BlockMapper {
public:
    StepMapper(u64 from, s64 by) : from_(from), by_(by) {}
    s64 shift(u64 sector) override { return sector < from_ ? 0 : by_; }

private:
    u64 from_;
    s64 by_;
};

// Runs a job on the pool and blocks until it is finished. The job is handed back so that a caller
// can read its results in the same expression.
template <class Job>
Ref<Job> runOn(const Ref<ThreadPool>& pool, Ref<Job> job) {
    pool->submit(job);
    job->wait();
    return job;
}

}  // namespace

TEST(DeviceTransferJob, StopsAtTheDeviceEndAndReportsWhatMoved) {
    Ref<MemoryBlockDev> dev = patternedDevice(100);
    Region r = giveBuffer(dev, 32 * 512);
    // Sectors 90 to 99 exist, so 10 of the 20 requested can move. The 512 is a byte offset into
    // the transfer buffer: sector 90 lands one sector in, and sector 99 at 512 + 9 * 512.
    Ref<DeviceTransferJob> job = DeviceTransferJob::create(dev, 90, 20, 512, DeviceTransferJob::kRead);
    job->run();
    // run() was called directly, without a pool, so this shows that the job itself signals its
    // completion.
    EXPECT_TRUE(job->done()->tryWait());
    EXPECT_EQ(job->blocksDone(), 10u);
    EXPECT_EQ(Bytes(r.mem->address() + 512, r.mem->address() + 1024), sectorPattern(90, 512));
    EXPECT_EQ(Bytes(r.mem->address() + 10 * 512, r.mem->address() + 11 * 512), sectorPattern(99, 512));
}

// Blocks 0 to 9 stay in place and 10 to 19 go to sectors 42 to 51. One request can't cover both
// targets, hence two requests for 20 blocks.
TEST(DeviceTransferJob, MapperSplitsRequestsWhereTheShiftChanges) {
    Ref<CountingBlockDev> dev = CountingBlockDev::create(MemoryBlockDev::create(200));
    Region r = giveBuffer(dev, 20 * 512);
    // A write job takes its data from the device's transfer buffer, so the patterns are placed
    // there before the job runs.
    for (u32 i = 0; i < 20; ++i) Mem::copy(r.mem->address() + i * 512, sectorPattern(i, 512).data(), 512);
    Ref<DeviceTransferJob> job =
        DeviceTransferJob::create(dev, 0, 20, 0, DeviceTransferJob::kWrite, makeRef<StepMapper>(10, 32));
    job->run();
    EXPECT_EQ(job->blocksDone(), 20u);
    EXPECT_EQ(dev->counts(BlockIo::WriteFromBuffer).requests, 2u);
    Bytes got(512);
    // Checking the first and last block of each run catches a split that is off by one.
    for (u64 s : {0, 9}) {
        ASSERT_EQ(dev->read(s, 1, got.data()), 1u) << s;
        EXPECT_EQ(got, sectorPattern(s, 512)) << s;
    }
    for (u64 s : {10, 19}) {
        ASSERT_EQ(dev->read(s + 32, 1, got.data()), 1u) << s;
        EXPECT_EQ(got, sectorPattern(s, 512)) << s;
    }
}

TEST(DeviceTransferJob, ShortRequestsGoOnAndFailuresStop) {
    Ref<FaultBlockDev> dev = FaultBlockDev::create(patternedDevice(64));
    Region r = giveBuffer(dev, 40 * 512);
    // At three sectors a request, 20 blocks need seven requests. A short answer must make the job
    // go on with the rest and not end it.
    dev->setMaxSectorsPerRequest(3);
    Ref<DeviceTransferJob> limited = DeviceTransferJob::create(dev, 0, 20, 0, DeviceTransferJob::kRead);
    limited->run();
    EXPECT_EQ(limited->blocksDone(), 20u);
    dev->setMaxSectorsPerRequest(0);
    dev->addUnreadable(30);
    Ref<DeviceTransferJob> failing = DeviceTransferJob::create(dev, 25, 10, 0, DeviceTransferJob::kRead);
    failing->run();
    // Sectors 25 to 29 move, then 30 fails. The readable sectors 31 to 34 are not attempted, so
    // the count is the length of the unbroken start.
    EXPECT_EQ(failing->blocksDone(), 5u);
    // A shift of -5 would put block 2 at sector -3. The job must move nothing, even though block 5
    // would map to the valid sector 0.
    Ref<DeviceTransferJob> before0 =
        DeviceTransferJob::create(dev, 2, 4, 0, DeviceTransferJob::kRead, makeRef<StepMapper>(0, -5));
    before0->run();
    EXPECT_EQ(before0->blocksDone(), 0u);
}

TEST(ImagingJobs, CompareAndWriteReportWhatTheyFound) {
    const Bytes a(100, 1), b(100, 1);
    Bytes c = a;
    // The difference sits in the last byte, so a comparison that stops early would miss it.
    c[99] = 2;
    EXPECT_TRUE(runOn(ThreadPool::create(1), CompareJob::create(a.data(), b.data(), 100))->equal());
    Ref<CompareJob> differ = CompareJob::create(a.data(), c.data(), 100);
    differ->run();
    EXPECT_FALSE(differ->equal());

    // The stream accepts at most 8 bytes a write, so 30 bytes need four rounds: 8, 8, 8 and 6.
    auto out = makeRef<StagedOut>(8, 8);
    Ref<WriteJob> w = WriteJob::create(out, a.data(), 30);
    w->run();
    EXPECT_EQ(w->written(), 30u);  // several staging buffers, one write each
    EXPECT_FALSE(w->isShort());
    // This stream is full after 10 bytes and then takes 0, which must end the job as short and not
    // keep it looping.
    Ref<MemOutStrm> small = MemOutStrm::create(10);
    Ref<WriteJob> full = WriteJob::create(small, a.data(), 30);
    full->run();
    EXPECT_EQ(full->written(), 10u);
    EXPECT_TRUE(full->isShort());
}

TEST(ImagingPipeline, BackupWithRetryPassAndRestoreOntoABlankDevice) {
    const u64 sectors = 4000, areaStart = 40;
    Ref<FaultBlockDev> source = FaultBlockDev::create(patternedDevice(areaStart + sectors));
    // Counted from areaStart, blocks 100 to 102 and block 2000 can't be read.
    source->addUnreadable(areaStart + 100, 3);
    source->addUnreadable(areaStart + 2000);
    const std::vector<SectorExtent> used = {{10, 999}, {1500, 3999}};
    Region srcBuf = giveBuffer(source, 64 * 512);
    Ref<ThreadPool> pool = ThreadPool::create(3);

    // Backup: encoder reads in one half while the other half is written out.
    auto file = makeRef<StagedOut>(0x20000);
    Ref<MemOutStrm> halves[2] = {MemOutStrm::create(), MemOutStrm::create()};
    Bytes halfMem[2] = {Bytes(16384), Bytes(16384)};
    // Encodes into one half while the write of the other is in flight. Half 0 is filled and its
    // write submitted, half 1 is filled meanwhile, and the wait for half 0 comes before half 1 is
    // submitted. This keeps the output in order and frees a half before it is filled again.
    auto copy = [&](const Ref<BlockStreamEncoder>& enc) {
        int h = 0;
        Ref<WriteJob> pending;
        for (;;) {
            // Setting the buffer also puts the write position back to 0, so each round fills the
            // half from its start.
            halves[h]->setBuffer(halfMem[h].data(), 16384);
            Ref<EncodeJob> e = runOn(pool, EncodeJob::create(enc, halves[h], 16384));
            // The wait comes before the test for the end, so no write is still running when the
            // lambda returns and the next pass appends to the same file.
            if (pending) {
                pending->wait();
                // A failed assertion in here leaves the lambda, not the test.
                ASSERT_FALSE(pending->isShort());
            }
            if (e->produced() == 0) break;
            pending = WriteJob::create(file, halfMem[h].data(), e->produced());
            pool->submit(pending);
            h ^= 1;
        }
    };
    Ref<BlockStreamEncoder> first = BlockStreamEncoder::create(source, makeRef<ListSource>(used), areaStart, srcBuf.region,
                                                               BlockStreamEncoder::kRecordBad,
                                                               BlockStreamEncoder::EndRecord::Hold);
    copy(first);
    // The three neighbours 100 to 102 count as one range and block 2000 as the other.
    ASSERT_EQ(first->badRanges().size(), 2u);
    source->clearUnreadable();
    // The retry pass can now recover 100, 102 and 2000. It must narrow the range 100 to 102 down
    // to the one block that is still bad.
    source->addUnreadable(areaStart + 101);  // stays bad in the retry pass too
    Ref<BlockStreamEncoder> retry = BlockStreamEncoder::create(source, ExtentListSource::create(first->badRanges()),
                                                               areaStart, srcBuf.region, BlockStreamEncoder::kBisect);
    copy(retry);
    const u64 usedBlocks = 990 + 2500;
    // The first pass gives 3486 of the 3490 used blocks and the retry 3 more, which leaves out
    // just block 101.
    EXPECT_EQ(first->blocksEmitted() + retry->blocksEmitted(), usedBlocks - 1);

    // Restore: decode into a block list on the target's transfer buffer, then write
    // each run with one device request.
    Ref<CountingBlockDev> target = CountingBlockDev::create(MemoryBlockDev::create(areaStart + sectors));
    Region tgtBuf = giveBuffer(target, 48 * 512);
    // The list lies directly on the target's transfer buffer, so decoded blocks are already where
    // the device write takes them from. It has room for 48 blocks.
    Ref<BlockList> batch = BlockList::create(tgtBuf.mem->address(), 48 * 512, 512);
    // The decoder adds areaStart to the stream's block numbers, so the runs below carry target
    // sectors.
    Ref<BlockStreamDecoder> decoder = BlockStreamDecoder::create(areaStart, batch);
    auto input = makeRef<StagedIn>(file->passed, 0x20000);
    // The guard bounds the loop: a decoder that makes no progress fails the check for ended()
    // below and doesn't hang the test.
    for (int guard = 0; guard < 10000 && !decoder->ended(); ++guard) {
        Ref<DecodeJob> d = runOn(pool, DecodeJob::create(decoder, input));
        ASSERT_FALSE(decoder->damaged());
        u8* data = nullptr;
        u64 firstBlock = 0;
        u32 count = 0;
        while (batch->nextRun(data, firstBlock, count)) {
            // The transfer job wants a byte offset into the device's buffer, so the run's pointer
            // is turned into one.
            const u32 offset = static_cast<u32>(data - tgtBuf.mem->address());
            Ref<DeviceTransferJob> t =
                runOn(pool, DeviceTransferJob::create(target, firstBlock, count, offset, DeviceTransferJob::kWrite));
            ASSERT_EQ(t->blocksDone(), count);
        }
        // Rewinding makes room for the next batch. It must wait until all runs are written,
        // because they point into the same memory.
        batch->rewind();
        // Nothing offered means that the input is used up. If the end record hasn't been seen by
        // then, the check after the loop fails.
        if (d->offered() == 0) break;
    }
    pool->shutdown();
    EXPECT_TRUE(decoder->ended());

    Bytes got(512), blank(512, 0);
    for (u64 s = 0; s < sectors; ++s) {
        bool isUsed = false;
        for (const SectorExtent& e : used) isUsed |= s >= e.first && s <= e.last;
        ASSERT_EQ(target->read(areaStart + s, 1, got.data()), 1u) << s;
        // Sectors 0 to 9 and 1000 to 1499 lie outside the used extents and 101 was lost in both
        // passes, so on the target they must still hold the zeros of a new device.
        if (isUsed && s != 101) {
            ASSERT_EQ(got, sectorPattern(areaStart + s, 512)) << "sector " << s;
        } else {
            ASSERT_EQ(got, blank) << "sector " << s;
        }
    }
}
