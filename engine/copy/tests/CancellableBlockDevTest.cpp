// The task's cancellable devices: transfers through a worker of their own, and a stop
// that gives up on a request that does not answer without the late answer reaching the
// caller's memory.
#include "engine/copy/tests/CopyTestKit.h"

#include <chrono>
#include <condition_variable>
#include <thread>

#include "engine/AsyncBlockDev.h"
#include "engine/copy/CancellableBlockDev.h"
#include "runtime/blockdev/FaultBlockDev.h"
#include "runtime/testkit/GateBlockDev.h"

using namespace copytest;

namespace {

constexpr u32 kSector = 512;

TEST(CancellableBlockDevTest, TransfersGoThroughToTheDeviceAndItsBuffer) {
    Ref<MemoryBlockDev> mem = patterned(64);
    Ref<CancellableBlockDev> dev = CancellableBlockDev::create(mem);
    ASSERT_TRUE(dev);
    std::vector<u8> bytes(4 * kSector);
    EXPECT_EQ(dev->read(8, 4, bytes.data()), 4u);
    EXPECT_EQ(bytes, readAll(mem, 8, 4));
    EXPECT_EQ(dev->write(40, 4, bytes.data()), 4u);
    EXPECT_TRUE(sameSectors(mem, 8, mem, 40, 4));

    // The buffer is the device's too, and the buffer calls move data through it.
    Ref<PMem> buffer = PMem::create(8 * kSector);
    ASSERT_TRUE(dev->setBuffer(buffer));
    EXPECT_EQ(dev->readToBuffer(16, 2, kSector), 2u);
    EXPECT_EQ(0, Mem::compare(buffer->address() + kSector, readAll(mem, 16, 2).data(), 2 * kSector));
    EXPECT_EQ(mem->readToBuffer(20, 1, 0), 1u) << "the device underneath was given the buffer";
    EXPECT_EQ(dev->writeFromBuffer(50, 2, kSector), 2u);
    EXPECT_TRUE(sameSectors(mem, 16, mem, 50, 2));
    EXPECT_EQ(dev->readToBuffer(0, 9, 0), 0u) << "past the buffer's end";
    EXPECT_EQ(CancellableBlockDev::underneath(dev), Ref<BlockDev>(mem));
    EXPECT_EQ(CancellableBlockDev::underneath(mem), Ref<BlockDev>(mem));
}

// Longer transfers than the bounce memory holds go in pieces; an unreadable sector ends
// the read there, as a drive's short transfer does.
TEST(CancellableBlockDevTest, ALongTransferGoesInPiecesAndEndsAtTheFirstFailure) {
    constexpr u32 kLong = 6000;  // about 3 MiB
    Ref<MemoryBlockDev> mem = patterned(2 * kLong);
    Ref<FaultBlockDev> fault = FaultBlockDev::create(mem);
    Ref<CancellableBlockDev> dev = CancellableBlockDev::create(fault);
    std::vector<u8> bytes(u64(kLong) * kSector);
    EXPECT_EQ(dev->read(1, kLong, bytes.data()), kLong);
    EXPECT_EQ(bytes, readAll(mem, 1, kLong));
    EXPECT_EQ(dev->write(kLong, kLong, bytes.data()), kLong);
    EXPECT_EQ(readAll(mem, kLong, kLong), bytes);
    fault->addUnreadable(kLong + 4500);
    EXPECT_EQ(dev->read(kLong, kLong, bytes.data()), 4500u);
}

// A device whose read-ahead hints wait until released (at most kWaitMs).
class HeldHints : public ForwardingBlockDev {
public:
    static constexpr u64 kWaitMs = 20000;
    using Hint = std::pair<u64, u32>;
    explicit HeldHints(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    void readAhead(u64 lba, u32 count) override {
        std::unique_lock<std::mutex> g(m_);
        hints_.push_back({lba, count});
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return released_; });
        held_ = false;
        changed_.notify_all();
    }
    [[nodiscard]] bool waitHeld() {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return held_; });
    }
    [[nodiscard]] bool waitIdle() {
        std::unique_lock<std::mutex> g(m_);
        return changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return !held_; });
    }
    void release() {
        std::lock_guard<std::mutex> g(m_);
        released_ = true;
        changed_.notify_all();
    }
    std::vector<Hint> hints() {
        std::lock_guard<std::mutex> g(m_);
        return hints_;
    }

private:
    std::mutex m_;
    std::condition_variable changed_;
    std::vector<Hint> hints_;
    bool held_ = false;
    bool released_ = false;
};

// A hint is passed on by the worker: the caller goes on while the device holds it, a
// hint past the end or on a cancelled device is dropped, and requests after it go
// through once the device lets it go.
TEST(CancellableBlockDevTest, ReadAheadHintsReachTheDeviceOnItsWorkerOnly) {
    Ref<MemoryBlockDev> mem = patterned(64);
    Ref<HeldHints> held = makeRef<HeldHints>(mem);
    Ref<CancellableBlockDev> dev = CancellableBlockDev::create(held);
    dev->readAhead(60, 10);
    ASSERT_TRUE(held->waitHeld()) << "the hint reached the device";
    dev->readAhead(64, 1);
    dev->cancel();
    dev->readAhead(0, 1);
    EXPECT_EQ(held->hints(), (std::vector<HeldHints::Hint>{{60, 4}})) << "cut at the end; the caller was not held";
    held->release();
    ASSERT_TRUE(held->waitIdle());
    ASSERT_TRUE(dev->rearm());
    std::vector<u8> bytes(kSector);
    EXPECT_EQ(dev->read(3, 1, bytes.data()), 1u);
    EXPECT_EQ(bytes, readAll(mem, 3, 1));
    EXPECT_EQ(held->hints().size(), 1u) << "the dropped hints never arrive";
}

// A cancellable device over a gate that holds every request while shut.
struct GatedDevice {
    Ref<MemoryBlockDev> mem = patterned(64);
    Ref<testkit::GateBlockDev> gate = testkit::GateBlockDev::create(mem);
    Ref<CancellableBlockDev> dev = CancellableBlockDev::create(gate);
    std::thread user;
    ~GatedDevice() {
        gate->cut();
        if (user.joinable()) user.join();
    }
    // Runs call on a thread of its own once the gate is shut; true once it is held.
    template <class Call>
    [[nodiscard]] bool holdOn(Call call) {
        gate->shut();
        user = std::thread(call);
        return gate->waitForHeld(1);
    }
};

// A request that never answers: a cancel ends the caller's wait after the grace, the
// late answer lands in the worker's own memory (never in the caller's, which may be
// gone by then), and the device takes requests again only once it has answered.
TEST(CancellableBlockDevTest, ACancelGivesUpOnAHangingRequestWithoutItsLateAnswerReachingTheCaller) {
    for (bool write : {false, true}) {
        SCOPED_TRACE(write ? "write" : "read");
        GatedDevice g;
        std::vector<u8> caller(2 * kSector, 0xA5);
        const std::vector<u8> untouched = caller;
        u32 moved = 99;
        u64 answeredAt = 0;
        ASSERT_TRUE(g.holdOn([&] {
            moved = write ? g.dev->write(3, 2, caller.data()) : g.dev->read(3, 2, caller.data());
            answeredAt = Clock::nowMs();
        }));
        const u64 cancelledAt = Clock::nowMs();
        g.dev->cancel();
        g.user.join();
        EXPECT_EQ(moved, 0u);
        EXPECT_GE(answeredAt - cancelledAt + 5, AsyncBlockDev::kCancelGraceMs) << "the request had its grace";
        EXPECT_TRUE(g.dev->abandoned());
        EXPECT_TRUE(g.dev->unsettled());
        EXPECT_FALSE(g.dev->rearm()) << "the request may still land";
        EXPECT_EQ(g.dev->read(0, 1, caller.data()), 0u) << "a cancelled device takes no requests";
        EXPECT_EQ(g.gate->arrived(), 1u);

        g.gate->open();
        ASSERT_TRUE(eventually([&] { return !g.dev->unsettled(); }));
        EXPECT_EQ(caller, untouched) << "the late answer stayed out of the caller's memory";
        if (write) {
            EXPECT_EQ(readAll(g.mem, 3, 2), untouched) << "the late write took what was given at the call";
        }
        ASSERT_TRUE(g.dev->rearm());
        EXPECT_FALSE(g.dev->abandoned());
        EXPECT_EQ(g.dev->read(3, 2, caller.data()), 2u) << "a rearmed device takes requests again";
        EXPECT_EQ(caller, readAll(g.mem, 3, 2));
    }
}

// The late answer may come after the caller let the device go: the worker keeps what
// the request needs until then.
TEST(CancellableBlockDevTest, AnAbandonedRequestOutlivesTheDevice) {
    GatedDevice g;
    std::vector<u8> bytes(8 * kSector);
    ASSERT_TRUE(g.holdOn([&] { EXPECT_EQ(g.dev->read(0, 8, bytes.data()), 0u); }));
    g.dev->cancel();
    g.user.join();
    WeakRef<CancellableBlockDev> weak(g.dev);
    g.dev.reset();
    EXPECT_FALSE(weak.lock());
    g.gate->open();
    ASSERT_TRUE(eventually([&] { return g.gate->held() == 0; }));
}

// A slow device is not a hanging one: an answer within the grace is taken.
TEST(CancellableBlockDevTest, AnAnswerWithinTheGraceIsTaken) {
    GatedDevice g;
    std::vector<u8> bytes(2 * kSector);
    u32 moved = 0;
    ASSERT_TRUE(g.holdOn([&] { moved = g.dev->read(5, 2, bytes.data()); }));
    g.dev->cancel();
    g.gate->open();
    g.user.join();
    EXPECT_EQ(moved, 2u);
    EXPECT_EQ(bytes, readAll(g.mem, 5, 2));
    EXPECT_FALSE(g.dev->abandoned());
    EXPECT_EQ(g.dev->read(5, 1, bytes.data()), 0u) << "still cancelled";
    EXPECT_TRUE(g.dev->rearm());
}

}  // namespace
