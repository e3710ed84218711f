// The asynchronous list and the periodic tree as the controller builds them.
#include "usb/hosts/ehci/tests/EhciFixture.h"

namespace {
u32 linkOf(const Ref<EHCIPeriodicSchedule>& p, u32 slot) { return p->head(slot)->link; }
}  // namespace

// Slot 0 is the permanent head, built by hand first, so activations hand out slots 1 to 63 and the
// next one reports a full schedule. No controller model is plugged; the lambda takes the place of
// the doorbell and counts how often the schedule asks for it.
TEST_F(EhciTest, AsyncListHoldsSixtyThreeChannelsAndKeepsItsHead) {
    u32 advances = 0;
    Ref<EHCIAsyncSchedule> a(new EHCIAsyncSchedule(PMem::create(8192, false, 4096), [&] { ++advances; }));
    a->buildQueueHead(0, 0, 0, 8, USBDeviceFlags::kHighSpeed);
    for (s32 s = 1; s < 64; ++s) ASSERT_EQ(a->activate(1, 1, 512, USBDeviceFlags::kHighSpeed), s);
    EXPECT_EQ(a->activate(1, 1, 512, USBDeviceFlags::kHighSpeed), usbresult::kScheduleFull);
    EXPECT_EQ(a->head(63)->link, a->physical(0) | ehci::kTypeQueueHead) << "the list is circular";
    // Releasing the head is ignored: it stays used and rings no doorbell, which is why the count
    // below is 1 after two calls.
    a->deactivate(0);
    EXPECT_TRUE(a->used(0));
    a->deactivate(5);
    EXPECT_EQ(a->head(4)->link, a->physical(6) | ehci::kTypeQueueHead);
    EXPECT_EQ(advances, 1u) << "a queue head is reused only after the doorbell";
    // The flags word also carries the hub address from bit 16 and the port from bit 24. The port
    // counts from zero here, so port 2 shows up as 3 in the capabilities.
    EXPECT_EQ(a->activate(2, 3, 64, USBDeviceFlags::kFullSpeed | 4u << 16 | 2u << 24), 5);
    EXPECT_EQ(a->order().back(), 5u) << "a new slot goes to the end of the list";
    // Full speed behind a hub: the transaction translator's hub address and port.
    EXPECT_EQ(a->head(5)->capabilities, 0x40000000u | 3u << 23 | 4u << 16);
    EXPECT_EQ(a->head(5)->characteristics, 64u << 16 | 0x4000 | 3u << 8 | 2u);
    // Only the head carries 0x8000, the mark by which the controller recognises the start of the
    // circular list.
    EXPECT_EQ(a->head(0)->characteristics, 8u << 16 | 0x4000 | 0x8000 | 0x2000 | 0x80000000u);
}

TEST_F(EhciTest, PeriodicTreeByInterval) {
    Ref<EHCIPeriodicSchedule> p(new EHCIPeriodicSchedule(PMem::create(32768, false, 4096)));
    // The tree: every node links to its parent, the root ends the chain.
    EXPECT_EQ(linkOf(p, 0), p->physical(32) | 2);
    // Nodes 0 to 31 are the leaves, and node n links to 32 + n / 2: 31 goes to 47, 47 to 55, 61 to
    // the root 62. The low bits 2 mark a queue head; 3 adds the terminate bit.
    EXPECT_EQ(linkOf(p, 31), p->physical(47) | 2);
    EXPECT_EQ(linkOf(p, 47), p->physical(55) | 2);
    EXPECT_EQ(linkOf(p, 61), p->physical(62) | 2);
    EXPECT_EQ(linkOf(p, 62), 3u);
    struct Case {
        u32 interval, first, count;
    };
    // An interval rounds down to a power of two, with 0 taken as 1 and 32 as the ceiling: 3 uses
    // the two nodes from 60, 31 the sixteen from 32.
    for (const Case& k : {Case{0, 62, 1}, Case{1, 62, 1}, Case{2, 60, 2}, Case{3, 60, 2}, Case{8, 48, 8},
                          Case{31, 32, 16}, Case{32, 0, 32}, Case{255, 0, 32}}) {
        u32 first = 0, count = 0;
        EHCIPeriodicSchedule::levelFor(k.interval, first, count);
        EXPECT_EQ(first, k.first) << k.interval;
        EXPECT_EQ(count, k.count) << k.interval;
    }
    const u32 hs = USBDeviceFlags::kHighSpeed;
    // The first channel on a node gets the handle node + 63; handles from 128 are overflow slots.
    EXPECT_EQ(p->activate(1, 1, 1, 8, hs, 0, 0), 62 + 63);
    EXPECT_EQ(linkOf(p, 62), p->physical(125) | 2) << "hung under the root";
    EXPECT_EQ(linkOf(p, 125), 3u);
    EXPECT_EQ(p->activate(1, 2, 1, 8, hs, 0, 0), 128) << "a second channel on a node overflows";
    EXPECT_EQ(p->nodeOf(128), 62u);
    EXPECT_EQ(p->activate(255, 3, 1, 8, hs, 0, 0), 63);
    EXPECT_EQ(p->activate(255, 3, 2, 8, hs, 0, 0), 64) << "an empty node is taken first";
    p->deactivate(128);
    EXPECT_EQ(p->load(62), 1u);
    EXPECT_EQ(linkOf(p, 62), p->physical(125) | 2) << "unlinked from the root's chain";
    // Fill the 32-frame level: 32 nodes of their own, then the 128 overflow slots.
    for (u32 i = 2; i < 32; ++i) ASSERT_GE(p->activate(32, 4, 1, 8, hs, 0, 0), 63);
    // Slot 128 was released above, so the whole overflow range is free again. The loop's last,
    // failing call changes nothing.
    u32 overflows = 0;
    while (p->activate(32, 4, 1, 8, hs, 0, 0) >= 128) ++overflows;
    EXPECT_EQ(overflows, 128u);
    EXPECT_EQ(p->activate(32, 4, 1, 8, hs, 0, 0), usbresult::kScheduleFull);
    p->deactivate(130);
    EXPECT_EQ(p->activate(32, 4, 1, 8, hs, 0, 0), 130);
    // Full speed behind a hub: split masks and translator fields.
    Ref<EHCIPeriodicSchedule> q(new EHCIPeriodicSchedule(PMem::create(32768, false, 4096)));
    const s32 slot = q->activate(8, 5, 1, 8, USBDeviceFlags::kLowSpeed, 3, 1);
    // The low byte starts the split in microframe 0, and 0xFE allows its completion in microframes
    // 1 to 7.
    EXPECT_EQ(q->head(static_cast<u32>(slot))->capabilities, 0x40000001u | 3u << 16 | 2u << 23 | 0xFE00);
}

// An interrupt endpoint's data comes through the periodic schedule.
TEST_F(EhciTest, InterruptEndpointThroughThePeriodicSchedule) {
    ScriptedDevice s = stick();
    // Class 0xFF matches a line of the fixture's usb.inf.
    s.configuration = usbtest::ConfigBuilder().interface(0xFF, 0, 0, 1).endpoint(0x83, 3, 8, 4).finish();
    auto [model, dev, c, d] = runWith(1, s);
    ASSERT_TRUE(c && d);
    Ref<USBChannelInt> in = channelTo(d, 3, 1);
    ASSERT_TRUE(in && in->asInterrupt());
    EXPECT_GE(in->scheduleHandle(), 63u);
    EXPECT_EQ(c->periodicSchedule()->nodeOf(in->scheduleHandle()), 56u) << "interval 4: the 4-frame level";
    Ref<PMem> buf = PMem::create(64, false, 4096);
    // Each round sends different bytes, so data left over from the round before cannot pass.
    for (u8 round = 0; round < 3; ++round) {
        const std::vector<u8> report(8, static_cast<u8>(0x40 + round));
        dev->queueIn(3, report);
        EXPECT_EQ(in->transferIn(static_cast<u32>(buf->physical()), 8), 8);
        EXPECT_EQ(std::vector<u8>(buf->address(), buf->address() + 8), report);
    }
    EXPECT_EQ(dev->toggleErrors(), 0u);
}
