// Enumeration and data transfers of a high-speed device through the controller model.
#include <cstring>

#include "runtime/ipc/DeviceService.h"
#include "usb/hosts/ehci/tests/EhciFixture.h"

namespace {
Ref<PMem> filled(u32 bytes, u32 offset = 0, u8 seed = 1) {
    Ref<PMem> m = PMem::create(bytes + offset, false, 4096);
    for (u32 i = 0; i < bytes; ++i) m->address()[offset + i] = static_cast<u8>(i * 7 + seed);
    return m;
}
std::vector<u8> bytesOf(const Ref<PMem>& m, u32 offset, u32 n) {
    return std::vector<u8>(m->address() + offset, m->address() + offset + n);
}
std::vector<u8> pattern(u32 n, u8 seed) {
    std::vector<u8> v(n);
    for (u32 i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 13 + seed);
    return v;
}
}  // namespace

// With an interrupt line the transfers wait for the interrupt thread's signal; without
// one they poll the descriptors.
class EhciEnumerationTest : public EhciTest, public ::testing::WithParamInterface<u8> {};

TEST_P(EhciEnumerationTest, HighSpeedStickEnumeratesAndMovesData) {
    auto [model, dev, c, d] = runWith(2, stick(), {}, GetParam());
    ASSERT_TRUE(c && d);
    EXPECT_EQ(c->hasInterruptThread(), GetParam() != 0);
    for (const char* line : {"EHCI USB-CONTROLLER UP AND RUNNING: 0", "DEVICE PLUGGED: 2", "DEVICE ID 1",
                             "Product     : Stick", "Serial      : SN42"})
        EXPECT_TRUE(logHas(line)) << line;
    EXPECT_EQ(dev->address(), 1);
    EXPECT_EQ(dev->configuration(), 1);
    EXPECT_EQ(c->addressOwner(1), 2u);
    EXPECT_EQ(c->deviceCount(), 1u);
    Ref<DeviceClient> client = DeviceClient::create("USBEHCI0");
    ASSERT_TRUE(client);
    EXPECT_TRUE(until([&] { return client->isReady(); }));

    Ref<USBChannelInt> out = channelTo(d, 2, 0), in = channelTo(d, 1, 1);
    ASSERT_TRUE(out && in);
    // Sizes around packet and qTD limits; a buffer that starts inside its page.
    struct Case {
        u32 bytes, offset;
    };
    for (const Case& k : {Case{1100, 0}, Case{512, 0}, Case{0x9000, 0x800}, Case{1, 0}}) {
        Ref<PMem> src = filled(k.bytes, k.offset, static_cast<u8>(k.bytes));
        EXPECT_EQ(out->transferOut(static_cast<u32>(src->physical()) + k.offset, k.bytes), static_cast<s32>(k.bytes));
        EXPECT_EQ(dev->takeOut(2), bytesOf(src, k.offset, k.bytes)) << k.bytes;
    }
    for (const Case& k : {Case{0x8000, 0}, Case{1100, 0}, Case{0x6000, 0x200}}) {
        const std::vector<u8> data = pattern(k.bytes, static_cast<u8>(k.offset));
        dev->queueIn(1, data);
        Ref<PMem> dst = PMem::create(k.bytes + k.offset, false, 4096);
        EXPECT_EQ(in->transferIn(static_cast<u32>(dst->physical()) + k.offset, k.bytes), static_cast<s32>(k.bytes));
        EXPECT_EQ(bytesOf(dst, k.offset, k.bytes), data) << k.bytes;
    }
    EXPECT_EQ(dev->toggleErrors(), 0u) << "data toggles out of step with the device";
}

INSTANTIATE_TEST_SUITE_P(Interrupts, EhciEnumerationTest, ::testing::Values(u8{11}, u8{0}));

// A controller without companions shows the connect change of a device present at its
// reset; starting the ports must not clear it before the port thread sees it.
TEST_F(EhciTest, DevicePresentAtResetOfAControllerWithoutCompanions) {
    EhciModel::Config cfg;
    cfg.companions = false;
    auto [model, dev, c, d] = runWith(3, stick(), cfg);
    ASSERT_TRUE(c);
    EXPECT_TRUE(d) << "the connect change was lost";
}

// A short data stage goes on with the status block's qTD, so the status block lands in
// the second buffer and not in the data buffer's second qTD.
TEST_F(EhciTest, ShortDataStageKeepsTheStatusBlockInItsOwnBuffer) {
    auto [model, dev, c, d] = runWith(0);
    ASSERT_TRUE(c && d);
    Ref<USBChannelInt> in = channelTo(d, 1, 1);
    ASSERT_TRUE(in && in->asBulk());
    const std::vector<u8> data = pattern(612, 3), status = pattern(13, 99);  // one full packet and a short one
    dev->queueIn(1, data);
    dev->queueIn(1, status);
    Ref<PMem> b1 = PMem::create(0x8000, false, 4096), b2 = PMem::create(64, false, 4096);
    std::memset(b1->address(), 0, 0x8000);
    EXPECT_EQ(c->transferInPair(d, in, static_cast<u32>(b1->physical()), 0x8000, static_cast<u32>(b2->physical()), 13),
              0x8000);
    EXPECT_EQ(bytesOf(b1, 0, 612), data);
    EXPECT_EQ(bytesOf(b2, 0, 13), status);
    EXPECT_EQ(bytesOf(b1, 0x5000, 13), std::vector<u8>(13, 0)) << "status block written into the data buffer";
    // A command without data: only the status block moves.
    const std::vector<u8> next = pattern(13, 42);
    dev->queueIn(1, next);
    EXPECT_EQ(c->transferInPair(d, in, 0, 0, static_cast<u32>(b2->physical()), 13), 0);
    EXPECT_EQ(bytesOf(b2, 0, 13), next);
}

TEST_F(EhciTest, PairedTransfersAnswerTheirLengthAndCheckArguments) {
    auto [model, dev, c, d] = runWith(0);
    ASSERT_TRUE(c && d);
    Ref<USBChannelInt> out = channelTo(d, 2, 0);
    Ref<PMem> a = filled(31), b = filled(1024, 0, 9);
    const u32 pa = static_cast<u32>(a->physical()), pb = static_cast<u32>(b->physical());
    EXPECT_EQ(c->transferOutPair(d, out, pa, 31, pb, 1024), 1024);
    std::vector<u8> both = bytesOf(a, 0, 31);
    const std::vector<u8> second = bytesOf(b, 0, 1024);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(dev->takeOut(2), both);
    EXPECT_EQ(c->transferOutPair(d, out, pa, 31, 0, 0), 0);  // an empty second buffer ends the chain
    EXPECT_EQ(dev->takeOut(2), bytesOf(a, 0, 31));
    EXPECT_EQ(c->transferOutPair(d, out, pa, 0, pb, 4), -31);
    EXPECT_EQ(c->transferOut(d, out, 0, 4), -31);
    EXPECT_EQ(c->transferOut(d, out, pa, 0x200000), -31) << "a chain longer than the descriptor memory";
    EXPECT_EQ(dev->toggleErrors(), 0u);
}

// A transfer that timed out may still be in the controller's hands: the reset first
// halts its queue head and lets the controller's asynchronous schedule advance, so that
// nothing the controller writes back of its own copy undoes the reset; the queue head
// stays reset and the next transfer gets its own data.
TEST_F(EhciTest, ATimedOutQueueIsResetOnlyOnceTheControllerLetsGo) {
    auto [model, dev, c, d] = runWith(1);
    ASSERT_TRUE(c && d);
    Ref<USBChannelInt> in = channelTo(d, 1, 1);
    Ref<PMem> buf = PMem::create(4096, false, 4096);
    const u32 phys = static_cast<u32>(buf->physical());
    dev->setFault(1, UsbDeviceModel::Reply::Nak);
    const u32 doorbells = model->doorbells();
    EXPECT_EQ(c->transferIn(d, in, phys, 512), -27);
    EXPECT_GT(model->doorbells(), doorbells) << "reset without the controller letting go";
    volatile ehci::QueueHead* qh = c->asyncSchedule()->head(in->scheduleHandle());
    const u64 now = Clock::nowMs();  // the pump's clock: a millisecond a frame
    ASSERT_TRUE(until([&] { return Clock::nowMs() >= now + 3; }));
    EXPECT_TRUE(ehci::dmaLoad(qh->token) & ehci::kTokHalted);
    EXPECT_EQ(ehci::dmaLoad(qh->currentQtd), 0u);
    const std::vector<u8> data = pattern(700, 5);
    dev->setFault(1, UsbDeviceModel::Reply::Ack);
    dev->queueIn(1, data);
    EXPECT_EQ(c->transferIn(d, in, phys, 700), 700);
    EXPECT_EQ(bytesOf(buf, 0, 700), data);
}

// Every way a queue can stop, decoded; a failed data transfer clears the endpoint's halt
// and starts its toggle afresh, so the next transfer works.
TEST_F(EhciTest, FailedTransfersAreDecodedAndRecovered) {
    ScriptedDevice s = stick();
    s.stall[ModelHub::key(0x33, 0)] = -9;
    auto [model, dev, c, d] = runWith(1, s);
    ASSERT_TRUE(c && d);
    Ref<USBChannelInt> in = channelTo(d, 1, 1);
    Ref<PMem> buf = PMem::create(4096, false, 4096);
    const u32 phys = static_cast<u32>(buf->physical());
    using R = UsbDeviceModel::Reply;
    struct Case {
        R fault;
        u32 oversize;
        s32 expected;
    };
    const Case cases[] = {{R::Stall, 0, -9},       {R::Ack, 10, -11},      {R::BufferError, 0, -25},
                          {R::Missed, 0, -12},     {R::NoAnswer, 0, -28},  {R::Nak, 0, -27}};
    u32 clears = dev->clearHalts();
    for (const Case& k : cases) {
        dev->dropIn(1);
        dev->queueIn(1, pattern(600, 1));
        dev->setFault(1, k.fault);
        dev->setOversize(1, k.oversize);
        EXPECT_EQ(c->transferIn(d, in, phys, 512), k.expected) << k.expected;
        EXPECT_EQ(dev->clearHalts(), ++clears) << "no CLEAR_FEATURE(ENDPOINT_HALT) after " << k.expected;
        dev->setOversize(1, 0);
        dev->setFault(1, R::Ack);
    }
    const std::vector<u8> data = pattern(700, 5);
    dev->dropIn(1);
    dev->queueIn(1, data);
    EXPECT_EQ(c->transferIn(d, in, phys, 700), 700);
    EXPECT_EQ(bytesOf(buf, 0, 700), data);

    // A STALL on endpoint 0 is -10, with no recovery on the control channel.
    Ref<USBChannelInt> control = d->channel(0);
    control->asControl()->request(0xC0, 0x33, 0, 0, 8);
    EXPECT_EQ(control->transferIn(phys, 8), -10);
    EXPECT_EQ(dev->clearHalts(), clears);
}
