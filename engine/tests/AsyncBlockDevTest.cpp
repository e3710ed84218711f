#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "engine/AsyncBlockDev.h"
#include "engine/base/WindowBlockDev.h"
#include "engine/tests/DeviceTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/testkit/Eventually.h"
#include "runtime/testkit/GateBlockDev.h"

namespace {

class AsyncBlockDevTest : public ::testing::Test {
protected:
    void SetUp() override {
        mem = patternedDevice(64);
        fault = FaultBlockDev::create(mem);
        buffer = PMem::create(64 * 512);
        ASSERT_TRUE(fault->setBuffer(buffer));
        async = AsyncBlockDev::create(fault, false);
        ASSERT_TRUE(async);
    }
    void TearDown() override {
        if (async) {
            EXPECT_TRUE(async->leave());
        }
    }
    Ref<MemoryBlockDev> mem;
    Ref<FaultBlockDev> fault;
    Ref<PMem> buffer;
    Ref<AsyncBlockDev> async;
};

TEST_F(AsyncBlockDevTest, ReadOverlapsWithTheCallersWork) {
    fault->setLatencyMs(300);
    const u64 t0 = Clock::nowMs();
    ASSERT_TRUE(async->beginRead(8, 4, 512));
    Thd::sleep(300); // the caller's own work while the device reads
    EXPECT_EQ(async->endRead(), 4u);
    const u64 elapsed = Clock::nowMs() - t0;
    EXPECT_LT(elapsed, 550u) << "read and work ran one after the other";
    std::vector<u8> expect(512);
    for (u32 i = 0; i < 4; ++i) {
        fillSector(expect.data(), 8 + i);
        EXPECT_EQ(0, Mem::compare(buffer->address() + 512 * (i + 1), expect.data(), 512)) << "sector " << 8 + i;
    }
}

TEST_F(AsyncBlockDevTest, OneRequestAtATime) {
    fault->setLatencyMs(50);
    ASSERT_TRUE(async->beginWrite(0, 2, 0));
    EXPECT_FALSE(async->beginRead(4, 1, 0)) << "a write is still busy";
    EXPECT_EQ(async->endRead(), 0u) << "no read outstanding";
    EXPECT_EQ(async->endWrite(), 2u);
    EXPECT_EQ(async->endWrite(), 0u) << "the result was taken";
}

// Read-ahead hints go to the device on the worker, just before the request they were
// named with, and only once; while a request is outstanding none are taken.
TEST(AsyncBlockDevReadAheadTest, HintsReachTheDeviceBeforeTheNextRequestOnly) {
    Ref<RecordingBlockDev> rec = makeRef<RecordingBlockDev>(patternedDevice(64));
    ASSERT_TRUE(rec->setBuffer(PMem::create(8 * 512)));
    Ref<AsyncBlockDev> async = AsyncBlockDev::create(rec, false);
    ASSERT_TRUE(async);
    using Io = RecordingBlockDev::Io;
    for (u32 i = 0; i < AsyncBlockDev::kMaxReadAhead; ++i) EXPECT_TRUE(async->readAhead(10 + i, 2));
    EXPECT_FALSE(async->readAhead(40, 1)) << "the list is full";
    EXPECT_TRUE(rec->log().empty()) << "nothing reaches the device before a request";
    ASSERT_TRUE(async->beginRead(0, 1, 0));
    EXPECT_FALSE(async->readAhead(50, 1)) << "a request is outstanding";
    EXPECT_EQ(async->endRead(), 1u);
    std::vector<Io> expect;
    for (u32 i = 0; i < AsyncBlockDev::kMaxReadAhead; ++i) expect.push_back({'h', 10 + i, 2});
    expect.push_back({'R', 0, 1});
    EXPECT_EQ(rec->log(), expect);
    rec->clear();
    ASSERT_TRUE(async->beginRead(1, 1, 0));
    EXPECT_EQ(async->endRead(), 1u);
    EXPECT_EQ(rec->log(), (std::vector<Io>{{'R', 1, 1}})) << "hints are passed on once";
    EXPECT_TRUE(async->leave());
}

TEST_F(AsyncBlockDevTest, EndOfTheOtherKindLeavesTheRequestPending) {
    ASSERT_TRUE(async->beginRead(1, 3, 0));
    EXPECT_EQ(async->endWrite(), 0u);
    EXPECT_TRUE(async->busy());
    async->wait();
    EXPECT_EQ(async->endRead(), 3u) << "wait leaves the result for endRead";
}

TEST_F(AsyncBlockDevTest, WaitWithoutRequestReturnsAtOnce) {
    const u64 t0 = Clock::nowMs();
    async->wait();
    EXPECT_LT(Clock::nowMs() - t0, 100u);
}

TEST_F(AsyncBlockDevTest, LeaveWaitsForTheRunningRequestAndEndsTheWorker) {
    fault->setLatencyMs(50);
    ASSERT_TRUE(async->beginWrite(10, 1, 0));
    EXPECT_TRUE(async->leave());
    EXPECT_FALSE(async->beginRead(0, 1, 0)) << "a left device takes no requests";
    // The worker thread held the object; once it ended, dropping ours frees it.
    WeakRef<AsyncBlockDev> weak(async);
    async.reset();
    (void)testkit::eventually([&] { return !weak.lock(); });
    EXPECT_FALSE(weak.lock());
}

// A request that never answers: a cancel ends the owner's waits, leave abandons the
// request, and the worker keeps the device and the buffer until the late answer, which
// moves its data through the kept buffer, and then ends by itself. The window hands the
// gate a plain pointer into the buffer, as the copy's windows do.
TEST(AsyncBlockDevHangTest, ACancelledOwnerLeavesAHangingRequestToTheWorker) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        Ref<MemoryBlockDev> mem = patternedDevice(64);
        Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(mem);
        Ref<WindowBlockDev> window = WindowBlockDev::create(gate, true, 0, WindowBlockDev::kAll);
        Ref<PMem> buffer = PMem::create(8 * 512);
        ASSERT_TRUE(window->setBuffer(buffer));
        Ref<AsyncBlockDev> async = AsyncBlockDev::create(window, write, buffer);
        ASSERT_TRUE(async);
        gate->shut();
        ASSERT_TRUE(write ? async->beginWrite(40, 2, 0) : async->beginRead(3, 2, 0));
        ASSERT_TRUE(gate->waitForHeld(1));
        std::thread stopper([&] { async->cancel(); });
        EXPECT_EQ(write ? async->endWrite() : async->endRead(), 0u) << "the wait ends without an answer";
        stopper.join();
        EXPECT_TRUE(async->busy()) << "the request is still outstanding";
        async->wait();
        EXPECT_FALSE(async->beginRead(0, 1, 0)) << "a cancelled device takes no requests";
        EXPECT_FALSE(async->leave()) << "the request is abandoned";

        // Everything the worker may still touch outlives the owner's references.
        WeakRef<AsyncBlockDev> weakAsync(async);
        WeakRef<PMem> weakBuffer(buffer);
        async.reset();
        EXPECT_TRUE(window->setBuffer(nullptr));
        window.reset();
        buffer.reset();
        Ref<PMem> kept = weakBuffer.lock();
        ASSERT_TRUE(kept) << "the buffer of the hanging request is kept";
        ASSERT_TRUE(weakAsync.lock());
        // A late write takes what the buffer holds when it goes through.
        if (write) Mem::fill(kept->address(), 0x5A, 2 * 512);
        kept.reset();
        gate->open();  // the late answer
        (void)testkit::eventually([&] { return !weakAsync.lock() && !weakBuffer.lock(); });
        EXPECT_FALSE(weakAsync.lock()) << "the worker ended after the late answer";
        EXPECT_FALSE(weakBuffer.lock()) << "and let the buffer go";
        if (write) {
            std::vector<u8> s(512);
            ASSERT_EQ(mem->read(41, 1, s.data()), 1u);
            EXPECT_EQ(s[0], 0x5A);
        }
    }
}

// A cancel is no time-out: a slow request that answers within the grace is taken.
TEST_F(AsyncBlockDevTest, ACancelledWaitStillTakesASlowAnswer) {
    fault->setLatencyMs(50);
    ASSERT_TRUE(async->beginRead(8, 2, 0));
    async->cancel();
    EXPECT_EQ(async->endRead(), 2u);
    EXPECT_FALSE(async->busy());
}

TEST(AsyncBlockDevHangTest, ACancelWithNothingOutstandingStillEndsTheWorkerCleanly) {
    Ref<MemoryBlockDev> mem = patternedDevice(8);
    Ref<PMem> buffer = PMem::create(512);
    ASSERT_TRUE(mem->setBuffer(buffer));
    Ref<AsyncBlockDev> async = AsyncBlockDev::create(mem, false, buffer);
    ASSERT_TRUE(async);
    ASSERT_TRUE(async->beginRead(2, 1, 0));
    EXPECT_EQ(async->endRead(), 1u);
    async->cancel();
    EXPECT_TRUE(async->cancelled());
    EXPECT_FALSE(async->beginRead(3, 1, 0));
    EXPECT_EQ(async->endRead(), 0u);
    EXPECT_TRUE(async->leave()) << "nothing was outstanding: the worker ended at once";
    EXPECT_TRUE(async->ended());
    EXPECT_FALSE(async->device()) << "and the device was let go on the owner's thread";
}

}  // namespace
