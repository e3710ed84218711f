// The OHCI controller on the model: hand-over, start, ports, TD chains through the
// controller's lists and tree, condition codes and the program's hand-over-only run.
#include <atomic>
#include <cstring>
#include <thread>

#include "runtime/io/File.h"
#include "runtime/ipc/Binary.h"
#include "usb/hosts/models/CompanionBench.h"
#include "usb/hosts/models/OhciModel.h"
#include "usb/hosts/ohci/OhciController.h"
#include "usb/hosts/ohci/OhciProgram.h"

namespace {

class OhciTest : public CompanionTestOf<OhciModel, OHCIController> {
protected:
    u32 reg(u32 offset) const { return model_->registerValue(offset); }
};

TEST_F(OhciTest, TakesOverFromFirmwareResetsAndRuns) {
    plug({.ports = 2, .firmwareOwned = true, .ownershipRequestsToRelease = 3});
    ASSERT_TRUE(start());
    EXPECT_EQ(model_->ownershipRequests(), 3u);
    EXPECT_EQ(model_->controllerResets(), 1u);
    const u32 control = reg(offsetof(ohci::Registers, hcControl));
    EXPECT_EQ(control & ohci::kCtlStateMask, ohci::kCtlStateOperational);
    EXPECT_EQ(control & 0x3F, ohci::kCtlPle | ohci::kCtlCle | ohci::kCtlBle);
    EXPECT_EQ(control & ohci::kCtlInterruptRouting, 0u);
    // The frame interval keeps its value and gets the largest data packet and the toggle.
    const u32 fm = reg(offsetof(ohci::Registers, hcFmInterval));
    EXPECT_EQ(fm & ohci::kFmIntervalMask, ohci::kDefaultFrameInterval);
    EXPECT_EQ((fm >> 16) & 0x7FFF, (ohci::kDefaultFrameInterval - 210) * 6 / 7);
    EXPECT_EQ(fm & ohci::kFmIntervalToggle, ohci::kFmIntervalToggle);
    EXPECT_EQ(reg(offsetof(ohci::Registers, hcPeriodicStart)), ohci::kDefaultFrameInterval * 9 / 10);
    EXPECT_EQ(reg(offsetof(ohci::Registers, hcInterruptEnable)), ohci::kIntMie | ohci::kIntWdh);
    EXPECT_EQ(controller_->portCount(), 2u);
    // The HCCA's table names the 32 leaves of the tree in the interleaved order.
    const auto* hcca = reinterpret_cast<const ohci::Hcca*>(controller().hcca()->address());
    const auto& tree = *controller().periodicTree();
    EXPECT_EQ(hcca->interruptTable[0], tree.edPhysical(0));
    EXPECT_EQ(hcca->interruptTable[1], tree.edPhysical(16));
    EXPECT_EQ(hcca->interruptTable[31], tree.edPhysical(31));
    EXPECT_NE(log().find("OHCI USB-CONTROLLER UP AND RUNNING: 0"), std::string::npos);
}

TEST_F(OhciTest, FirmwareThatNeverLetsGoIsOverruled) {
    plug({.ports = 1, .firmwareOwned = true, .ownershipRequestsToRelease = 0});
    ASSERT_TRUE(start());
    EXPECT_EQ(model_->ownershipRequests(), OHCIController::kOwnershipTries);
    EXPECT_EQ(reg(offsetof(ohci::Registers, hcControl)) & ohci::kCtlStateMask, ohci::kCtlStateOperational);
}

TEST_F(OhciTest, ResetThatNeverEndsLeavesTheControllerIdle) {
    plug({.ports = 1, .resetStuck = true});
    ASSERT_TRUE(start());
    EXPECT_NE(log().find("OHCI USB-CONTROLLER NOT READY: 0"), std::string::npos);
    EXPECT_FALSE(controller_->hasInterruptThread());
}

// Both speeds on one controller: each gets its address and configuration, every token
// went out at the device's speed and with the right toggles.
TEST_F(OhciTest, EnumeratesFullAndLowSpeedDevices) {
    plug({.ports = 3});
    Ref<UsbDeviceModel> full = wire(stick(64)), low = wire(keyboard(), true);
    model_->connect(0, full);
    model_->connect(2, low);
    ASSERT_TRUE(start());
    Ref<USBDeviceInt> a = attached(0), b = attached(2);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->flags(), USBDeviceFlags::kFullSpeed);
    EXPECT_EQ(b->flags(), USBDeviceFlags::kLowSpeed);
    EXPECT_EQ(full->address(), a->address());
    EXPECT_EQ(low->address(), b->address());
    EXPECT_EQ(full->configuration(), 1);
    EXPECT_EQ(low->configuration(), 1);
    EXPECT_EQ(sv(a->productName()), "Stick");
    EXPECT_EQ(full->toggleErrors() + low->toggleErrors(), 0u);
    EXPECT_EQ(model_->speedErrors(), 0u);
    EXPECT_EQ(controller_->addressOwner(a->address()), 0u);
    EXPECT_EQ(controller_->addressOwner(b->address()), 2u);
}

// Bulk data both ways over many TDs, and the pair of a data stage and a status stage:
// toggles run on across TDs and transfers.
TEST_F(OhciTest, MovesBulkDataAndPairs) {
    plug();
    Ref<UsbDeviceModel> dev = wire(stick(64, 64));
    Ref<USBDeviceInt> d = startWith(1, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> in = channelOf(d, 0x81), out = channelOf(d, 0x02);
    ASSERT_TRUE(in && out);

    const std::vector<u8> sent = pattern(20000, 3);  // three TDs of at most 0x2000 bytes
    Ref<PMem> outBuf = buffer(sent.size());
    std::memcpy(outBuf->address(), sent.data(), sent.size());
    EXPECT_EQ(out->transferOut(static_cast<u32>(outBuf->physical()), 20000), 20000);
    EXPECT_EQ(dev->takeOut(2), sent);

    const std::vector<u8> data = pattern(4100, 9), status = pattern(13, 1);
    dev->queueIn(1, data);
    dev->queueIn(1, status);
    Ref<PMem> inBuf = buffer(4100), statusBuf = buffer(13);
    EXPECT_EQ(in->asBulk()->transferInPair(static_cast<u32>(inBuf->physical()), 4100,
                                           static_cast<u32>(statusBuf->physical()), 13),
              4100);
    EXPECT_EQ(std::memcmp(inBuf->address(), data.data(), data.size()), 0);
    EXPECT_EQ(std::memcmp(statusBuf->address(), status.data(), 13), 0);
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

// A zero-length TD starts as not accessed: the transfer does not end while the device
// NAKs its packet, and ends once the device takes it.
TEST_F(OhciTest, ZeroLengthPacketWaitsForTheDevice) {
    plug();
    Ref<UsbDeviceModel> dev = wire(stick());
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    dev->setFault(2, UsbDeviceModel::Reply::Nak);
    std::atomic<s32> result{1};
    std::thread t([&] { result = controller_->transferOut(d, channelOf(d, 0x02), 0, 0); });
    model_->waitFrames(5);
    EXPECT_EQ(result.load(), 1) << "returned before the device took the packet";
    dev->setFault(2, UsbDeviceModel::Reply::Ack);
    t.join();
    EXPECT_EQ(result.load(), 0);
}

struct ConditionCase {
    UsbDeviceModel::Reply fault;
    s32 result;
};

// Condition codes of a failed bulk TD as the root hub returns them (the channel would
// turn some into a device reset), and the recovery afterwards: the endpoint's halt is
// cleared on the device and the next transfer runs from DATA0.
TEST_F(OhciTest, FailedTransfersDecodeAndRecover) {
    plug();
    Ref<UsbDeviceModel> dev = wire(stick());
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> in = channelOf(d, 0x81);
    Ref<PMem> buf = buffer(64);
    using R = UsbDeviceModel::Reply;
    for (const ConditionCase& c : {ConditionCase{R::Stall, -9}, ConditionCase{R::NoAnswer, -16},
                                   ConditionCase{R::Babble, -19}, ConditionCase{R::BufferError, -21}}) {
        SCOPED_TRACE(c.result);
        dev->queueIn(1, pattern(64, 0));
        injectFault(dev, 1, c.fault);
        const u32 halts = dev->clearHalts();
        EXPECT_EQ(controller_->transferIn(d, in, static_cast<u32>(buf->physical()), 64), c.result);
        EXPECT_EQ(dev->clearHalts(), halts + 1);
        EXPECT_EQ(dev->requests().back().wIndex, 0x81);  // ENDPOINT_HALT of the failed endpoint
        clearFault(dev, 1);
        const std::vector<u8> data = pattern(64, static_cast<u8>(c.result));
        dev->queueIn(1, data);
        EXPECT_EQ(in->transferIn(static_cast<u32>(buf->physical()), 64), 64);
        EXPECT_EQ(std::memcmp(buf->address(), data.data(), 64), 0);
    }
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

TEST_F(OhciTest, StallOnTheDefaultPipeAndNakUntilTheTimeOut) {
    plug();
    ScriptedDevice s = stick();
    s.stall[ModelHub::key(6, 0x0307)] = -9;  // GET_DESCRIPTOR string 7
    Ref<UsbDeviceModel> dev = wire(s);
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> control = d->channel(0);
    Ref<PMem> buf = buffer(64);
    control->asControl()->request(0x80, 6, 0x0307, 0, 64);
    EXPECT_EQ(control->transferIn(static_cast<u32>(buf->physical()), 64), -10);
    // An endpoint that only NAKs: its TD is still not accessed when the time runs out.
    const u64 t0 = Clock::nowMs();
    EXPECT_EQ(controller_->transferIn(d, channelOf(d, 0x81), static_cast<u32>(buf->physical()), 64), -27);
    EXPECT_GE(Clock::nowMs() - t0, USBHostController::kTransferTimeoutMs);
}

// A low-speed interrupt endpoint through the tree: it sits at a two-frame node.
TEST_F(OhciTest, InterruptTransferRunsThroughTheTree) {
    plug();
    Ref<UsbDeviceModel> dev = wire(keyboard(), true);
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> in = channelOf(d, 0x81);
    ASSERT_TRUE(in);
    const auto& tree = *controller().periodicTree();
    const u32 node = tree.nodeOf(in->scheduleHandle());
    EXPECT_TRUE(node == 60 || node == 61) << node;
    const std::vector<u8> report = {0, 0, 4, 0, 0, 0, 0, 0};
    dev->queueIn(1, report);
    Ref<PMem> buf = buffer(8);
    EXPECT_EQ(in->transferIn(static_cast<u32>(buf->physical()), 8), 8);
    EXPECT_EQ(std::memcmp(buf->address(), report.data(), 8), 0);
    EXPECT_EQ(model_->speedErrors(), 0u);
}

// Plug, pull and a port whose reset never ends.
TEST_F(OhciTest, PortsAttachUnplugAndReportAStuckReset) {
    plug({.ports = 2});
    model_->setPortResetStuck(1, true);
    Ref<UsbDeviceModel> a = wire(stick()), b = wire(stick());
    model_->connect(0, a);
    model_->connect(1, b);
    ASSERT_TRUE(start());
    Ref<USBDeviceInt> d = attached(0);
    ASSERT_TRUE(d);
    const u8 address = d->address();
    EXPECT_TRUE(waitFor([&] { return log().find("PORT RESET DID NOT FINISH ON PORT 1") != std::string::npos; }));
    EXPECT_FALSE(controller_->portDevice(1));
    model_->disconnect(0);
    EXPECT_TRUE(waitFor([&] { return !controller_->portDevice(0); }));
    EXPECT_EQ(controller_->addressOwner(address), USBHostController::kFreeAddress);
    EXPECT_NE(log().find("DEVICE UNPLUGGED: 0"), std::string::npos);
}

// An ED leaves its list and its slot is free again only after the controller has started
// another frame (it may still have held the ED). The frames follow the runtime clock,
// which this test holds still until it lets one frame pass.
TEST_F(OhciTest, RemovedEdWaitsForTheNextFrame) {
    plug();
    Ref<UsbDeviceModel> dev = wire(stick());
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> out = channelOf(d, 0x02);
    const u32 slot = out->scheduleHandle();
    const auto& list = *controller().bulkList();
    Clock::useVirtual(Clock::nowMs());
    std::atomic<bool> removed{false};
    std::thread t([&] {
        (void)controller_->deactivateChannel(2, slot);
        removed = true;
    });
    auto linked = [&] {
        DeviceAccessScope asTheController;  // looks at the list as the controller does
        for (u32 s = 0; s < OHCIAsyncSchedule::kSlots; ++s)
            if (list.ed(s)->nextED == list.edPhysical(slot)) return true;
        return false;
    };
    // Unlinked at once, but not given back while no frame has started.
    for (u32 i = 0; i < 1000 && linked(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(linked());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(removed.load());
    for (u32 i = 0; i < 1000 && !removed.load(); ++i) {
        Clock::advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(removed.load());
    Clock::useReal();
    t.join();
    EXPECT_EQ(reg(offsetof(ohci::Registers, hcControl)) & ohci::kCtlBle, ohci::kCtlBle);
    EXPECT_EQ(controller_->activateChannel(out), slot);
}

// A frame that takes long (here: held inside a packet) still holds the list: the removal
// of an ED waits for the frame number to move on, however long the frame takes, and
// not merely for a fixed while. The clock is held so that the wait counts its own
// milliseconds only as the test lets them pass.
TEST_F(OhciTest, RemovalWaitsForAFrameThatTakesLong) {
    plug();
    Ref<UsbDeviceModel> dev = wire(stick());
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> in = channelOf(d, 0x81), out = channelOf(d, 0x02);
    ASSERT_TRUE(in && out);
    const u32 outSlot = out->scheduleHandle();
    dev->queueIn(1, pattern(64, 5));
    Ref<PMem> buf = buffer(64);
    dev->holdDataPackets(true);
    std::atomic<s32> got{0};
    std::thread transfer([&] { got = in->transferIn(static_cast<u32>(buf->physical()), 64); });
    dev->waitUntilHeld();  // the model's frame stands inside the IN packet
    Clock::useVirtual(Clock::nowMs());
    std::atomic<bool> removed{false};
    std::thread removal([&] {
        (void)controller_->deactivateChannel(2, outSlot);
        removed = true;
    });
    // Several times the time a frame normally takes, but no new frame.
    for (u32 i = 0; i < 3 * OHCIController::kFrameWaitMs / 4 && !removed.load(); ++i) {
        Clock::advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(removed.load()) << "the ED was given back while a frame still held the list";
    dev->holdDataPackets(false);
    for (u32 i = 0; i < 1000 && !removed.load(); ++i) {
        Clock::advance(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(removed.load());
    removal.join();
    Clock::useReal();
    transfer.join();
    EXPECT_EQ(got.load(), 64);
}

TEST(OhciPeriodicTree, ChannelsShareTheTwoFrameNodes) {
    Ref<PMem> block = PMem::create(4096);
    Ref<OHCIPeriodicSchedule> tree = OHCIPeriodicSchedule::create(block);
    ASSERT_TRUE(tree);
    EXPECT_EQ(OHCIPeriodicSchedule::parentOf(0), 32u);
    EXPECT_EQ(OHCIPeriodicSchedule::parentOf(61), 62u);
    EXPECT_EQ(tree->ed(60)->nextED, tree->edPhysical(62));
    EXPECT_EQ(tree->ed(62)->nextED, 0u);
    const s32 first = tree->activate(1, 1, 8, 0), second = tree->activate(2, 1, 8, 0x1000);
    EXPECT_EQ(first, 60 + 63);
    EXPECT_EQ(second, 61 + 63);
    EXPECT_EQ(tree->ed(60)->nextED, tree->edPhysical(static_cast<u32>(first)));
    EXPECT_EQ(tree->ed(static_cast<u32>(first))->nextED, tree->edPhysical(62));
    EXPECT_TRUE(tree->ed(static_cast<u32>(second))->control & ohci::kEdLowSpeed);
    // Further channels take overflow slots until there is none left.
    s32 last = 0;
    for (u32 i = 0; i < OHCIPeriodicSchedule::kOverflow; ++i) last = tree->activate(3, 1, 8, 0);
    EXPECT_EQ(last, static_cast<s32>(OHCIPeriodicSchedule::kSlots - 1));
    EXPECT_EQ(tree->activate(3, 1, 8, 0), usbresult::kScheduleFull);
    tree->deactivate(static_cast<u32>(first), nullptr);
    EXPECT_EQ(tree->load(60), 64u);
    tree->deactivate(OHCIPeriodicSchedule::kFirstOverflowSlot, nullptr);
    EXPECT_EQ(tree->activate(4, 1, 8, 0), static_cast<s32>(OHCIPeriodicSchedule::kFirstOverflowSlot));
}

// "legacyoff": the firmware lets go, interrupts are off, nothing is reset, exit code 0.
TEST_F(OhciTest, LegacyOffOnlyHandsOver) {
    plug({.ports = 2, .firmwareOwned = true});
    EXPECT_EQ(runProgram(OhciProgram::kProgramName, OhciProgram::main, "legacyoff"), 0);
    EXPECT_EQ(model_->controllerResets(), 0u);
    EXPECT_EQ(model_->ownershipRequests(), 1u);
    EXPECT_EQ(reg(offsetof(ohci::Registers, hcControl)) & ohci::kCtlInterruptRouting, 0u);
    EXPECT_EQ(reg(offsetof(ohci::Registers, hcInterruptEnable)) & ohci::kIntMie, 0u);
}

TEST_F(OhciTest, NoControllerIsLogged) {
    EXPECT_EQ(runProgram(OhciProgram::kProgramName, OhciProgram::main, "legacyoff"), 0);
    Ref<File> f = File::open("/logs/ohci.log");
    ASSERT_TRUE(f);
    std::string text(f->size(), '\0');
    ASSERT_EQ(f->readAt(0, text.data(), static_cast<u32>(text.size())), text.size());
    EXPECT_NE(text.find("NO OHCI USB-CONTROLLER FOUND"), std::string::npos);
}

}  // namespace
