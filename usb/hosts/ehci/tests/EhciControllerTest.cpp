// Bring-up, hand-over from the firmware, port routing and the program's passes.
#include <algorithm>
#include <mutex>

#include "runtime/core/Sys.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/DeviceService.h"
#include "usb/hosts/ehci/EhciProgram.h"
#include "usb/hosts/ehci/tests/EhciFixture.h"

namespace {
size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}
}  // namespace

// Pass 1 alone: the legacy-support capability as firmwares leave it.
TEST_F(EhciTest, FirmwareHandsTheControllerOver) {
    // One firmware behaviour and what pass 1 must leave behind; handoffFrames 0 makes a BIOS that
    // keeps its semaphore.
    struct Case {
        const char* name;
        bool biosOwned;
        u32 handoffFrames;
        bool extra, loop;
        const char* line;
        u32 legacySupport;  // OS and BIOS semaphores afterwards
    };
    // Bit 24 is the OS semaphore and bit 16 the BIOS one, so a completed hand-over ends at
    // 0x01000000 and a refused one at 0x01010000. Where the BIOS does not own the controller, the
    // OS bit is not set either, hence 0.
    const Case cases[] = {
        {"gives up", true, 3, false, false, "handoff successfull", 0x01000000},
        {"does not own it", false, 3, false, false, "BIOS does not own controller (bit 16 off)", 0},
        {"never lets go", true, 0, false, false, "handoff failed (1000 ms timeout)", 0x01010000},
        {"second capability", true, 3, true, false, "handoff successfull", 0x01000000},
        {"looping list", true, 3, true, true, "handoff successfull", 0x01000000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        EhciModel::Config cfg;
        cfg.biosOwned = k.biosOwned;
        cfg.handoffFrames = k.handoffFrames;
        cfg.extraCapability = k.extra;
        cfg.capabilityLoop = k.loop;
        Ref<EhciModel> m = plug(cfg);
        HostFound f;
        ASSERT_TRUE(HostSearch::next(EHCIController::kind(), 0, f));
        Ref<EHCIController> c = EHCIController::create(std::move(f), false, true);
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->started());
        const std::string log = logText();
        EXPECT_TRUE(logHas(k.line)) << log;
        EXPECT_EQ(m->legacySupport() & 0x01010000, k.legacySupport);
        // The control word must end the same in all five cases, also when the BIOS never lets go
        // or never owned the controller.
        EXPECT_EQ(m->legacyControl(), 0xE0000000u) << "legacy bits left on";
        // Two lines show that the second capability was reached; the upper limit shows that the
        // walk ends even on a looping list.
        EXPECT_LE(count(log, "HAS EXTENDED CAPABILITIES"), k.extra ? 48u : 1u);
        EXPECT_GE(count(log, "HAS EXTENDED CAPABILITIES"), k.extra ? 2u : 1u);
        EXPECT_EQ(m->reg(offsetof(ehci::OperationalRegisters, usbIntr)), 0u);
        EXPECT_TRUE(m->companionOwned(0)) << "pass 1 leaves the ports with the companions";
        // The controller is released before its machine is replaced. Four letters of the case name
        // keep the machine names apart, as in ehcigive and ehcidoes.
        c.reset();
        replaceMachine("ehci" + std::string(k.name).substr(0, 4));
    }
}

TEST_F(EhciTest, ControllerThatDoesNotSettleIsNotReady) {
    // One fault per round: first the halt never comes, then the reset never ends. Each must leave
    // an object that reports not started, rather than a null one.
    for (bool neverHalts : {true, false}) {
        EhciModel::Config cfg;
        cfg.neverHalts = neverHalts;
        cfg.neverResets = !neverHalts;
        plug(cfg);
        Ref<EHCIController> c = startController(false);
        ASSERT_TRUE(c);
        EXPECT_FALSE(c->started());
        EXPECT_TRUE(logHas("EHCI USB-CONTROLLER NOT READY: 0"));
        EXPECT_FALSE(logHas("UP AND RUNNING"));
        c.reset();
        replaceMachine(neverHalts ? "ehci.h" : "ehci.r");
    }
}

// Low speed goes to the companions without a port reset, full speed after one; a
// high-speed device stays, also on a port whose register lies beyond the first 0x80
// bytes of the register window.
TEST_F(EhciTest, PortsByDeviceSpeed) {
    EhciModel::Config cfg;
    // Port 10 has its register at 0x44 + 4 * 10 = 0x6C of the operational space, and the
    // capability length comes on top of that.
    cfg.ports = 12;
    Ref<EhciModel> m = plug(cfg);
    Ref<UsbDeviceModel> low = device(stick(), UsbDeviceModel::Speed::Low);
    Ref<UsbDeviceModel> full = device(stick(), UsbDeviceModel::Speed::Full);
    Ref<UsbDeviceModel> high = device();
    m->attach(1, low);
    m->attach(3, full);
    m->attach(10, high);
    Ref<EHCIController> c = startController();
    ASSERT_TRUE(c);
    EXPECT_EQ(c->portCount(), 12u);
    ASSERT_TRUE(attached(c, 10)) << logText();
    EXPECT_TRUE(until([&] { return m->companionOwned(1) && m->companionOwned(3); }));
    EXPECT_TRUE(logHas("LOW-SPEED DEVICE ATTACHED"));
    EXPECT_TRUE(logHas("FULL-SPEED DEVICE ATTACHED"));
    // The line state gives a low-speed device away before a reset. A full-speed one shows only
    // after the reset, when the port does not become enabled.
    EXPECT_EQ(low->busResets(), 0u);
    EXPECT_EQ(full->busResets(), 1u);
    EXPECT_FALSE(m->companionOwned(10));
    EXPECT_EQ(high->address(), 1);
    EXPECT_FALSE(c->portDevice(1) || c->portDevice(3));
    EXPECT_EQ(c->deviceCount(), 1u);

    // Unplugging frees the port, its addresses and its channels' queue heads; the
    // queue heads leave the list before the doorbell is answered.
    const std::vector<u32> before = c->asyncSchedule()->order();
    // Slot 0 is the list's fixed head, so three entries mean at least two channels of the device.
    ASSERT_GE(before.size(), 3u);
    m->detach(10);
    ASSERT_TRUE(until([&] { return !c->portDevice(10) && c->asyncSchedule()->order().size() == 1; }));
    EXPECT_TRUE(logHas("DEVICE UNPLUGGED: 10"));
    EXPECT_EQ(c->addressOwner(1), USBHostController::kFreeAddress);
    EXPECT_EQ(c->deviceCount(), 0u);
    // Each removed queue head needs a doorbell of its own: four entries before make at least three
    // rings.
    EXPECT_GE(m->doorbells(), before.size() - 1);
    // Physical addresses that could still be reached through the list at the doorbell; a removed
    // head among them would have been unlinked too late.
    const std::set<u32> reachable = m->reachableAtDoorbell();
    EXPECT_EQ(c->asyncSchedule()->order(), std::vector<u32>{0});
    for (size_t i = 1; i < before.size(); ++i)
        EXPECT_EQ(reachable.count(c->asyncSchedule()->physical(before[i])), 0u) << "slot " << before[i];
}

// A device reset while a transfer waits: the transfer gives up with -9, the device is
// attached again under its address and its channels go on.
TEST_F(EhciTest, DeviceResetEndsWaitingTransfersAndReattaches) {
    auto [m, dev, controller, device] = runWith(0);
    // Captured by the lambdas below, which clang 14 cannot do with structured bindings.
    const auto c = controller;
    const auto d = device;
    ASSERT_TRUE(c && d);
    Ref<USBChannelInt> in = channelTo(d, 1, 1);
    Ref<PMem> buf = PMem::create(512, false, 4096);
    const u32 generation = c->resetGeneration();
    std::atomic<s32> result{1};
    std::thread waiting([&] { result = c->transferIn(d, in, static_cast<u32>(buf->physical()), 512); });
    // Nothing is queued on the endpoint, so the transfer stays open. The reset must not start
    // before the transfer waits, or there would be nothing to cut short.
    ASSERT_TRUE(until([&] { return d->endpointWaiting(1) != 0; }));
    const u64 start = Clock::nowMs();
    c->resetDevice(d);
    waiting.join();
    EXPECT_EQ(result.load(), -9);
    EXPECT_GE(Clock::nowMs() - start, 500u);
    EXPECT_EQ(c->resetGeneration(), generation + 2);
    for (const char* line : {"REUSING OLD DEVICE: 0", "with number 1", "HASH MATCHES, CONTINUING", "REACTIVATING CHANNELS"})
        EXPECT_TRUE(logHas(line)) << line;
    EXPECT_EQ(c->portDevice(0), d);
    // One bus reset came with the first attach, the second with resetDevice.
    EXPECT_EQ(dev->busResets(), 2u);
    in = channelTo(d, 1, 1);  // the device's channels were built again
    ASSERT_TRUE(in);
    const std::vector<u8> data(100, 0x5A);
    dev->queueIn(1, data);
    EXPECT_EQ(c->transferIn(d, in, static_cast<u32>(buf->physical()), 100), 100);
    EXPECT_EQ(std::vector<u8>(buf->address(), buf->address() + 100), data);
}

// The root hub's tables: addresses by owner, registered devices, channel types, and
// the 16-device limit of a controller.
TEST_F(EhciTest, RootHubTablesAndDeviceLimit) {
    Ref<EhciModel> m = plug();
    Ref<EHCIController> c = startController();
    ASSERT_TRUE(c);
    // The port thread clears the device tables when it starts: wait for its first poll.
    Ref<DeviceClient> client = DeviceClient::create("USBEHCI0");
    ASSERT_TRUE(client && until([&] { return client->isReady(); }));
    // The argument is the owner and the result the lowest free address, so owner 3 ends up with 1
    // and 3.
    EXPECT_EQ(c->allocateAddress(3), 1);
    EXPECT_EQ(c->allocateAddress(5), 2);
    EXPECT_EQ(c->allocateAddress(3), 3);
    // Frees by owner, not by address: both 1 and 3 go, while 2 stays with owner 5.
    c->freeAddress(3);
    EXPECT_EQ(c->addressOwner(1), USBHostController::kFreeAddress);
    EXPECT_EQ(c->addressOwner(3), USBHostController::kFreeAddress);
    EXPECT_EQ(c->addressOwner(2), 5u);
    EXPECT_EQ(c->allocateAddress(7), 1);
    // Owners 7 and 5 hold 1 and 2, so these 125 calls take 3 to 127 and the next one gets 0,
    // meaning none is left.
    for (u32 a = 3; a < 128; ++a) (void)c->allocateAddress(9);
    EXPECT_EQ(c->allocateAddress(9), 0) << "127 addresses at most";
    for (u32 o : {3u, 5u, 7u, 9u}) c->freeAddress(o);

    EXPECT_EQ(c->deactivateChannel(1, 0), -2);
    std::vector<Ref<USBDeviceInt>> fakes;
    // Sixteen devices, at addresses 20 to 35, fill the controller up to its limit without a plug
    // on any port.
    for (u8 a = 20; a < 36; ++a) {
        fakes.push_back(USBDeviceClass::create(c, 0, USBDeviceFlags::kHighSpeed));
        c->registerDevice(fakes.back(), a);
    }
    EXPECT_EQ(c->highestAddress(), 35u);
    EXPECT_EQ(c->deviceCount(), 16u);
    m->attach(1, device());
    EXPECT_TRUE(waitLog("PLUG ACTION ON PORT 1"));
    // An absence cannot be waited for, so the port gets 3000 ms after the logged plug action in
    // which a wrong attach would show.
    pass(3000);
    EXPECT_FALSE(logHas("DEVICE PLUGGED")) << "a 17th device was attached";
    EXPECT_FALSE(c->portDevice(1));
    c->unregisterDevice(35);
    EXPECT_EQ(c->highestAddress(), 34u);
    // Runs upward, so 34 goes last; once the table is empty the highest address keeps its old
    // value.
    for (u8 a = 20; a < 35; ++a) c->unregisterDevice(a);
    EXPECT_EQ(c->highestAddress(), 34u) << "unchanged when no address is left";
    EXPECT_EQ(c->deviceCount(), 0u);
}

namespace {
// Records each companion run as its name plus its first argument, such as "uhci legacyoff" or
// plain "uhci". The mutex is needed because the programs add entries while the test polls get,
// which returns a copy.
struct CompanionCalls {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(const char* name) {
        Ref<String> a = Program::arg(1);
        std::lock_guard<std::mutex> g(mutex);
        calls.push_back(std::string(name) + (a ? " " + std::string(sv(a)) : ""));
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> g(mutex);
        return calls;
    }
};
}  // namespace

// The program: companions' hand-off first, the passes, the companions started, with and
// without "fullspeed", with and without a controller.
TEST_F(EhciTest, ProgramPassesAndCompanions) {
    // The lambdas hold the record by shared pointer, so it lives as long as they do.
    auto calls = std::make_shared<CompanionCalls>();
    Binary::registerInProcess("uhci.exe", [calls] { calls->add("uhci"); return 0; });
    Binary::registerInProcess("ohci.exe", [calls] { calls->add("ohci"); return 0; });
    Binary::registerInProcess("ehci.exe", [] { return EhciProgram::main(); });
    Binary::setInProcess(true);
    auto logOf = [](const char* name) {
        std::ifstream in(RuntimeConfig::current()->root() + "/logs/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    auto runProgram = [](std::initializer_list<std::string> args) {
        auto list = strings(args);
        Ref<Binary> b = Binary::create("ehci.exe", 0, list.data(), static_cast<u32>(list.size()));
        return b && b->wait(IpcTest::kPatience) && b->exitCode() == 0;
    };

    // No controller at all.
    ASSERT_TRUE(runProgram({}));
    EXPECT_NE(logOf("ehci.log").find("NO EHCI USB-CONTROLLER FOUND"), std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(RuntimeConfig::current()->root() + "/logs/usb.init.log"));
    // The last two companions are started and not waited for, so their entries may come after
    // ehci.exe has ended.
    EXPECT_TRUE(until([&] { return calls->get().size() == 4; }));
    const std::vector<std::string> expected{"uhci legacyoff", "ohci legacyoff", "uhci", "ohci"};
    std::vector<std::string> seen = calls->get();
    // Only the final two may come in either order, and sorting downward puts uhci before ohci. The
    // legacyoff calls stay unsorted because their order is part of the check.
    std::sort(seen.begin() + 2, seen.end(), [](const auto& a, const auto& b) { return a > b; });
    EXPECT_EQ(seen, expected);

    // "fullspeed": pass 1 runs the controller with every port at the companions.
    Ref<EhciModel> m = plug();
    m->attach(0, device());
    Sys::setInfo(11, 0x40);  // no uhci started
    ASSERT_TRUE(runProgram({"fullspeed"}));
    Sys::setInfo(11, 0);
    const std::string log = logOf("ehci.log");
    EXPECT_EQ(log.find("NO EHCI USB-CONTROLLER FOUND"), std::string::npos);
    EXPECT_EQ(log.find("UP AND RUNNING"), std::string::npos);
    EXPECT_NE(log.find("handoff successfull"), std::string::npos);
    // The controller runs with configFlag 0, which routes every port to the companions.
    EXPECT_TRUE(m->reg(offsetof(ehci::OperationalRegisters, usbCmd)) & ehci::kCmdRun);
    EXPECT_EQ(m->reg(offsetof(ehci::OperationalRegisters, configFlag)), 0u);
    EXPECT_TRUE(m->companionOwned(0));
    // Four entries from the first run, two new legacyoff calls and ohci alone: 4 + 2 + 1 = 7.
    EXPECT_TRUE(until([&] { return calls->get().size() == 7; }));
    EXPECT_EQ(calls->get().back(), "ohci") << "uhci is suppressed, ohci is started without arguments";
    // A device sits on port 0, so a port thread would have the chance to log it within these 2500
    // ms.
    pass(2500);
    EXPECT_EQ(logOf("ehci.log").find("PLUG ACTION"), std::string::npos) << "no port thread with fullspeed";
    Binary::setInProcess(false);
}
