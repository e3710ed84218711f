#include <gtest/gtest.h>

#include <vector>

#include "engine/AsyncBlockDev.h"
#include "engine/tests/DeviceTestKit.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/core/Clock.h"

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
        if (async) async->leave();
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
    async->leave();
    EXPECT_FALSE(async->beginRead(0, 1, 0)) << "a left device takes no requests";
    // The worker thread held the object; once it ended, dropping ours frees it.
    WeakRef<AsyncBlockDev> weak(async);
    async.reset();
    const u64 end = Clock::nowMs() + 2000;
    while (weak.lock() && Clock::nowMs() < end) Thd::sleep(2);
    EXPECT_FALSE(weak.lock());
}

} // namespace
