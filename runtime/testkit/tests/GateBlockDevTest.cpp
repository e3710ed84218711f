/*
 * Tests a gate placed before an in-memory block device: a read on a second thread is caught at the
 * gate, then freed by opening it or ended by cutting it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/testkit/GateBlockDev.h"

namespace {

using testkit::GateBlockDev;

// A reader on a thread of its own; answered holds the sectors its read moved, or -1.
struct Reader {
    explicit Reader(const Ref<GateBlockDev>& dev) : thread([this, dev] {
        u8 sector[512];
        answered = dev->read(0, 1, sector);
    }) {}
    ~Reader() { join(); }
    void join() {
        if (thread.joinable()) thread.join();
    }
    // Declared before thread on purpose: members are built in this order, so the value is already
    // -1 when the new thread starts and may store its result.
    std::atomic<int> answered{-1};
    std::thread thread;
};

TEST(GateBlockDev, HoldsWhileShutAndCountsEveryTransfer) {
    Ref<GateBlockDev> dev = GateBlockDev::create(MemoryBlockDev::create(8));
    ASSERT_TRUE(dev);
    u8 sector[512] = {};
    EXPECT_EQ(dev->write(1, 1, sector), 1u);  // open: straight through
    dev->shut();
    {
        Reader r(dev);
        // Waiting until the read is held makes the next check meaningful; without it, -1 could
        // just mean that the thread had not started yet.
        ASSERT_TRUE(dev->waitForHeld(1));
        EXPECT_EQ(r.answered.load(), -1);
        dev->open();
        r.join();
        EXPECT_EQ(r.answered.load(), 1);
    }
    EXPECT_EQ(dev->arrived(), 2u);
    EXPECT_EQ(dev->held(), 0u);
}

TEST(GateBlockDev, LetsAGivenNumberThroughAndACutEndsEveryWait) {
    Ref<GateBlockDev> dev = GateBlockDev::create(MemoryBlockDev::create(8));
    dev->letThrough(1);
    u8 sector[512];
    EXPECT_EQ(dev->read(0, 1, sector), 1u);
    {
        Reader r(dev);
        ASSERT_TRUE(dev->waitForHeld(1));
        dev->cut();
        r.join();
        EXPECT_EQ(r.answered.load(), 0);
    }
    EXPECT_EQ(dev->read(0, 1, sector), 0u);  // cut for good
    EXPECT_EQ(dev->arrived(), 3u);
    EXPECT_FALSE(GateBlockDev::create(nullptr));
}

}  // namespace
