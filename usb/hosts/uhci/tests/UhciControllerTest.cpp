// The UHCI controller on the model: hand-over and legacy support, the port count, start,
// ports, TDs one per packet, short packets, status decoding, connect changes and the
// skeleton schedules.
#include <cstring>

#include "runtime/ipc/Binary.h"
#include "usb/hosts/models/CompanionBench.h"
#include "usb/hosts/models/UhciModel.h"
#include "usb/hosts/uhci/UhciController.h"
#include "usb/hosts/uhci/UhciProgram.h"

namespace {

class UhciTest : public CompanionTestOf<UhciModel, UHCIController> {
protected:
    UHCIController& uhci() { return controller(); }
};

TEST_F(UhciTest, TakesOverResetsAndRunsTheFrameList) {
    plug({.ports = 2, .firmwareRunning = true, .legacySupport = 0x8F10});
    ASSERT_TRUE(start());
    EXPECT_EQ(model_->legacySupport(), UHCIController::kLegacyPirqOnly);
    EXPECT_EQ(model_->controllerResets(), 1u);
    EXPECT_EQ(model_->command(), uhci::kCmdRun | uhci::kCmdConfigure | uhci::kCmdMaxPacket64);
    EXPECT_EQ(controller_->portCount(), 2u);
    const auto* frames = reinterpret_cast<const u32*>(uhci().frameList()->address());
    const u32 interruptSkeleton = uhci().interruptSchedule()->headPhysical(0);
    const u32 bulkSkeleton = uhci().bulkSchedule()->headPhysical(0);
    EXPECT_EQ(frames[0], interruptSkeleton | uhci::kLinkQueueHead);
    EXPECT_EQ(frames[1], bulkSkeleton | uhci::kLinkQueueHead);
    EXPECT_EQ(frames[1016], interruptSkeleton | uhci::kLinkQueueHead);
    // The interrupt skeleton is met only in frames whose number is a multiple of 8; the
    // bulk skeleton, behind it, in every frame.
    model_->waitFrames(20);
    EXPECT_EQ(model_->visits(interruptSkeleton), 0x01u);
    EXPECT_EQ(model_->visits(bulkSkeleton), 0xFFu);
    EXPECT_EQ(model_->visits(uhci().controlSchedule()->headPhysical(0)), 0xFFu);
    EXPECT_NE(log().find("UHCI USB-CONTROLLER UP AND RUNNING: 0"), std::string::npos);
}

struct PortCountCase {
    u32 ports;
    u16 absentValue;
    u32 expected;
};

TEST_F(UhciTest, CountsThePortsThatAnswer) {
    const PortCountCase cases[] = {{2, 0x0000, 2}, {0, 0xFFFF, 0}, {8, 0x0000, 8}, {1, 0xFFFF, 1}};
    for (const PortCountCase& c : cases) plug({.ports = c.ports, .absentPortValue = c.absentValue});
    for (u32 i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Ref<UHCIController> c = UHCIController::find(i, false);
        ASSERT_TRUE(c);
        controllers_.push_back(c);
        EXPECT_EQ(c->portCount(), cases[i].expected);
        EXPECT_EQ(c->controllerNumber(), i);
    }
    EXPECT_FALSE(UHCIController::find(4, false));
}

TEST_F(UhciTest, ResetThatNeverEndsLeavesTheControllerIdle) {
    plug({.ports = 1, .resetStuck = true});
    ASSERT_TRUE(start());
    EXPECT_NE(log().find("UHCI USB-CONTROLLER NOT READY: 0"), std::string::npos);
}

// Both speeds: every TD went out at the device's speed, with the right toggles.
TEST_F(UhciTest, EnumeratesFullAndLowSpeedDevices) {
    plug({.ports = 2});
    Ref<UsbDeviceModel> full = wire(stick(8)), low = wire(keyboard(), true);
    model_->connect(0, full);
    model_->connect(1, low);
    ASSERT_TRUE(start());
    Ref<USBDeviceInt> a = attached(0), b = attached(1);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->flags(), USBDeviceFlags::kFullSpeed);
    EXPECT_EQ(b->flags(), USBDeviceFlags::kLowSpeed);
    EXPECT_EQ(full->configuration(), 1);
    EXPECT_EQ(low->configuration(), 1);
    EXPECT_EQ(sv(a->manufacturerName()), "Maker");
    EXPECT_EQ(full->toggleErrors() + low->toggleErrors(), 0u);
    EXPECT_EQ(model_->speedErrors(), 0u);
}

// A 20-byte IN data stage with an 8-byte default pipe: SETUP, three IN TDs of 8, 8 and
// 4 bytes with DATA1, DATA0, DATA1, then an OUT status TD with DATA1 and no data.
TEST_F(UhciTest, BuildsOneTdPerPacketOfAControlTransfer) {
    plug({.ports = 1});
    ScriptedDevice s = stick(8);
    s.strings[5] = usbtest::stringDescriptor("ABCDEFGHI");  // 20 bytes
    Ref<UsbDeviceModel> dev = wire(s);
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> control = d->channel(0);
    Ref<PMem> buf = buffer(64);
    control->asControl()->request(0x80, 6, 0x0305, 0, 20);
    ASSERT_EQ(control->transferIn(static_cast<u32>(buf->physical()), 20), 20);
    EXPECT_EQ(std::memcmp(buf->address(), s.strings[5].data(), 20), 0);
    ASSERT_EQ(d->tdOffset(), 5u);
    const auto* tds = static_cast<const uhci::TransferDescriptor*>(d->tdVirtual(control));
    struct Expect {
        u32 pid, toggle, maxLen;
    };
    const Expect want[] = {{uhci::kPidSetup, 0, 7}, {uhci::kPidIn, 1, 7}, {uhci::kPidIn, 0, 7},
                           {uhci::kPidIn, 1, 3}, {uhci::kPidOut, 1, uhci::kMaxLenNone}};
    for (u32 i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tds[i].token & uhci::kTokenPidMask, want[i].pid);
        EXPECT_EQ((tds[i].token & uhci::kTokenToggle) ? 1u : 0u, want[i].toggle);
        EXPECT_EQ(tds[i].token >> uhci::kTokenMaxLenShift, want[i].maxLen);
        EXPECT_EQ((tds[i].token >> uhci::kTokenAddressShift) & 0x7F, d->address());
        EXPECT_EQ(tds[i].status & uhci::kTdActive, 0u);
    }
    EXPECT_EQ(tds[4].link, uhci::kLinkTerminate);
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

// Data and a status wrapper in one chain: a short data stage ends the data, the status
// lands in its own buffer, not in the data's.
TEST_F(UhciTest, ShortDataStageEndsTheDataOfAPair) {
    plug({.ports = 1});
    Ref<UsbDeviceModel> dev = wire(stick(64, 64));
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> in = channelOf(d, 0x81);
    const std::vector<u8> data = pattern(100, 5), status = pattern(13, 77);
    dev->queueIn(1, data);
    dev->queueIn(1, status);
    Ref<PMem> dataBuf = buffer(512), statusBuf = buffer(13);
    EXPECT_EQ(in->asBulk()->transferInPair(static_cast<u32>(dataBuf->physical()), 512,
                                           static_cast<u32>(statusBuf->physical()), 13),
              512);
    EXPECT_EQ(std::memcmp(dataBuf->address(), data.data(), 100), 0);
    EXPECT_EQ(std::vector<u8>(dataBuf->address() + 100, dataBuf->address() + 113), std::vector<u8>(13, 0));
    EXPECT_EQ(std::memcmp(statusBuf->address(), status.data(), 13), 0);
    // The next transfer runs with the toggle that follows the last packet sent; a pair
    // whose second buffer is empty ends with its first stage.
    const std::vector<u8> more = pattern(64, 1);
    dev->queueIn(1, more);
    EXPECT_EQ(in->transferIn(static_cast<u32>(dataBuf->physical()), 64), 64);
    dev->queueIn(1, pattern(128, 2));
    EXPECT_EQ(in->asBulk()->transferInPair(static_cast<u32>(dataBuf->physical()), 128, 0, 0), 128);
    EXPECT_EQ(std::memcmp(dataBuf->address(), pattern(128, 2).data(), 128), 0);
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

// Without an interrupt line the controller polls; bulk data both ways.
TEST_F(UhciTest, MovesBulkDataByPolling) {
    plug({.ports = 2}, 0);
    Ref<UsbDeviceModel> dev = wire(stick(64, 64));
    Ref<USBDeviceInt> d = startWith(0, dev);
    EXPECT_FALSE(controller_->hasInterruptThread());
    ASSERT_TRUE(d);
    const std::vector<u8> sent = pattern(3000, 8);
    Ref<PMem> buf = buffer(3000);
    std::memcpy(buf->address(), sent.data(), sent.size());
    EXPECT_EQ(channelOf(d, 0x02)->transferOut(static_cast<u32>(buf->physical()), 3000), 3000);
    EXPECT_EQ(dev->takeOut(2), sent);
    const std::vector<u8> back = pattern(1000, 2);
    dev->queueIn(1, back);
    EXPECT_EQ(channelOf(d, 0x81)->transferIn(static_cast<u32>(buf->physical()), 1000), 1000);
    EXPECT_EQ(std::memcmp(buf->address(), back.data(), 1000), 0);
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

struct StatusCase {
    UsbDeviceModel::Reply fault;
    s32 result;
};

// Status bits of a failed TD as the root hub returns them (the channel would turn some
// into a device reset), each followed by the halt's clearing on the device.
TEST_F(UhciTest, FailedTransfersDecodeTheirStatusBits) {
    plug({.ports = 1});
    ScriptedDevice s = stick();
    s.stall[ModelHub::key(6, 0x0307)] = -9;  // GET_DESCRIPTOR string 7
    Ref<UsbDeviceModel> dev = wire(s);
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> in = channelOf(d, 0x81);
    Ref<PMem> buf = buffer(64);
    using R = UsbDeviceModel::Reply;
    for (const StatusCase& c : {StatusCase{R::Stall, -9}, StatusCase{R::NoAnswer, -13}, StatusCase{R::Babble, -11},
                                StatusCase{R::BufferError, -24}}) {
        SCOPED_TRACE(c.result);
        dev->queueIn(1, pattern(64, 0));
        injectFault(dev, 1, c.fault);
        const u32 halts = dev->clearHalts();
        EXPECT_EQ(controller_->transferIn(d, in, static_cast<u32>(buf->physical()), 64), c.result);
        EXPECT_EQ(dev->clearHalts(), halts + 1);
        clearFault(dev, 1);
        dev->queueIn(1, pattern(64, 3));
        EXPECT_EQ(in->transferIn(static_cast<u32>(buf->physical()), 64), 64);
    }
    Ref<USBChannelInt> control = d->channel(0);
    control->asControl()->request(0x80, 6, 0x0307, 0, 64);
    EXPECT_EQ(control->transferIn(static_cast<u32>(buf->physical()), 64), -10);
    // An endpoint that only NAKs until the time-out.
    EXPECT_EQ(controller_->transferIn(d, in, static_cast<u32>(buf->physical()), 64), -23);
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

// A transfer on a port whose connection changed fails at once; the port thread then
// unplugs the device.
TEST_F(UhciTest, ConnectChangeEndsTransfersAndUnplugs) {
    plug({.ports = 1});
    Ref<UsbDeviceModel> dev = wire(stick());
    Ref<USBDeviceInt> d = startWith(0, dev);
    ASSERT_TRUE(d);
    Ref<USBChannelInt> out = channelOf(d, 0x02);
    model_->disconnect(0);
    Ref<PMem> buf = buffer(64);
    EXPECT_EQ(out->transferOut(static_cast<u32>(buf->physical()), 64), usbresult::kGone);
    EXPECT_TRUE(waitFor([&] { return !controller_->portDevice(0); }));
    EXPECT_EQ(uhci().portAttention(0), 0u);
    EXPECT_NE(log().find("DEVICE UNPLUGGED: 0"), std::string::npos);
}

TEST(UhciSchedule, ArmedQueuesHangUnderTheSkeleton) {
    Ref<PMem> block = PMem::create(4096);
    Ref<UHCISchedule> s = UHCISchedule::create(block);
    ASSERT_TRUE(s);
    s->skeleton()->link = 0x5000 | uhci::kLinkQueueHead;  // the next skeleton
    s->skeleton()->element = uhci::kLinkTerminate;
    const s32 a = s->activate(), b = s->activate();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    s->arm(1, 0x100);
    s->arm(2, 0x200);
    EXPECT_EQ(s->skeleton()->element, s->headPhysical(2) | uhci::kLinkQueueHead);
    EXPECT_EQ(s->head(2)->link, s->headPhysical(3) | uhci::kLinkQueueHead);
    EXPECT_EQ(s->head(3)->link, s->skeleton()->link);
    EXPECT_EQ(s->head(3)->element, 0x200u);
    s->disarm(1);
    EXPECT_EQ(s->skeleton()->element, s->headPhysical(3) | uhci::kLinkQueueHead);
    s->disarm(2);
    EXPECT_EQ(s->skeleton()->element, uhci::kLinkTerminate);
    EXPECT_EQ(s->armedCount(), 0u);
    // Every handle up to 63 has its queue head, the last one at index 64.
    for (s32 h = 3; h < 64; ++h) EXPECT_EQ(s->activate(), h);
    EXPECT_EQ(s->activate(), usbresult::kScheduleFull);
    s->arm(63, 0x300);
    EXPECT_EQ(s->skeleton()->element, s->headPhysical(64) | uhci::kLinkQueueHead);
    // Arming a head that an abandoned transfer left armed does not link it twice.
    s->arm(63, 0x340);
    EXPECT_EQ(s->armedCount(), 1u);
    EXPECT_EQ(s->head(64)->link, s->skeleton()->link);
}

// "legacyoff": the controller is stopped, interrupts off, LEGSUP reduced to the PIRQ
// enable, nothing reset, exit code 0.
TEST_F(UhciTest, LegacyOffOnlyHandsOver) {
    plug({.ports = 2, .firmwareRunning = true, .legacySupport = 0x8F10});
    EXPECT_EQ(runProgram(UhciProgram::kProgramName, UhciProgram::main, "legacyoff"), 0);
    EXPECT_EQ(model_->legacySupport(), 0x2000);
    EXPECT_EQ(model_->controllerResets(), 0u);
    EXPECT_EQ(model_->command() & uhci::kCmdRun, 0u);
}

}  // namespace
