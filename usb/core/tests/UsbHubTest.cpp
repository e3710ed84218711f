// The external hub driver on a modelled tree: power-on, the port reset sequence,
// enumeration behind the hub and its failures, re-initialisation after a reset request,
// over-current, and a device behind two hubs.
#include "usb/core/tests/HubFixture.h"

namespace {
constexpr u8 kTaken = 0xFF, kRefused = 0xFE, kNoDriver = 0xFD;  // leaf classes as usb.inf binds them
}  // namespace

class HubTest : public HubTreeTest {
protected:
    std::string usbInf() const override {
        // Class FD is left out on purpose: a kNoDriver leaf must find no entry at all, while a
        // kRefused leaf does get a library.
        return "[CLASS]\nFF:*:*=usb_taking_driver\nFE:*:*=usb_test_driver\n";
    }
};

TEST_F(HubTest, PowersEveryPortAfterTheHubDescriptor) {
    Ref<HubFunction> f(new HubFunction(4, 50));
    startHub(f);
    EXPECT_EQ(hub_->portCount(), 4u);
    // The hub descriptor gives the delay in units of 2 ms, so the 50 passed above becomes 100.
    EXPECT_EQ(hub_->powerOnDelay(), 100u);
    const auto all = f->requests();
    // One descriptor read and four power-on requests.
    ASSERT_GE(all.size(), 5u);
    EXPECT_EQ(all[0].packet.bRequest, 6);
    // 0x29 in the high byte is the descriptor type of a hub.
    EXPECT_EQ(all[0].packet.wValue, 0x2900);
    EXPECT_EQ(all[0].packet.wLength, 9);
    for (u32 p = 0; p < 4; ++p) {
        const usb::SetupPacket& s = all[1 + p].packet;
        // 0x23 with request 3 is SET_FEATURE on a port, and feature 8 is port power. Ports count
        // from 1 in wIndex but from 0 in the driver and the model, hence p + 1.
        EXPECT_EQ(s.bmRequestType, 0x23);
        EXPECT_EQ(s.bRequest, 3);
        EXPECT_EQ(s.wValue, 8);
        EXPECT_EQ(s.wIndex, p + 1);
        // Each power-on waits twice bPwrOn2PwrGood before the next request.
        if (all.size() > 2 + p) {
            EXPECT_GE(all[2 + p].atMs - all[1 + p].atMs, 100u);
        }
    }
}

TEST_F(HubTest, HubDriverStartsOnlyForAHubDescriptorWithPorts) {
    struct Case {
        u8 ports, type;
        u32 result;
    } cases[] = {{4, 0x29, 0}, {0, 0x29, 100}, {4, 0x2A, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ports) * 1000 + c.type);
        Ref<HubFunction> f(new HubFunction(c.ports, 1, c.type));
        // The database is empty, so the hub driver is chosen without any table entry. Result 0
        // means that it started; a hub without ports or with descriptor type 0x2A gives 100.
        EXPECT_EQ(enumerateHub(f, USBDriverDatabase::fromIni(nullptr)), c.result);
        // The hub driver has its own thread; it has to be finished before the next case replaces
        // the device.
        hubDevice_->releaseServices(1);
        Thd::waitForOthers();
    }
}

TEST_F(HubTest, AttachResetsThePortAndEnumeratesAtItsSpeed) {
    Ref<HubFunction> f(new HubFunction(4, 1));
    startHub(f);
    // Speed 0 sets neither the high-speed nor the low-speed bit, which is how a hub reports full
    // speed.
    const u16 speeds[] = {HubFunction::kHigh, HubFunction::kLow, 0};
    const u32 flags[] = {USBDeviceFlags::kHighSpeed, USBDeviceFlags::kLowSpeed, USBDeviceFlags::kFullSpeed};
    Ref<ModelFunction> leaves[3];
    for (u32 p = 0; p < 3; ++p) {
        leaves[p] = leafFunction(kTaken);
        f->plug(p, leaves[p], speeds[p]);
    }
    ASSERT_TRUE(root_->waitFor([&] { return f->settled(leaves[0]) && f->settled(leaves[1]) && f->settled(leaves[2]); }));
    for (u32 p = 0; p < 3; ++p) {
        SCOPED_TRACE(p);
        u8 address;
        {
            // The hub's thread works on the root's tables while the test runs, so the map is read
            // under the root's mutex.
            std::lock_guard<std::mutex> g(root_->mutex());
            // The key is the hub's address in the high half and the port, counted from 0, in the
            // low half: port 2 of hub 1 is 0x10002.
            address = root_->addressOf[1u << 16 | p];
        }
        Ref<USBDeviceInt> d = registeredDevice(address);
        ASSERT_TRUE(d);
        EXPECT_EQ(hub_->portDevice(p), d);
        EXPECT_EQ(d->flags() & USBDeviceFlags::kSpeedMask, flags[p]);
        EXPECT_EQ(d->hub()->hubLevel(), 1u);
        EXPECT_EQ(d->hubPort(), p);
        EXPECT_EQ(d->hubAddress(), 1);
        EXPECT_EQ(f->resets(p), 1u);
    }
    // The reset sequence of port 1, each step 100 ms after the one before.
    std::vector<HubFunction::Request> seq;
    // wIndex 2 is port 1 of the model. Feature 8 is the power-on from the start of the hub and
    // does not belong to the reset sequence.
    for (const auto& r : f->requests())
        if ((r.packet.bmRequestType == 0x23) && r.packet.wIndex == 2 && r.packet.wValue != 8) seq.push_back(r);
    ASSERT_GE(seq.size(), 5u);
    // Request 1 clears a feature and 3 sets one. Feature 16 is the connection change, 4 the port
    // reset and 20 the reset change, so the reset is requested, acknowledged, and followed by
    // clearing the connection change once more.
    const std::pair<u8, u16> want[] = {{1, 16}, {3, 0}, {3, 4}, {1, 20}, {1, 16}};
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(seq[i].packet.bRequest, want[i].first) << i;
        EXPECT_EQ(seq[i].packet.wValue, want[i].second) << i;
        if (i > 0) {
            EXPECT_GE(seq[i].atMs - seq[i - 1].atMs, 100u) << i;
        }
    }
    // Unplugged: unregistered, address freed, slot empty.
    f->unplug(1);
    // Three leaves were registered, so two must be left.
    ASSERT_TRUE(root_->waitFor([&] { return root_->registered.size() == 2 && freed(1u << 16 | 1); }));
    EXPECT_FALSE(hub_->portDevice(1));
}

TEST_F(HubTest, FailedEnumerationIsRetriedOnceUnlessNoDriverTookIt) {
    struct Case {
        u8 cls;
        u32 attempts;
    } cases[] = {{kNoDriver, 1}, {kRefused, 2}};
    Ref<HubFunction> f(new HubFunction(4, 1));
    startHub(f);
    // Each case moves on to the next port, which gives it a tag that has not been freed before.
    u32 port = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.cls));
        Ref<ModelFunction> leaf = leafFunction(c.cls);
        f->plug(port, leaf);
        const u32 tag = 1u << 16 | port;
        ASSERT_TRUE(root_->waitFor([&] { return freed(tag); }));
        // The leaf counts the addresses it was given, one per attempt: a missing driver ends after
        // the first, a driver that refuses leads to a second.
        EXPECT_EQ(leaf->addressesSet.load(), c.attempts);
        EXPECT_FALSE(hub_->portDevice(port));
        EXPECT_TRUE(root_->registered.empty());
        ++port;
    }
    // Without an address the device stays in its slot, unaddressed.
    root_->noAddresses = true;
    Ref<ModelFunction> leaf = leafFunction(kTaken);
    f->plug(port, leaf);
    ASSERT_TRUE(root_->waitFor([&] { return hub_->portDevice(port) != nullptr; }));
    EXPECT_EQ(leaf->addressesSet.load(), 0u);
}

TEST_F(HubTest, ResetRequestReinitialisesTheSameDevice) {
    Ref<HubFunction> f(new HubFunction(4, 1));
    startHub(f);
    Ref<ModelFunction> leaf = leafFunction(kTaken);
    f->plug(1, leaf);
    ASSERT_TRUE(root_->waitFor([&] { return f->settled(leaf); }));
    Ref<USBDeviceInt> d = hub_->portDevice(1);
    ASSERT_TRUE(d);
    const u8 address = d->address();
    const u32 hash = d->configHash();
    // The leaf is already settled, so waiting for that alone would return at once. The wait below
    // also asks for a configuration later than this one.
    const u64 configured = leaf->configuredAt.load();
    hub_->resetDevice(d);
    ASSERT_TRUE(root_->waitFor([&] { return leaf->configuredAt.load() > configured && f->settled(leaf); }));
    // One address was set at attach and one after the reset, and both times it was the same
    // number. The address is not freed in between, and the device object keeps its port and its
    // registration.
    EXPECT_EQ(leaf->addressesSet.load(), 2u);
    EXPECT_EQ(d->address(), address);
    EXPECT_EQ(f->resets(1), 2u);
    EXPECT_EQ(hub_->portDevice(1), d);
    EXPECT_EQ(registeredDevice(address), d);
    EXPECT_EQ(d->configHash(), hash);
    EXPECT_FALSE(freed(1u << 16 | 1));
}

// A hub that reports the enabling by the reset as an enable change (or a suspend change
// with it) keeps its port: the change is cleared, the device attaches, is re-initialised
// and removed as usual.
TEST_F(HubTest, ChangeLeftAfterTheResetIsClearedAndTheDeviceAttaches) {
    struct Case {
        const char* name;
        u16 bits;
        // The feature that clears the change: 17 for the enable change, 18 for the suspend change.
        u16 feature;
    } cases[] = {{"enable change", HubFunction::kCEnable, 17}, {"suspend change", HubFunction::kCSuspend, 18}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<HubFunction> f(new HubFunction(4, 1));
        // Has to be set before the leaf is plugged in, because the attach already resets the port.
        f->changeOnReset(c.bits);
        startHub(f);
        Ref<ModelFunction> leaf = leafFunction(kTaken);
        f->plug(1, leaf, 0);
        ASSERT_TRUE(root_->waitFor([&] { return f->settled(leaf); }));
        Ref<USBDeviceInt> d = hub_->portDevice(1);
        ASSERT_TRUE(d);
        EXPECT_EQ(registeredDevice(d->address()), d);
        // Counts the CLEAR_FEATURE requests for this change on port 1, which is wIndex 2 on the
        // wire. One is expected per port reset, so 1 after the attach and 2 after the requested
        // reset.
        const auto clears = [&] {
            u32 n = 0;
            for (const auto& r : f->requests(0x23, 1)) n += r.packet.wValue == c.feature && r.packet.wIndex == 2;
            return n;
        };
        EXPECT_EQ(clears(), 1u);
        const u64 configured = leaf->configuredAt.load();
        hub_->resetDevice(d);
        ASSERT_TRUE(root_->waitFor([&] { return leaf->configuredAt.load() > configured && f->settled(leaf); }));
        EXPECT_EQ(hub_->portDevice(1), d);
        EXPECT_EQ(f->resets(1), 2u) << "the port is reset only when asked";
        EXPECT_EQ(clears(), 2u);
        f->unplug(1);
        ASSERT_TRUE(root_->waitFor([&] { return root_->registered.empty() && freed(1u << 16 | 1); }));
        EXPECT_FALSE(hub_->portDevice(1));
        // The hub's thread must have ended before its references are dropped and the root is
        // replaced. The new root starts the next case with empty lists of registered devices and
        // freed addresses.
        hub_->shutdown();
        EXPECT_TRUE(hub_->threadEnded(1000000));
        hub_.reset();
        hubDevice_->releaseServices(1);
        hubDevice_.reset();
        Thd::waitForOthers();
        root_ = Ref<TreeRoot>(new TreeRoot(machine_));
    }
}

TEST_F(HubTest, OverCurrentEndsTheHubAndRemovesItsDevices) {
    struct Case {
        const char* name;
        bool onHub, enableChange;
    } cases[] = {{"port over-current after the reset", false, false},
                 {"port over-current with an enable change", false, true},
                 {"hub over-current", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<HubFunction> f(new HubFunction(4, 1));
        f->changeOnReset(c.enableChange ? HubFunction::kCEnable : 0);
        startHub(f);
        Ref<ModelFunction> a = leafFunction(kTaken), b = leafFunction(kTaken);
        f->plug(0, a);
        f->plug(2, b);
        ASSERT_TRUE(root_->waitFor([&] { return f->settled(a) && f->settled(b); }));
        // Bit 1 of the hub's change word is its over-current change, hence the 2. The other cases
        // raise the change on port 0 alone.
        if (c.onHub) f->hubChange(2);
        else f->portChange(0, HubFunction::kCOverCurrent);
        // The leaf on port 2 has to go as well, although the port cases report nothing for it:
        // over-current on one port ends the whole hub.
        ASSERT_TRUE(root_->waitFor([&] { return root_->registered.empty(); }));
        EXPECT_TRUE(hub_->threadEnded(1000000));
        EXPECT_TRUE(freed(1u << 16 | 0) && freed(1u << 16 | 2));
        // Type 0x20 addresses the hub itself, not a port. Its over-current change is feature 1 and
        // is cleared once; a port's over-current sends no such request.
        const auto clears = f->requests(0x20, 1);
        EXPECT_EQ(clears.size(), c.onHub ? 1u : 0u);
        if (c.onHub) {
            EXPECT_EQ(clears[0].packet.wValue, 1);
            EXPECT_EQ(f->resets(0), 1u) << "the ports are not handled in that pass";
        } else {
            // One reset came from the attach and the second from handling the over-current. In the
            // hub case the count stays at 1.
            EXPECT_EQ(f->resets(0), 2u);
        }
        hub_.reset();
        hubDevice_->releaseServices(1);
        hubDevice_.reset();
        Thd::waitForOthers();
        root_ = Ref<TreeRoot>(new TreeRoot(machine_));
    }
}

TEST_F(HubTest, DeviceBehindTwoHubs) {
    Ref<HubFunction> outer(new HubFunction(4, 1));
    Ref<HubFunction> inner(new HubFunction(2, 1));
    Ref<ModelFunction> leafFn = leafFunction(kTaken);
    // The leaf is in place before the inner hub is running, so the inner hub has to find it when
    // it starts.
    inner->plug(1, leafFn);
    startHub(outer);
    outer->plug(3, inner);
    ASSERT_TRUE(root_->waitFor([&] { return inner->settled(leafFn) && outer->settled(inner); }));
    // Addresses are given out in the order of enumeration: the outer hub has 1, the inner hub 2
    // and the leaf 3.
    Ref<USBDeviceInt> innerHub = registeredDevice(2), leaf = registeredDevice(3);
    ASSERT_TRUE(innerHub && leaf);
    // The level counts the hubs above the leaf, and hubAddress() names the nearest one, the inner
    // hub at address 2.
    EXPECT_EQ(leaf->hub()->hubLevel(), 2u);
    EXPECT_EQ(leaf->hubAddress(), 2);
    {
        std::lock_guard<std::mutex> g(root_->mutex());
        EXPECT_EQ(root_->addressOf[1u << 16 | 3], 2);
        EXPECT_EQ(root_->addressOf[2u << 16 | 1], 3);
    }
    // The outer hub going away takes the inner hub and its device with it.
    hub_->shutdown();
    // Both addresses must come back: the leaf's under inner hub 2, port 1, and the inner hub's
    // under outer hub 1, port 3.
    ASSERT_TRUE(root_->waitFor([&] { return root_->registered.empty() && freed(2u << 16 | 1) && freed(1u << 16 | 3); }));
}
