// Claims of PCI functions: exclusive within a process and across processes, released
// when the holder lets go or ends.
#include <gtest/gtest.h>

#include "runtime/hw/PCISpace.h"
#include "runtime/hw/tests/HwFixture.h"

// Functions are claimed in device order from the test and from a peer process in turn, and the
// device numbers show who holds what. The peer answers 10 plus the device it got, or 0 for none,
// and its claim goes when it exits, so each peer run sees only the test's own claims. Devices are
// numbered from 1 in the order they are plugged in.
TEST_F(HwTest, ClaimsAreExclusiveAcrossProcesses) {
    plugToy();
    plugToy();
    // The peer builds the same two-toy machine under the same name.
    EXPECT_EQ(runPeer({"claim", kMachine, "2"}), 11) << "nothing held: the first toy";
    Ref<PciFunction> first = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->address().device, 1) << "the peer's claim ended with it";
    EXPECT_EQ(runPeer({"claim", kMachine, "2"}), 12);
    Ref<PciFunction> second = machine_->claim(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->address().device, 2);
    EXPECT_FALSE(machine_->claim(toy::kClass, toy::kSubclass)) << "every toy is held";
    EXPECT_EQ(runPeer({"claim", kMachine, "2"}), 0);
    first.reset();
    EXPECT_EQ(runPeer({"claim", kMachine, "2"}), 11) << "a released function is free again";
}

// The other device sits at 2 between the toys at 1 and 3, so the second claim must skip both a
// held function and one of another class. The last line shows that the skipped device is still
// free.
TEST_F(HwTest, PciSpaceYieldsTheNextFunctionWhileEarlierOnesAreHeld) {
    plugToy();
    plugOther();
    plugToy();
    Ref<PCISpace> a = PCISpace::create(toy::kClass, toy::kSubclass);
    Ref<PCISpace> b = PCISpace::create(toy::kClass, toy::kSubclass);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->function()->address().device, 1);
    EXPECT_EQ(b->function()->address().device, 3);
    EXPECT_FALSE(PCISpace::create(toy::kClass, toy::kSubclass));
    Ref<PCIHeader> h = PCIHeader::create(b);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->header().deviceId, toy::kDevice);
    EXPECT_EQ(h->header().classCode, toy::kClass);
    EXPECT_EQ(h->header().interruptPin, 1);
    EXPECT_EQ(h->bar(toy::kRegBar).size, toy::kRegSize);
    EXPECT_TRUE(PCISpace::create(0x01, 0x06, 0x01));
}
