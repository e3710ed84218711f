// Faults of the source and the targets: unreadable source sectors recovered down to the
// last readable one, targets that fail their writes given up with their reason while
// the others finish, smaller and larger targets, mismatches planted on one target.
#include <gtest/gtest.h>

#include <set>

#include "fanvor/tests/CopierTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/io/StdIO.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

using namespace fanvortest;

namespace {

const Mode kModes[] = {
    {"heap", 0, false, false, 2},
    {"heap_overlapped", 1, false, false, 2},
    {"shared", 0, true, false, 2},
    {"shared_overlapped", 1, true, false, 2},
    {"retrypass", 0, false, true, 2},
    {"retrypass_overlapped_shared", 1, true, true, 2},
};

// A target that already holds other data, so that zeros written are seen.
Ref<MemoryBlockDev> filledTarget(u64 sectors) {
    Ref<MemoryBlockDev> d = MemoryBlockDev::create(sectors);
    std::vector<u8> ff(512 * 64, 0xFF);
    for (u64 lba = 0; lba < sectors; lba += 64) {
        const u32 n = u32(std::min<u64>(64, sectors - lba));
        EXPECT_EQ(d->write(lba, n, ff.data()), n);
    }
    return d;
}

// Captures the copier's standard output for one test.
class Capture {
public:
    Capture() : strm_(CaptureStrm::create()) { StdIO::stdOut(strm_); }
    ~Capture() { StdIO::stdOut(nullptr); }
    std::string text() const { return strm_->text(); }

private:
    Ref<CaptureStrm> strm_;
};

TEST(CopierFault, UnreadableSourceSectorsAreRecoveredToTheLastReadableOne) {
    // The bad sectors sit inside chunks, at a chunk's edge, in a run, and in the last block
    // (the copy's very last sector among them).
    constexpr u64 kSectors = 3000;
    const std::set<u64> bad{5, 63, 64, 700, 701, 702, 703, 2990, kSectors - 1};
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Ref<MemoryBlockDev> plain = patterned(kSectors);
        Ref<FaultBlockDev> source = FaultBlockDev::create(plain);
        for (u64 s : bad) source->addUnreadable(s);
        Ref<BlockDev> a = filledTarget(kSectors), b = filledTarget(kSectors);
        Ref<CopierMult> c = copier(source, {a, b});
        ASSERT_TRUE(configure(c, m, false, 0x10000, 32));
        ASSERT_TRUE(runToEnd(c));
        EXPECT_TRUE(c->copyCompleted());
        EXPECT_EQ(c->readErrors(), bad.size());
        EXPECT_EQ(c->writeErrors(), 0u);
        for (const Ref<BlockDev>& t : {a, b}) {
            for (u64 lba = 0; lba < kSectors; ++lba) {
                if (bad.count(lba)) {
                    ASSERT_TRUE(zeros(t, lba, 1)) << "sector " << lba;
                } else {
                    ASSERT_TRUE(same(plain, t, lba, 1)) << "sector " << lba;
                }
            }
        }
    }
}

TEST(CopierFault, WithoutRetriesABadChunkCountsWhole) {
    Ref<MemoryBlockDev> plain = patterned(1024);
    Ref<FaultBlockDev> source = FaultBlockDev::create(plain);
    source->addUnreadable(100);  // inside chunk 96..127
    Ref<BlockDev> t = filledTarget(1024);
    Ref<CopierMult> c = copier(source, {t});
    ASSERT_TRUE(configure(c, {"off", 0, false, false, CopierMultConfig::kNoRetries}, false, 0x10000, 32));
    ASSERT_TRUE(runToEnd(c));
    EXPECT_EQ(c->readErrors(), 32u);
    EXPECT_TRUE(same(plain, t, 0, 100));
    EXPECT_TRUE(zeros(t, 100, 28));
    EXPECT_TRUE(same(plain, t, 128, 1024 - 128));
}

TEST(CopierFault, AFailingTargetIsDroppedWhileTheOthersFinish) {
    constexpr u64 kSectors = 4096;
    constexpr u64 kFailFrom = 1500;  // inside the block 1024..1535
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Ref<MemoryBlockDev> source = patterned(kSectors);
        Ref<BlockDev> a = MemoryBlockDev::create(kSectors), c2 = MemoryBlockDev::create(kSectors);
        Ref<FaultBlockDev> failing = FaultBlockDev::create(MemoryBlockDev::create(kSectors));
        failing->setWriteFailFrom(kFailFrom);
        Ref<CopierMult> c = copier(source, {a, failing, c2});
        ASSERT_TRUE(configure(c, m, true, 0x40000, 64, 1));
        ASSERT_TRUE(runToEnd(c));
        EXPECT_TRUE(c->copyCompleted());
        EXPECT_TRUE(c->targetFailed(1));
        EXPECT_EQ(c->dropReason(1), u32(kDropCopyWrite));
        const u64 block = m.shared ? 64 : 512;
        const u64 blockStart = kFailFrom / block * block;
        EXPECT_EQ(c->dropPosition(1), blockStart);
        EXPECT_EQ(c->sectorsWritten(1), blockStart);
        EXPECT_GE(c->targetWriteErrors(1), 1u);
        EXPECT_FALSE(c->targetFailed(0));
        EXPECT_FALSE(c->targetFailed(2));
        EXPECT_EQ(c->targetWriteErrors(0) + c->targetWriteErrors(2), 0u);
        EXPECT_EQ(c->verifyErrors(), 0u);
        EXPECT_TRUE(c->verifyCompleted());
        EXPECT_TRUE(same(source, a, 0, kSectors));
        EXPECT_TRUE(same(source, c2, 0, kSectors));
        EXPECT_TRUE(same(source, failing, 0, blockStart));
    }
}

TEST(CopierFault, WhenEveryTargetIsGivenUpTheCopyFails) {
    Ref<MemoryBlockDev> plain = patterned(8192);
    Ref<GateDev> source(new GateDev(plain, ~u64(0)));
    std::vector<Ref<BlockDev>> targets;
    for (u64 from : {100, 3000}) {
        Ref<FaultBlockDev> t = FaultBlockDev::create(MemoryBlockDev::create(8192));
        t->setWriteFailFrom(from);
        targets.push_back(t);
    }
    Ref<CopierMult> c = copier(source, targets);
    ASSERT_TRUE(configure(c, {"heap", 1, false, false, 1}, true, 0x10000, 32, 1));
    ASSERT_TRUE(runToEnd(c));
    EXPECT_FALSE(c->copyCompleted());
    EXPECT_FALSE(c->verifyCompleted());
    EXPECT_EQ(c->resultCode(), u32(kResultTargetFailed));
    EXPECT_TRUE(c->targetFailed(0) && c->targetFailed(1));
    // The source is not read on once nothing is left to write to.
    EXPECT_LT(source->reads(), 8192u / 32u);
}

TEST(CopierFault, WriteFailuresWithoutALimitAreCountedOnce) {
    // Without a limit the target keeps its place: every sector it refused counts once,
    // and everything before the failure reached it.
    Ref<MemoryBlockDev> source = patterned(2048);
    Ref<MemoryBlockDev> inner = MemoryBlockDev::create(2048);
    Ref<FaultBlockDev> target = FaultBlockDev::create(inner);
    target->setWriteFailFrom(777);
    Ref<CopierMult> c = copier(source, {target});
    ASSERT_TRUE(configure(c, {"heap", 1, false, false, 1}, false, 0x10000, 32, 0));
    ASSERT_TRUE(runToEnd(c));
    EXPECT_FALSE(c->targetFailed(0));
    EXPECT_EQ(c->targetWriteErrors(0), 2048u - 777u);
    EXPECT_TRUE(same(source, inner, 0, 777));
}

// A target's write rules change once the retry pass reads the block again, so the drop
// falls in the retry pass: reason 2 for a block the source could not read, 3 for a block
// the target could not write.
TEST(CopierFault, RetryPassDropsCarryTheirOwnReason) {
    // Blocks of 128 sectors, chunks of 32: the gate holds the retry pass's first read of
    // the chunk named, then every write to the target fails.
    struct Case {
        const char* name;
        bool sourceError;
        u64 gate;
        u32 reason;
        u64 dropAt;
    };
    constexpr u64 kBad = 300;  // block 256..383, the copy's last
    const Case cases[] = {
        {"source block", true, 288, kDropRetryReadBlock, 288},
        {"target block", false, 256, kDropRetryWriteBlock, 256},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        constexpr u64 kSectors = 384;
        Ref<MemoryBlockDev> plain = patterned(kSectors);
        Ref<FaultBlockDev> faulty = FaultBlockDev::create(plain);
        Ref<FaultBlockDev> target = FaultBlockDev::create(MemoryBlockDev::create(kSectors));
        // The copy pass's shortfall stays below the limit of 8: one sector of the
        // source, or the block's last four sectors on the target.
        if (k.sourceError) faulty->addUnreadable(kBad);
        else target->setWriteFailFrom(380);
        Ref<GateDev> source(new GateDev(faulty, k.gate, 2));
        Ref<BlockDev> other = MemoryBlockDev::create(kSectors);
        Ref<CopierMult> c = copier(source, {other, target});
        ASSERT_TRUE(configure(c, {"retrypass", 0, false, true, 1}, false, 0x10000, 32, 8));
        c->start();
        ASSERT_TRUE(source->waitArrived());
        EXPECT_EQ(c->state(), u32(kCopierRetrying));
        EXPECT_FALSE(c->targetFailed(1));
        target->setWriteFailFrom(0);
        source->open();
        ASSERT_TRUE(eventually([&] { return c->finished(); }));
        EXPECT_TRUE(c->targetFailed(1));
        EXPECT_EQ(c->dropReason(1), k.reason);
        EXPECT_EQ(c->dropPosition(1), k.dropAt);
        EXPECT_FALSE(c->targetFailed(0));
        EXPECT_EQ(c->readErrors(), k.sourceError ? 1u : 0u);
        std::vector<u8> expect = readSectors(plain, 0, kSectors);
        if (k.sourceError) std::fill_n(expect.begin() + kBad * 512, 512, u8(0));
        EXPECT_EQ(readSectors(other, 0, kSectors), expect);
    }
}

TEST(CopierFault, SmallerTargetsStopAtTheirEndAndCountWhatTheyMissed) {
    constexpr u64 kSource = 10000;
    const u64 sizes[] = {10000, 6000, 4096, 20000, 1};
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.name);
        Ref<MemoryBlockDev> source = patterned(kSource);
        std::vector<Ref<BlockDev>> targets;
        for (u64 s : sizes) targets.push_back(filledTarget(s));
        Ref<CopierMult> c = copier(source, targets);
        ASSERT_TRUE(configure(c, m, true, 0x40000, 64));
        ASSERT_TRUE(runToEnd(c));
        EXPECT_TRUE(c->verifyCompleted());
        EXPECT_EQ(c->sectorsToCopy(), kSource);
        EXPECT_EQ(c->readErrors(), 0u);
        for (u32 t = 0; t < targets.size(); ++t) {
            SCOPED_TRACE(t);
            const u64 share = std::min(kSource, sizes[t]);
            EXPECT_FALSE(c->targetFailed(t));
            EXPECT_EQ(c->targetWriteErrors(t), 0u);
            EXPECT_EQ(c->targetVerifyErrors(t), 0u);
            EXPECT_EQ(c->sectorsNotReceived(t), kSource - share);
            EXPECT_EQ(c->sectorsWritten(t), share);
            EXPECT_EQ(c->targetTotalSectors(t), 2 * share);
            EXPECT_TRUE(same(source, targets[t], 0, share));
        }
        // The larger target keeps what lies past the copy.
        std::vector<u8> rest = readSectors(targets[3], kSource, 100);
        EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](u8 v) { return v == 0xFF; }));
    }
}

TEST(CopierFault, MoreThanSixteenTargetsUseTheFirstSixteen) {
    Ref<MemoryBlockDev> source = patterned(256);
    std::vector<Ref<BlockDev>> targets;
    for (int i = 0; i < 20; ++i) targets.push_back(MemoryBlockDev::create(256));
    Ref<CopierMult> c = copier(source, targets);
    ASSERT_TRUE(runToEnd(c));
    for (u32 t = 0; t < 16; ++t) EXPECT_TRUE(same(source, targets[t], 0, 256)) << t;
    for (u32 t = 16; t < 20; ++t) EXPECT_TRUE(zeros(targets[t], 0, 256)) << t;
    EXPECT_EQ(c->targetTotalSectors(15), 256u);
    EXPECT_EQ(c->targetTotalSectors(16), 0u);
}

TEST(CopierFault, UnusableDevicesAreRefused) {
    Ref<BlockDev> source = patterned(64);
    Ref<BlockDev> big = MemoryBlockDev::create(64, 4096);
    Ref<BlockDev> ok = MemoryBlockDev::create(64);
    EXPECT_FALSE(copier(nullptr, {ok}));
    EXPECT_FALSE(copier(source, {}));
    EXPECT_FALSE(copier(source, {ok, nullptr}));
    EXPECT_FALSE(copier(source, {ok, big}));
    EXPECT_FALSE(copier(source, {source}));
    Ref<CopierMult> c = copier(source, {ok});
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->configure(0, 0, false, false, 0x10000, 0, false, false, 0));
}

// A mismatch planted on one chosen target is found on that target only, once, at its
// sector; with a limit of 1 it drops that target with the pass's reason.
TEST(CopierFault, VerifyFindsAPlantedMismatchOnTheChosenTargetOnly) {
    constexpr u64 kSectors = 2048;
    for (const Mode& m : kModes) {
        for (u32 chosen : {0u, 2u}) {
            for (u64 planted : {u64(77), kSectors - 3}) {
                for (u32 limit : {0u, 1u}) {
                    SCOPED_TRACE(std::string(m.name) + " target " + std::to_string(chosen) + " sector " +
                                 std::to_string(planted) + " limit " + std::to_string(limit));
                    Capture capture;
                    Ref<MemoryBlockDev> source = patterned(kSectors);
                    std::vector<Ref<BlockDev>> targets;
                    for (u32 t = 0; t < 3; ++t) {
                        Ref<BlockDev> d = MemoryBlockDev::create(kSectors);
                        if (t == chosen) d = Ref<BlockDev>(new AlteringDev(d, planted));
                        targets.push_back(d);
                    }
                    Ref<CopierMult> c = copier(source, targets);
                    ASSERT_TRUE(configure(c, m, true, 0x10000, 32, limit));
                    ASSERT_TRUE(runToEnd(c));
                    for (u32 t = 0; t < 3; ++t) EXPECT_EQ(c->targetVerifyErrors(t), t == chosen ? 1u : 0u) << t;
                    EXPECT_EQ(c->verifyReadErrors(), 0u);
                    const bool lastBlock = m.overlapped && planted + c->blockBytes() / 512 >= kSectors;
                    const std::string line =
                        std::string(lastBlock ? "verify error at end sector " : "verify error at sector ") +
                        std::to_string(planted) + "\n";
                    EXPECT_NE(capture.text().find(line), std::string::npos) << capture.text();
                    EXPECT_EQ(c->targetFailed(chosen), limit == 1);
                    if (limit == 1) {
                        EXPECT_EQ(c->dropReason(chosen), m.overlapped ? u32(kDropVerifyMismatchOverlapped)
                                                                      : u32(kDropVerifyMismatch));
                        EXPECT_EQ(c->dropPosition(chosen), planted);
                    }
                }
            }
        }
    }
}

TEST(CopierFault, UnreadableTargetSectorsInTheVerifyPassDropWithTheirReason) {
    for (u32 overlapped : {0u, 1u}) {
        SCOPED_TRACE(overlapped);
        Capture capture;
        Ref<MemoryBlockDev> source = patterned(1024);
        Ref<FaultBlockDev> target = FaultBlockDev::create(MemoryBlockDev::create(1024));
        target->addUnreadable(500);
        Ref<CopierMult> c = copier(source, {target});
        ASSERT_TRUE(configure(c, {"v", overlapped, false, false, 1}, true, 0x10000, 32, 1));
        ASSERT_TRUE(runToEnd(c));
        EXPECT_TRUE(c->targetFailed(0));
        EXPECT_EQ(c->dropReason(0), overlapped ? u32(kDropVerifyUnreadableOverlapped) : u32(kDropVerifyUnreadable));
        EXPECT_EQ(c->dropPosition(0), 500u);
        EXPECT_EQ(c->targetSectorsDone(0), 1024u + 500u);
        EXPECT_NE(capture.text().find("verify read a error at sector 500\n"), std::string::npos) << capture.text();
    }
}

}  // namespace

namespace {

// Stands for a huge, mostly empty source: reads below dataStart answer at once and leave
// the buffer alone (the copier's buffers start zeroed and nothing else is read there),
// the rest comes from a small memory device holding the data past 2 TiB.
class HugeSourceDev : public BlockDevBase {
public:
    HugeSourceDev(u64 sectors, u64 dataStart, Ref<BlockDev> data)
        : sectors_(sectors), dataStart_(dataStart), data_(std::move(data)) {}
    u32 sectorSize() override { return 512; }
    u64 sectorCount() override { return sectors_; }
    u32 read(u64 lba, u32 count, void* dst) override {
        count = clip(lba, count, sectors_);
        if (lba + count <= dataStart_) return count;
        if (lba < dataStart_) return 0;  // the test's blocks never straddle dataStart
        return data_->read(lba - dataStart_, count, dst);
    }
    u32 write(u64, u32, const void*) override { return 0; }

private:
    u64 sectors_, dataStart_;
    Ref<BlockDev> data_;
};

// Passes writes at and past dataStart to the sparse image file and takes the empty
// blocks before it without writing them.
class SkipEmptyDev : public ForwardingBlockDev {
public:
    SkipEmptyDev(Ref<BlockDev> inner, u64 dataStart) : ForwardingBlockDev(std::move(inner)), dataStart_(dataStart) {}
    u32 write(u64 lba, u32 count, const void* src) override {
        count = clip(lba, count, sectorCount());
        if (lba + count <= dataStart_) return count;
        return inner()->write(lba, count, src);
    }

private:
    u64 dataStart_;
};

TEST(CopierFault, SectorNumbersPastTwoTebibytesReachTheirPlace) {
    constexpr u64 k2TiB = u64(1) << 32;  // sectors
    constexpr u64 kBlock = 0x4000000 / 512;  // 64 MiB blocks
    constexpr u64 kDataStart = k2TiB;
    constexpr u64 kSectors = k2TiB + kBlock;
    testkit::TempDir dir;
    const std::string image = dir.file("huge.img");
    ASSERT_TRUE(testkit::makeSparseFile(image, kSectors * 512));
    Ref<BlockDev> file = FileBlockDev::open(image);
    ASSERT_TRUE(file);
    ASSERT_EQ(file->sectorCount(), kSectors);
    Ref<MemoryBlockDev> data = patterned(kBlock);
    Ref<BlockDev> source(new HugeSourceDev(kSectors, kDataStart, data));
    Ref<BlockDev> target(new SkipEmptyDev(file, kDataStart));
    Ref<CopierMult> c = copier(source, {target});
    ASSERT_TRUE(c->configure(1, 0, false, false, u32(kBlock * 512), u32(kBlock), false, false, 1));
    ASSERT_TRUE(runToEnd(c, 600000));
    EXPECT_TRUE(c->copyCompleted());
    EXPECT_EQ(c->sectorsToCopy(), kSectors);
    EXPECT_EQ(c->sectorsCopied(), kSectors);
    EXPECT_EQ(c->sectorsWritten(0), kSectors);
    EXPECT_EQ(c->targetPosition(0), kSectors - 1);
    EXPECT_EQ(c->writeErrors(), 0u);
    // The data lies past 2 TiB in the file, and nothing of it landed at the 32-bit wrap.
    testkit::CommandOptions input;
    const std::vector<u8> expected = readSectors(data, 0, kBlock);
    input.input.assign(reinterpret_cast<const char*>(expected.data()), expected.size());
    const testkit::CommandResult cmp = testkit::runTool(
        {"cmp", "-n", std::to_string(kBlock * 512), "-i", std::to_string(kDataStart * 512) + ":0", image, "-"}, input);
    EXPECT_TRUE(cmp.ok()) << cmp.describe() << cmp.out;
    EXPECT_TRUE(zeros(file, 0, 2048));
}

// When the shared block for the verify pass cannot be had, smaller ones are tried, but
// the chunk never falls below one sector, and the verification still holds. Five targets
// need twelve buffers: 16, 8 and 4 KiB each do not fit under the limit, 2 KiB does.
TEST(CopierFault, VerifyBuffersShrinkButKeepAtLeastOneSector) {
    constexpr u64 kSectors = 1000;
    Ref<MemoryBlockDev> source = patterned(kSectors);
    std::vector<Ref<BlockDev>> targets;
    for (int t = 0; t < 5; ++t) targets.push_back(MemoryBlockDev::create(kSectors));
    targets[4] = Ref<BlockDev>(new AlteringDev(targets[4], 999));
    Ref<CopierMult> c = copier(source, targets);
    ASSERT_TRUE(c->configure(0, 0, false, true, 0x4000, 32, true, false, 0));
    const u64 before = PMem::limit();
    PMem::setLimit(2 * 0x4000);  // the copy pass's two blocks of 16 KiB fit exactly
    const bool ended = runToEnd(c);
    PMem::setLimit(before);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(c->verifyCompleted());
    EXPECT_EQ(c->blockBytes(), 2048u);
    EXPECT_EQ(c->blockSectors(), 1u);
    for (u32 t = 0; t < 4; ++t) EXPECT_EQ(c->targetVerifyErrors(t), 0u) << t;
    EXPECT_EQ(c->targetVerifyErrors(4), 1u);
}

}  // namespace
