// Hardware discovery on a fake machine and the virtual clock: which driver programs
// start, which waits happen and when, the order and bounds of the probed names, and
// the machine's own service wait against real device services.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/DriveRegistry.h"
#include "app/HwDiscovery.h"
#include "runtime/blockdev/BlockDevBase.h"
#include "runtime/blockdev/DeviceNames.h"
#include "runtime/blockdev/MemoryBlockDev.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/io/tests/IoFixture.h"
#include "runtime/ipc/DeviceService.h"

namespace {

using Wait = HwEnvironment::ServiceWait;

// A device that records the options a scan asks for.
class OptionsDev : public ForwardingBlockDev {
public:
    explicit OptionsDev(Ref<BlockDev> inner) : ForwardingBlockDev(std::move(inner)) {}
    u32 supportedOptions() override { return 0x1000207; }
    u32 setOptions(u32 requested) override { return requested_ = requested; }
    u32 requested_ = 0;
};

// The fake machine. Its sleeps and waits for services that never become ready end at
// a virtual time it announces; the clock driver moves the clock exactly there, so the
// timeline is exact whatever the machine's load.
class FakeMachine : public HwEnvironment {
public:
    std::set<std::string> programs;           // programs that exist
    std::map<std::string, bool> services;     // service -> becomes ready
    std::map<std::string, Ref<BlockDev>> devices;
    std::vector<std::string> timeline;        // "<ms> <event>"
    std::vector<std::string> probes;          // names, in probe order
    std::map<std::string, u32> lookups;       // service lookups per name

    bool startProgram(std::string_view name) override {
        const bool exists = programs.count(std::string(name)) != 0;
        record("start " + std::string(name) + (exists ? "" : " (missing)"));
        return exists;
    }
    Wait waitForService(std::string_view name, u64 timeoutMs) override {
        ++lookups[std::string(name)];
        const auto it = services.find(std::string(name));
        if (it == services.end()) return Wait::Absent;
        record("wait " + it->first);
        if (it->second) return Wait::Ready;
        pass(timeoutMs);
        record("not ready " + it->first);
        return Wait::NotReady;
    }
    Ref<Disk> openDisk(const Ref<String>& name) override {
        probes.push_back(name->str());
        const auto it = devices.find(name->str());
        return it == devices.end() ? nullptr : Disk::create(it->second, name);
    }
    void sleep(u64 ms) override {
        record("sleep " + std::to_string(ms));
        pass(ms);
    }

    // The clock driver's side: the next announced wake time, or false when stopped.
    bool nextWake(u64& at) {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return wake_ != kNone || stop_; });
        if (stop_) return false;
        at = wake_;
        wake_ = kNone;
        return true;
    }
    void stopDriver() {
        std::lock_guard lock(mutex_);
        stop_ = true;
        cv_.notify_all();
    }

private:
    static constexpr u64 kNone = ~u64(0);
    void record(const std::string& event) {
        std::lock_guard lock(mutex_);
        timeline.push_back(std::to_string(Clock::nowMs()) + " " + event);
    }
    void pass(u64 ms) {
        const u64 until = Clock::nowMs() + ms;
        {
            std::lock_guard lock(mutex_);
            wake_ = until;
            cv_.notify_all();
        }
        while (Clock::nowMs() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    u64 wake_ = kNone;
    bool stop_ = false;
};

// Runs discovery on the fake machine until its first scan is done; the clock moves
// only to the times the machine asks for.
class DiscoveryRun {
public:
    DiscoveryRun(const Ref<FakeMachine>& machine, u64 suppressBits) : machine_(machine), savedBits_(Sys::info(11)) {
        Clock::useVirtual(0);
        Sys::setInfo(11, suppressBits);
        driver_ = std::thread([m = machine_] {
            u64 at = 0;
            while (m->nextWake(at)) {
                const u64 now = Clock::nowMs();
                if (at > now) Clock::advance(at - now);
            }
        });
        DriveRegistry::startDetection(machine_);
        DriveRegistry::requestRescan();
        count_ = DriveRegistry::count();
    }
    ~DiscoveryRun() {
        DriveRegistry::stopDetection();
        machine_->stopDriver();
        driver_.join();
        DriveRegistry::reset();
        Sys::setInfo(11, savedBits_);
        Clock::useReal();
    }
    u32 count() const { return count_; }

private:
    Ref<FakeMachine> machine_;
    u64 savedBits_;
    std::thread driver_;
    u32 count_ = 0;
};

TEST(HwDiscovery, StartsTheDriversAndWaitsOnTheClockBeforeTheFirstScan) {
    const Ref<FakeMachine> m = makeRef<FakeMachine>();
    m->programs = {"svc.idedisk.srv", "svc.spidisk.srv", "ahci.exe"};
    m->services = {{"IDE0", true}, {"IDE1", false}, {"SCSI0", true}, {"AHCI0", true}, {"USBEHCIA", false}};
    {
        DiscoveryRun run(m, 0);
        EXPECT_EQ(run.count(), 0u);
    }
    const std::vector<std::string> want = {
        "0 start svc.idedisk.srv",
        "0 sleep 5000",
        "5000 wait IDE0",
        "5000 wait IDE1",
        "35000 not ready IDE1",
        "35000 start svc.spidisk.srv",
        "35000 start svc.sbp2disk.srv (missing)",
        "35000 start ahci.exe",
        "35000 sleep 3000",
        "38000 wait SCSI0",
        "38000 wait AHCI0",
        "38000 wait USBEHCIA",
        "68000 not ready USBEHCIA",
        "68000 sleep 2000",
    };
    EXPECT_EQ(m->timeline, want);
    // Every kind's sixteen services are looked up, in hexadecimal.
    for (const char* prefix : {"IDE", "SCSI", "FW", "AHCI", "USBEHCI", "USBOHCI", "USBUHCI"}) {
        for (u32 i = 0; i < 16; ++i) EXPECT_EQ(m->lookups[DeviceNames::service(prefix, i)], 1u) << prefix << i;
    }
}

TEST(HwDiscovery, SuppressedOrMissingProgramsCostNoWait) {
    struct Case {
        u64 bits;
        std::set<std::string> programs;
        std::vector<std::string> want;
        bool ideServicesLookedUp;
    };
    const Case cases[] = {
        // Word 11 keeps the ATA driver from starting: no IDE start and no IDE waits;
        // the others still start and their services are still awaited.
        {0x10, {"svc.idedisk.srv", "svc.spidisk.srv"},
         {"0 start svc.spidisk.srv", "0 start svc.sbp2disk.srv (missing)", "0 start ahci.exe (missing)",
          "0 sleep 3000", "3000 wait SCSI0", "3000 sleep 2000"},
         false},
        // Every driver suppressed: nothing starts, nothing sleeps.
        {0x10 | 0x20 | 0x200 | 0x800, {"svc.idedisk.srv", "svc.spidisk.srv"}, {"0 wait SCSI0"}, false},
        // No driver program on the machine: the starts answer null and no time passes.
        {0, {},
         {"0 start svc.idedisk.srv (missing)", "0 start svc.spidisk.srv (missing)",
          "0 start svc.sbp2disk.srv (missing)", "0 start ahci.exe (missing)", "0 wait SCSI0"},
         true},
    };
    for (const Case& c : cases) {
        const Ref<FakeMachine> m = makeRef<FakeMachine>();
        m->programs = c.programs;
        m->services = {{"SCSI0", true}};
        { DiscoveryRun run(m, c.bits); }
        EXPECT_EQ(m->timeline, c.want) << std::hex << c.bits;
        EXPECT_EQ(m->lookups.count("IDE0") != 0, c.ideServicesLookedUp) << std::hex << c.bits;
        EXPECT_EQ(m->lookups["SCSI0"], 1u);
        EXPECT_EQ(m->lookups["USBUHCIF"], 1u);
    }
}

TEST(HwDiscovery, ProbesEveryPublishableNameInOrderAndNoOther) {
    const Ref<FakeMachine> m = makeRef<FakeMachine>();
    const Ref<OptionsDev> scsi = makeRef<OptionsDev>(MemoryBlockDev::create(2048));
    m->devices = {{"USBEHCI2BD31", MemoryBlockDev::create(4096)}, {"SCSI010", scsi}, {"IDE1A0", MemoryBlockDev::create(8)}};
    {
        DiscoveryRun run(m, 0x10 | 0x20 | 0x200 | 0x800);
        ASSERT_EQ(run.count(), 2u);
        // Probe order, not the order of the machine's list.
        EXPECT_TRUE(DriveRegistry::get(0)->deviceName()->equals("SCSI010"));
        EXPECT_TRUE(DriveRegistry::get(1)->deviceName()->equals("USBEHCI2BD31"));
    }
    // Every changeable option on, except the one the scan leaves alone.
    EXPECT_EQ(scsi->requested_, 0x207u);

    const std::vector<std::string>& p = m->probes;
    EXPECT_EQ(p.size(), 64u + 256u + 64u + 64u + 3u * 16u * 15u * 16u);
    EXPECT_EQ(std::set<std::string>(p.begin(), p.end()).size(), p.size());
    EXPECT_EQ(std::vector<std::string>(p.begin(), p.begin() + 6),
              (std::vector<std::string>{"IDE000", "IDE001", "IDE010", "IDE011", "IDE100", "IDE101"}));
    const std::set<std::string> probed(p.begin(), p.end());
    for (const char* name : {"IDEF11", "SCSIFF0", "SCSI0A0", "FW3BDF", "AHCI770", "USBEHCI0BD10", "USBOHCIFBDFF",
                             "USBUHCIABD1F"}) {
        EXPECT_TRUE(probed.count(name)) << name;
    }
    // Outside the bounds: the third IDE channel, SCSI units other than 0, FireWire bus
    // 4, AHCI port 8 and controller 8, USB address 0, and decimal digits above 9.
    for (const char* name : {"IDE020", "IDE002", "SCSI001", "FW4BD0", "AHCI080", "AHCI800", "USBEHCI0BD00",
                             "USBOHCI3BD0F", "IDE1000", "SCSI1010", "USBEHCI10BD10"}) {
        EXPECT_FALSE(probed.count(name)) << name;
    }
    EXPECT_EQ(p.back(), "USBUHCIFBDFF");
    EXPECT_LT(std::find(p.begin(), p.end(), "IDEF11"), std::find(p.begin(), p.end(), "SCSI000"));
    EXPECT_LT(std::find(p.begin(), p.end(), "SCSIFF0"), std::find(p.begin(), p.end(), "FW0BD0"));
    EXPECT_LT(std::find(p.begin(), p.end(), "FW3BDF"), std::find(p.begin(), p.end(), "AHCI000"));
    EXPECT_LT(std::find(p.begin(), p.end(), "AHCI770"), std::find(p.begin(), p.end(), "USBEHCI0BD10"));
    EXPECT_LT(std::find(p.begin(), p.end(), "USBEHCIFBDFF"), std::find(p.begin(), p.end(), "USBOHCI0BD10"));
    EXPECT_LT(std::find(p.begin(), p.end(), "USBOHCIFBDFF"), std::find(p.begin(), p.end(), "USBUHCI0BD10"));
    // A device published under a name outside the scheme (IDE channel A) is never found.
    EXPECT_FALSE(probed.count("IDE1A0"));
}

TEST(DeviceNames, OneHexadecimalDigitPerNumber) {
    const std::pair<u32, char> digits[] = {{0, '0'}, {9, '9'}, {10, 'A'}, {15, 'F'}, {16, '?'}};
    for (const auto& [v, c] : digits) {
        EXPECT_EQ(DeviceNames::digit(v), c) << v;
        if (v <= DeviceNames::kMaxDigit) {
            EXPECT_EQ(DeviceNames::value(c), int(v));
            // The runtime's number-to-text conversion writes the same digit.
            EXPECT_EQ(String::fromHex(v)->str(), std::string(1, c));
        }
    }
    EXPECT_EQ(DeviceNames::value('a'), -1);
    EXPECT_EQ(DeviceNames::name("IDE", {10, 1, 0}), "IDEA10");
    EXPECT_EQ(DeviceNames::service("AHCI", 12), "AHCIC");
}

// The machine's own wait: an absent service costs nothing, a ready one answers at once,
// and one that never becomes ready is given up on the runtime clock.
TEST(HwDiscovery, MachineServiceWaitRunsOnTheRuntimeClock) {
    iotest::ScopedRuntime runtime;
    const Ref<HwEnvironment> machine = HwEnvironment::machine();
    EXPECT_EQ(machine->waitForService("SCSI7", 30000), Wait::Absent);

    const Ref<DeviceService> ready = DeviceService::create("SCSI0");
    ASSERT_TRUE(ready);
    ASSERT_TRUE(ready->engage());
    EXPECT_EQ(machine->waitForService("SCSI0", 30000), Wait::Ready);

    const Ref<DeviceService> late = DeviceService::create("AHCI0");
    ASSERT_TRUE(late);
    Clock::useVirtual(0);
    std::atomic<bool> done{false};
    Wait result = Wait::Absent;
    std::thread waiter([&] {
        result = machine->waitForService("AHCI0", 30000);
        done = true;
    });
    while (!done) {
        Clock::advance(1000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_EQ(result, Wait::NotReady);
    EXPECT_GE(Clock::nowMs(), 30000u);

    // Ready while it is awaited.
    std::thread engager([&] { late->engage(); });
    EXPECT_EQ(machine->waitForService("AHCI0", 3600000), Wait::Ready);
    engager.join();
    Clock::useReal();
}

}  // namespace
