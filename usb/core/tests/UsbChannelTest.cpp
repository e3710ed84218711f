/*
 * Runs bulk, interrupt, isochronous and control channels against a scripted hub that counts
 * transfers, resets, locks and schedule entries. The channels are created directly on a fresh
 * device, without enumeration, and a test compares what a call returned with the hub's counters,
 * which tells a refused call from one that ran. A control transfer is two calls that belong
 * together: request() fills the setup packet and takes the hub's locks, and the transfer after it
 * gives them back.
 */
#include <thread>

#include "usb/core/UsbChannel.h"
#include "usb/core/tests/UsbFixture.h"

using namespace usbresult;

class UsbChannelTest : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        scriptStick();
        device_ = newDevice();
        ASSERT_TRUE(device_);
    }
    Ref<USBDevice> device_;
};

TEST_F(UsbChannelTest, ToggleStartsAtOneAndFlips) {
    Ref<USBChannelInt> c = USBBulkChannel::create(device_, 0, 1, 0, 64);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->nextToggle(), 0);
    EXPECT_EQ(c->nextToggle(), 1);
    EXPECT_EQ(c->nextToggle(), 0);
    // Three calls have returned 0, 1 and 0, so without the reset the next value would be 1; the 0
    // below shows that the sequence restarted.
    c->resetToggle();
    EXPECT_EQ(c->nextToggle(), 0);
    EXPECT_EQ(c->nextToggle(), 1);
}

TEST_F(UsbChannelTest, DirectionAndActivationRules) {
    Ref<USBChannelInt> c = USBBulkChannel::create(device_, 0, 2, 0, 64);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->transferOut(0, 31), 31);
    EXPECT_EQ(c->transferIn(0, 13), 13);  // an OUT endpoint read turns into an IN channel
    EXPECT_EQ(c->direction(), 1);
    // The IN transfer above switched the channel to direction 1 for good, so the same OUT call
    // that returned 31 before is now refused.
    EXPECT_EQ(c->transferOut(0, 31), kWrongDirection);
    EXPECT_EQ(c->asBulk()->transferOutPair(0, 31, 0, 8), kWrongDirection);
    // Of the two lengths 8 and 13 the pair call returns the first, not their sum of 21.
    EXPECT_EQ(c->asBulk()->transferInPair(0, 8, 0, 13), 8);
    const u32 before = hub_->transfers;
    c->deactivate();
    EXPECT_EQ(c->transferIn(0, 13), kGone);
    EXPECT_EQ(c->asBulk()->transferInPair(0, 8, 0, 13), kGone);
    EXPECT_EQ(hub_->transfers, before) << "a deactivated channel reached the hub";
    c->activate();
    EXPECT_EQ(c->transferIn(0, 13), 13);
}

TEST_F(UsbChannelTest, BulkTurnsTimeoutBabbleAndStallIntoResetOthersPassThem) {
    struct Case {
        s32 hubResult;
        u8 kind;  // 2 bulk, 3 interrupt, 1 isochronous
        s32 expected;
        u32 resets;
    };
    // On a bulk channel kTimeout, kBabble and kStall come back as 0 and raise the hub's reset
    // count by one. The result -4 shows that other errors reach the caller unchanged, without a
    // reset.
    const Case cases[] = {{kTimeout, 2, 0, 1}, {kBabble, 2, 0, 1}, {kStall, 2, 0, 1}, {-4, 2, -4, 0},
                          {kTimeout, 3, kTimeout, 0}, {kStall, 3, kStall, 0}, {kTimeout, 1, kTimeout, 0}};
    for (const Case& k : cases) {
        // The cases share one hub and its counter keeps growing, so the check uses the difference.
        const u32 resetsBefore = hub_->resets;
        Ref<USBChannelInt> c =
            k.kind == 2 ? USBBulkChannel::create(device_, 0, 1, 1, 64)
            : k.kind == 3 ? USBInterruptChannel::create(device_, 0, 1, 1, 8, 10)
                          : USBIsochronousChannel::create(device_, 0, 1, 1, 64);
        ASSERT_TRUE(c);
        hub_->dataResults[1] = {k.hubResult};
        EXPECT_EQ(c->transferIn(0, 64), k.expected) << k.hubResult << " kind " << int(k.kind);
        EXPECT_EQ(hub_->resets - resetsBefore, k.resets) << k.hubResult << " kind " << int(k.kind);
    }
}

TEST_F(UsbChannelTest, FullScheduleRefusesBulkAndInterruptAndDestructionUnschedules) {
    // The bulk and the interrupt channel use up both places, so the next create of either kind
    // returns null. The isochronous channel is still created, because it needs no place.
    hub_->scheduleRoom = 2;
    Ref<USBChannelInt> bulk = USBBulkChannel::create(device_, 0, 1, 1, 64);
    Ref<USBChannelInt> intr = USBInterruptChannel::create(device_, 0, 3, 1, 8, 10);
    ASSERT_TRUE(bulk && intr);
    EXPECT_EQ(intr->asInterrupt()->interval(), 10);
    EXPECT_FALSE(USBBulkChannel::create(device_, 0, 4, 1, 64));
    EXPECT_FALSE(USBInterruptChannel::create(device_, 0, 5, 1, 8, 10));
    Ref<USBChannelInt> iso = USBIsochronousChannel::create(device_, 0, 6, 1, 64);
    EXPECT_TRUE(iso && iso->asIsochronous() && !iso->asBulk());
    // The handles have to be read now, since the resets below destroy the channels that know them.
    const u32 bulkHandle = bulk->scheduleHandle(), intrHandle = intr->scheduleHandle();
    bulk.reset();
    intr.reset();
    iso.reset();
    ASSERT_EQ(hub_->deactivated.size(), 2u) << "refused and isochronous channels unschedule nothing";
    EXPECT_EQ(hub_->deactivated[0], std::make_pair(2u, bulkHandle));
    EXPECT_EQ(hub_->deactivated[1], std::make_pair(3u, intrHandle));
}

TEST_F(UsbChannelTest, ControlRequestHoldsTheLocksUntilItsTransferOnEveryPath) {
    Ref<USBChannelInt> c = USBControlChannel::create(device_);
    Ref<USBControlInt> ctl = c->asControl();
    EXPECT_EQ(c->direction(), 2);
    // 8 is the packet size before a probe; a successful probeDevice() raises it to 64.
    EXPECT_EQ(c->maxPacketSize(), 8);
    ASSERT_TRUE(ctl->activateInSchedule());
    Ref<PMem> buf = PMem::create(64, false, 4096);
    ctl->request(0x80, 6, 0x0100, 0, 18);
    EXPECT_EQ(hub_->lockDepth, 1);
    EXPECT_EQ(c->transferIn(static_cast<u32>(buf->physical()), 18), 18);
    EXPECT_EQ(hub_->lockDepth, 0);
    EXPECT_EQ(hub_->unlockedControl, 0);
    usb::SetupPacket p{};
    // Reads the setup packet back from the memory the controller would fetch it from.
    ASSERT_TRUE(machine_->dma(ctl->setupAddress(), &p, sizeof p, false));
    EXPECT_EQ(p.bmRequestType, 0x80);
    EXPECT_EQ(p.wValue, 0x0100);
    EXPECT_EQ(p.wLength, 18);

    c->deactivate();  // -29 path: the locks the request took are still given back
    ctl->request(0x00, 9, 1, 0, 0);
    EXPECT_EQ(c->transferIn(0, 0), kGone);
    EXPECT_EQ(hub_->lockDepth, 0);
    c->activate();

    // Threads on one control channel run their requests one after the other.
    auto worker = [&] {
        // Both threads share ctl and its setup packet. If the lock did not span both calls, one
        // thread could overwrite the packet before the other's transfer had used it.
        for (int i = 0; i < 200; ++i) {
            ctl->request(0x80, 6, 0x0100, 0, 8);
            (void)c->transferIn(static_cast<u32>(buf->physical()), 8);
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(hub_->overlaps, 0);
    // The totals cover the whole test, including the request that ended in kGone.
    EXPECT_EQ(hub_->locks, hub_->unlocks);
}

TEST_F(UsbChannelTest, ProbeTriesFourTimes) {
    // With three bad answers the fourth try succeeds, with four none does, so both rounds see
    // exactly four requests.
    for (u32 bad : {3u, 4u}) {
        hub_->script.badProbes = bad;
        hub_->requests.clear();
        Ref<USBChannelInt> c = USBControlChannel::create(device_);
        testing::internal::CaptureStdout();
        const bool ok = c->asControl()->probeDevice();
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_EQ(hub_->requests.size(), 4u);
        EXPECT_EQ(hub_->defaultPipeFlags, USBDeviceFlags::kHighSpeed);
        if (bad == 3) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(c->maxPacketSize(), 64);
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(log.find("INVALID USB DEVICE DESCRIPTOR RECEIVED"), std::string::npos);
            EXPECT_EQ(c->maxPacketSize(), 8);
        }
        EXPECT_EQ(hub_->lockDepth, 0);
    }
}

TEST_F(UsbChannelTest, DeviceGoneMidTransferLeavesTheHubAlone) {
    Ref<USBChannelInt> bulk = USBBulkChannel::create(device_, 0, 1, 1, 64);
    Ref<USBChannelInt> ctl = USBControlChannel::create(device_);
    ASSERT_TRUE(bulk && ctl);
    // The device is unplugged while the hub runs the transfer: the hub's answer is the
    // last that reaches it.
    hub_->script.transferNumber = hub_->transfers;
    hub_->script.onTransfer = [&] {
        // This drops the last owning reference. A channel does not keep its device alive, which is
        // why device() is null afterwards.
        device_.reset();
        return kGone;
    };
    EXPECT_EQ(bulk->transferIn(0, 64), kGone);
    EXPECT_FALSE(bulk->device());
    const u32 before = hub_->transfers;
    EXPECT_EQ(bulk->transferIn(0, 64), kGone);
    EXPECT_EQ(bulk->asBulk()->transferInPair(0, 8, 0, 8), kGone);
    // request() has no device to work on here, and the lock depth must still end at 0.
    ctl->asControl()->request(0x80, 6, 0x0100, 0, 8);
    EXPECT_EQ(ctl->transferIn(0, 8), kGone);
    EXPECT_EQ(hub_->transfers, before);
    EXPECT_EQ(hub_->lockDepth, 0);
    EXPECT_FALSE(ctl->asControl()->probeDevice());
}
