/*
 * Runs a device's enumeration, init(), against a scripted hub and checks its result code, its log
 * and the state it leaves: identity, channels, configuration hash and services. A test edits the
 * hub's script first and then calls enumerate(), which builds a new device with a recording
 * loader. Results 1 to 7 tell which stage failed; otherwise init() hands back the loader's answer,
 * or 0 when the expected hash matches and no loader is called. Two further fixtures shrink the DMA
 * pool to reach the out-of-memory results 6 and 7.
 */
#include "usb/core/UsbChannel.h"
#include "usb/core/tests/UsbFixture.h"

using usbtest::ConfigBuilder;

class UsbDeviceTest : public UsbTest {
protected:
    void SetUp() override {
        UsbTest::SetUp();
        scriptStick();
    }
    // One enumeration at address 5 with a loader answering `answer`; its result and log.
    u32 enumerate(u32 answer = 0, u32 expectedHash = 0) {
        // Device and loader are new on each call, so recorded calls and channels do not carry
        // over. The script belongs to hub_ and stays as the test left it.
        device_ = newDevice();
        loader_ = Ref<CountingLoader>(new CountingLoader(answer));
        device_->setDriverLoader(loader_);
        testing::internal::CaptureStdout();
        const u32 r = device_->init(5, 2, 0, expectedHash);
        log_ = testing::internal::GetCapturedStdout();
        return r;
    }
    bool logged(const std::string& line) const { return log_.find(line) != std::string::npos; }
    Ref<USBDevice> device_;
    Ref<CountingLoader> loader_;
    std::string log_;
};

TEST_F(UsbDeviceTest, CreateKnowsThreeControllerTypes) {
    for (const char* type : {"EHCI", "OHCI", "UHCI"})
        EXPECT_TRUE(USBDeviceClass::create(Ref<USBHubInt>(new ModelHub(machine_, type)), 0, 0)) << type;
    // An unknown controller type and a null hub give a null device here, before init() could
    // report anything.
    EXPECT_FALSE(USBDeviceClass::create(Ref<USBHubInt>(new ModelHub(machine_, "XHCI")), 0, 0));
    EXPECT_FALSE(USBDeviceClass::create(nullptr, 0, 0));
}

TEST_F(UsbDeviceTest, EnumerationReadsIdentityBuildsChannelsAndStartsDrivers) {
    EXPECT_EQ(enumerate(41), 41u);
    EXPECT_EQ(device_->address(), 5);
    EXPECT_EQ(device_->hubPort(), 2);
    EXPECT_EQ(device_->vendorId(), 0x1234);
    EXPECT_EQ(device_->productId(), 0x5678);
    EXPECT_EQ(sv(device_->serialNumber()), "SN42");
    EXPECT_EQ(sv(device_->productName()), "Stick");
    EXPECT_EQ(sv(device_->manufacturerName()), "Maker");
    // The control channel is number 0 and is not counted: channels 0, 1 and 2 exist, and the count
    // is 2.
    ASSERT_EQ(device_->channelCount(), 2);
    Ref<USBChannelInt> in = device_->channel(1), out = device_->channel(2);
    ASSERT_TRUE(in && out && in->asBulk() && out->asBulk());
    EXPECT_EQ(in->direction(), 1);
    EXPECT_EQ(out->endpointNumber(), 2);
    EXPECT_EQ(out->maxPacketSize(), 512);
    EXPECT_EQ(device_->channel(0)->maxPacketSize(), 64);
    EXPECT_FALSE(device_->channel(3));
    EXPECT_NE(device_->tdPhysical(device_->channel(0)), 0u);
    EXPECT_NE(device_->tdPhysical(in), device_->tdPhysical(device_->channel(0)));
    ASSERT_EQ(loader_->calls.size(), 1u);
    // The identifier is the vendor in the high half and the product in the low half: 0x1234 and
    // 0x5678 give 0x12345678.
    EXPECT_EQ(loader_->calls[0].identifier, 0x12345678u);
    // The class word is packed as class, protocol, subclass, while interface(8, 6, 0x50, 2) takes
    // the subclass before the protocol. The log line below prints the same values in decimal, so
    // 0x50 appears as 80.
    EXPECT_EQ(loader_->calls[0].classWord, 0x085006u);
    EXPECT_TRUE(logged("Class/Protocol/Subclass: 8/80/6"));
    EXPECT_TRUE(logged("NO MATCH, CALLING CREATESERVICES"));
    EXPECT_EQ(hub_->lockDepth, 0);
    EXPECT_EQ(hub_->unlockedControl, 0);
}

TEST_F(UsbDeviceTest, EnumerationResults) {
    ConfigBuilder nine;
    for (int i = 0; i < 9; ++i) nine.interface(3, 0, 0, 0);
    struct Case {
        const char* what;
        std::function<void(ModelHub&)> script;
        u32 expected;
        const char* line;
    };
    // key() joins a request code and its wValue: (5, 5) is SET_ADDRESS to 5, (6, 0x0200) reads the
    // configuration descriptor and (9, 1) is SET_CONFIGURATION to 1. The rows follow the result
    // code, which rises with the stage reached.
    const Case cases[] = {
        {"probe never answers", [](ModelHub& h) { h.script.badProbes = 4; }, 1, "CANNOT INITIATE CONTROL CHANNEL"},
        {"address stalled", [](ModelHub& h) { h.script.stall[ModelHub::key(5, 5)] = -9; }, 2,
         "CANNOT SET ADDRESS OF USB DEVICE TO 5"},
        {"schedule full", [](ModelHub& h) { h.scheduleRoom = 0; }, 3, ""},
        {"configuration too long",
         [](ModelHub& h) { h.script.configuration = ConfigBuilder().interface(8, 6, 0x50, 0).finish(-1, 5000); }, 4,
         "DOES NOT FIT THE 4096-BYTE BUFFER"},
        {"configuration short", [](ModelHub& h) { h.script.shortBy[ModelHub::key(6, 0x0200)] = 1; }, 4,
         "INVALID USB CONFIGURATION DESCRIPTOR RECEIVED"},
        {"sync bits", [](ModelHub& h) {
             // Attribute byte 5 is binary 0101: the low two bits 01 mean isochronous and the next
             // two are the sync bits, here not zero.
             h.script.configuration = ConfigBuilder().interface(1, 2, 0, 1).endpoint(0x81, 5).finish(); }, 4, ""},
        {"endpoint missing", [](ModelHub& h) {
             // The interface announces two endpoints and one follows.
             h.script.configuration = ConfigBuilder().interface(8, 6, 0x50, 2).endpoint(0x81, 2).finish(); }, 4, ""},
        {"bulk not scheduled", [](ModelHub& h) { h.scheduleRoom = 2; }, 4, ""},
        {"nine interfaces", [&](ModelHub& h) { h.script.configuration = nine.finish(); }, 4, "9 interfaces"},
        {"configuration stalled", [](ModelHub& h) { h.script.stall[ModelHub::key(9, 1)] = -9; }, 5,
         "CANNOT SET CONFIGURATION OF USB DEVICE TO 1"},
        {"no driver", [](ModelHub&) {}, 1000, ""},
    };
    for (const Case& c : cases) {
        // A stall, a short read or a used-up schedule would otherwise leak into the next case. The
        // order matters: scriptStick() writes the good descriptors, and then the case spoils one
        // of them.
        hub_ = Ref<ModelHub>(new ModelHub(machine_));
        scriptStick();
        c.script(*hub_);
        EXPECT_EQ(enumerate(1000), c.expected) << c.what;
        EXPECT_TRUE(logged(c.line)) << c.what << "\n" << log_;
        EXPECT_EQ(hub_->lockDepth, 0) << c.what;
        EXPECT_LE(device_->channelCount(), 15) << c.what;
    }
}

TEST_F(UsbDeviceTest, AddressZeroIsRefusedWithoutBusTraffic) {
    device_ = newDevice();
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_->init(0, 0, 0, 0), 2u);
    (void)testing::internal::GetCapturedStdout();
    // Request 5 is SET_ADDRESS. The loop rules out that request and lets others pass.
    for (const auto& p : hub_->requests) EXPECT_NE(p.bRequest, 5);
}

TEST_F(UsbDeviceTest, SameDescriptorsGiveTheSameHashAndKeepTheDrivers) {
    ASSERT_EQ(enumerate(0), 0u);
    const u32 hash = device_->configHash();
    EXPECT_NE(hash, 0u);
    // A value equal to the seed would mean that no descriptor had been mixed in.
    EXPECT_NE(hash, USBDevice::kHashSeed);
    // After this the same device object can be enumerated again; its address is back at 0.
    device_->resetState();
    EXPECT_EQ(device_->address(), 0);
    auto again = Ref<CountingLoader>(new CountingLoader(0));
    device_->setDriverLoader(again);
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_->init(5, 2, 0, hash), 0u);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("HASH MATCHES, CONTINUING"), std::string::npos);
    // On a matching hash the running drivers are kept, so the new loader must not be asked.
    EXPECT_TRUE(again->calls.empty());
    EXPECT_EQ(device_->configHash(), hash);

    hub_->script.strings[3] = usbtest::stringDescriptor("SN43");  // another stick of the same make
    EXPECT_EQ(enumerate(0, hash), 0u);
    // Vendor, product and configuration are unchanged, so the serial number alone changes the
    // hash. The old hash no longer matches, and the loader is called once.
    EXPECT_NE(device_->configHash(), hash);
    EXPECT_EQ(loader_->calls.size(), 1u);

    // String index 0 means that the device has no such string. The getters therefore return null
    // although the hub's script still holds all three texts.
    hub_->script.device = usbtest::deviceDescriptor(0x1234, 0x5678, 0, 0, 0);
    EXPECT_EQ(enumerate(0), 0u);
    EXPECT_FALSE(device_->serialNumber() || device_->productName() || device_->manufacturerName());
}

TEST_F(UsbDeviceTest, FailedIdentityReadKeepsEnumerating) {
    // Either failure voids the whole identity. In the first round the device descriptor is intact
    // and just the serial number comes short, yet vendor and product read 0xFFFF too; enumeration
    // still goes on to the loader.
    for (bool deviceDescriptor : {false, true}) {
        hub_ = Ref<ModelHub>(new ModelHub(machine_));
        scriptStick();
        if (deviceDescriptor) hub_->script.device[1] = 4;  // wrong type in the full read
        else hub_->script.shortBy[ModelHub::key(6, 0x0303)] = 1;  // the serial number comes short
        EXPECT_EQ(enumerate(41), 41u);
        EXPECT_EQ(device_->vendorId(), 0xFFFF);
        EXPECT_EQ(device_->productId(), 0xFFFF);
        EXPECT_FALSE(device_->serialNumber() || device_->productName() || device_->manufacturerName());
    }
}

TEST_F(UsbDeviceTest, ClassDescriptorIsFetchedAfterSetIdle) {
    hub_->script.configuration = ConfigBuilder()
                                     .interface(8, 6, 0x50, 2).endpoint(0x81, 2, 512).endpoint(0x02, 2, 512)
                                     .interface(3, 1, 1, 1).classDescriptor(0x22, 63).endpoint(0x83, 3, 8, 10)
                                     .finish();
    hub_->script.classDescriptor.assign(63, 0x05);
    EXPECT_EQ(enumerate(41), 41u);
    ASSERT_EQ(loader_->calls.size(), 2u);
    // Interface 0 has no class descriptor and so passes length 0; interface 1 passes the 63 bytes
    // it announced.
    EXPECT_EQ(loader_->calls[0].classLength, 0u);
    EXPECT_EQ(loader_->calls[1].index, 1u);
    EXPECT_EQ(loader_->calls[1].classLength, 63u);
    EXPECT_EQ(loader_->calls[1].classWord, 0x030101u);
    bool idle = false, fetched = false;
    for (const auto& p : hub_->requests) {
        if (p.bmRequestType == 0x21 && p.bRequest == 0x0A && p.wIndex == 1) idle = true;
        // Takes over the value of idle at this moment, so fetched ends up true if SET_IDLE (0x21,
        // 0x0A) for interface 1 came before the read of the report descriptor (type 0x22).
        if (p.bmRequestType == 0x81 && p.wValue == 0x2200 && p.wLength == 63) fetched = idle;
    }
    EXPECT_TRUE(fetched);
    ASSERT_EQ(device_->channelCount(), 3);
    EXPECT_EQ(device_->channel(3)->asInterrupt()->interval(), 10);
    // Channel 1 belongs to interface 0 and channel 3 to interface 1; their transfer descriptors
    // must not share an address.
    EXPECT_NE(device_->tdPhysical(device_->channel(3)), device_->tdPhysical(device_->channel(1)));
}

// Counts shutdown() calls in an integer that the test owns, so the count can still be read once
// the device has dropped the service. The integer must outlive any call to shutdown().
class RecordingService : public USBServiceShutdown {
public:
    explicit RecordingService(int& count) : count_(count) {}
    void shutdown() override { ++count_; }

private:
    int& count_;
};

TEST_F(UsbDeviceTest, ReleaseWakesWaitersAndLetsGoOfServices) {
    ASSERT_EQ(enumerate(0), 0u);
    int shutdowns = 0;
    device_->setService(0, Ref<Object>(new RecordingService(shutdowns)));
    device_->setService(16, Ref<Object>(new RecordingService(shutdowns)));  // ignored
    device_->setDriverAttached(1);
    device_->setEndpointWaiting(1, 1);
    device_->setEndpointWaiting(9, 1);  // no such slot
    testing::internal::CaptureStdout();
    // Argument 0 wakes the waiters and leaves the services alone. Endpoint 1 was marked as waiting
    // and gets its signal; endpoint 2 was not, so its wait with timeout 0 fails at once.
    device_->releaseServices(0);
    EXPECT_TRUE(device_->waitEndpoint(1, 0));
    EXPECT_FALSE(device_->waitEndpoint(2, 0));
    EXPECT_EQ(device_->endpointWaiting(1), 0);
    EXPECT_EQ(shutdowns, 0);
    // Argument 1 also shuts the service down and deactivates the channels. The count of 1 shows in
    // addition that the service offered for slot 16 was not stored.
    device_->releaseServices(1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shutdowns, 1);
    EXPECT_NE(log.find("Signalling processing"), std::string::npos);
    EXPECT_NE(log.find("RELEASE SERVICES"), std::string::npos);
    EXPECT_EQ(device_->channel(1)->transferIn(0, 8), usbresult::kGone);
    // The channels still exist after the release, and activation is enough to make them transfer
    // again.
    device_->activateChannels();
    EXPECT_EQ(device_->channel(1)->transferIn(0, 8), 8);
}

class UsbNoMemoryTest : public UsbTest {
protected:
    // Calls makeMachine() directly instead of UsbTest::SetUp(), which would first build the 1 MiB
    // machine and run the IPC setup twice.
    void SetUp() override { makeMachine(20u << 10); }
};

TEST_F(UsbNoMemoryTest, NoTransferDescriptorBlockGivesSeven) {
    Ref<USBDeviceInt> d = USBDeviceClass::create(Ref<USBHubInt>(new ModelHub(machine_, "UHCI")), 0, 0);
    ASSERT_TRUE(d);
    testing::internal::CaptureStdout();
    // Creating the device succeeds even with the 20 KiB pool; the shortage shows up in init().
    EXPECT_EQ(d->init(1, 0, 0, 0), 7u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NO MEMORY FOR CONTROL CHANNEL TD"), std::string::npos);
}

class UsbSmallPoolTest : public UsbTest {
protected:
    void SetUp() override { makeMachine(128u << 10); }
};

// Room for the device's own blocks and the descriptor reads, not for eight 20 KiB
// interface blocks.
TEST_F(UsbSmallPoolTest, NoInterfaceBlockGivesSix) {
    Ref<ModelHub> hub(new ModelHub(machine_, "UHCI"));
    // String indexes of 0 keep string reads out of this test.
    hub->script.device = usbtest::deviceDescriptor(0x1234, 0x5678, 0, 0, 0);
    ConfigBuilder eight;
    // Eight interfaces pass the check that refuses nine, so enumeration gets as far as the
    // interface blocks. These would need 8 * 20 = 160 KiB, more than the pool of 128 KiB.
    for (int i = 0; i < 8; ++i) eight.interface(3, 0, 0, 0);
    hub->script.configuration = eight.finish();
    Ref<USBDeviceInt> d = USBDeviceClass::create(hub, 0, 0);
    ASSERT_TRUE(d);
    testing::internal::CaptureStdout();
    EXPECT_EQ(d->init(1, 0, 0, 0), 6u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("NO MORE SHARED MEMORY FOR CHANNEL TDs"), std::string::npos);
}
