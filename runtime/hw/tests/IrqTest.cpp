// Interrupt lines of the model machine: time-outs on the runtime clock, the mask an
// interrupt leaves until unmask, and shared and exclusive reservations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "runtime/core/Clock.h"
#include "runtime/hw/IRQ.h"
#include "runtime/hw/tests/HwFixture.h"

namespace {
struct VirtualClock {
    VirtualClock() { Clock::useVirtual(1000); }
    ~VirtualClock() { Clock::useReal(); }
};
}  // namespace

TEST_F(HwTest, IrqWaitTimesOutOnTheClock) {
    plugToy();
    Ref<IrqLine> irq = machine_->reserveIrq(11, true);
    ASSERT_TRUE(irq);
    VirtualClock clock;
    std::atomic<int> result{-1};
    std::atomic<u64> waited{0};
    std::thread waiter([&] {
        const u64 start = Clock::nowMs();
        result = irq->wait(100) ? 1 : 0;
        waited = Clock::nowMs() - start;
    });
    // Time moves only here, a millisecond at a time, until the wait gives up.
    for (u64 i = 0; result.load() < 0 && i < kPatience; ++i) {
        Clock::advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(result.load(), 0);
    EXPECT_GE(waited.load(), 100u) << "returned before its time";
}

TEST_F(HwTest, AnInterruptMasksTheLineUntilUnmask) {
    plugToy();
    Ref<PciFunction> f = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(f);
    enable(f);
    Ref<MmioWindow> regs = f->mapBar(toy::kRegBar);
    Ref<IRQ> irq = IRQ::res(f->interruptLine(), true);
    ASSERT_TRUE(regs && irq);
    Ref<PMem> buf = PMem::create(64);
    // As long as the transfer below, so the fill stays inside the buffer and TearDown finds no
    // fault.
    ASSERT_TRUE(buf);
    regs->write32(toy::kRegIntEnable, 1);
    regs->write32(toy::kRegDmaAddress, static_cast<u32>(buf->physical()));
    regs->write32(toy::kRegDmaLength, 64);
    regs->write32(toy::kRegControl, toy::kCtlFill);
    // Reserved after the device has raised the line, and shared like the first, or it would be
    // refused. It still sees the interrupt because the level is held.
    Ref<IrqLine> raw = machine_->reserveIrq(11, true);
    ASSERT_TRUE(raw);
    EXPECT_TRUE(raw->wait(kPatience));
    EXPECT_FALSE(raw->wait(0)) << "still asserted, but masked";
    ASSERT_TRUE(raw->unmask());
    EXPECT_TRUE(raw->wait(0)) << "level-triggered: the device still asserts it";
    // The IRQ wrapper unmasks before each wait after the first.
    EXPECT_TRUE(irq->wait(kPatience));
    EXPECT_TRUE(irq->wait(kPatience));
    // Clearing the done bit is what makes the device drop the line; unmasking alone would only
    // deliver the same level again.
    regs->write32(toy::kRegStatus, toy::kStDone);
    EXPECT_FALSE(irq->wait(0)) << "quiet device";
    // Disabling INTx in the command register keeps the line down.
    ASSERT_TRUE(f->setConfig16(pci::kOffCommand, f->config16(pci::kOffCommand) | pci::kCmdIntxDisable));
    regs->write32(toy::kRegControl, toy::kCtlFill);
    // The status register still reports the pending interrupt although the line stays down, so the
    // fill did complete.
    EXPECT_TRUE(f->config16(pci::kOffStatus) & pci::kStatusIntx);
    EXPECT_FALSE(irq->wait(0));
}

TEST_F(HwTest, SharedAndExclusiveReservations) {
    struct Case {
        // Both holders must agree to share: of the four combinations only shared with shared is
        // granted.
        bool firstShared, secondShared, secondGranted;
    } cases[] = {{true, true, true}, {true, false, false}, {false, true, false}, {false, false, false}};
    for (const Case& c : cases) {
        Ref<IrqLine> a = machine_->reserveIrq(5, c.firstShared);
        ASSERT_TRUE(a);
        Ref<IrqLine> b = machine_->reserveIrq(5, c.secondShared);
        EXPECT_EQ(static_cast<bool>(b), c.secondGranted) << c.firstShared << c.secondShared;
    }
    EXPECT_TRUE(machine_->reserveIrq(5, false)) << "free again once released";
    EXPECT_FALSE(machine_->reserveIrq(0, true));
    EXPECT_FALSE(machine_->reserveIrq(ModelMachine::kLines, true));
}
