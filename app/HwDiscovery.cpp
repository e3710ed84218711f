/*
 * Brings up the disk drivers once and then serves drive rescans for as long as the registry asks
 * for them. HwScanJob::run is the thread body: it settles or runs startDrivers, then loops on
 * DriveRegistry, which does the scanning. The job reaches programs, services and sleep only
 * through HwEnvironment, whose machine version here forwards to the runtime. The enumeration
 * helpers, scanHostDrives and forEachNativeDriveName, decide which device names are tried and in
 * which order.
 */
#include "app/HwDiscovery.h"

#include <algorithm>

#include "app/DriveRegistry.h"
#include "app/HostMode.h"
#include "app/HostVolumes.h"
#include "runtime/blockdev/DeviceNames.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Sys.h"
#include "runtime/io/StdIO.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/DeviceService.h"
#include "runtime/winhost/W32BlockDevAdmin2.h"

namespace {

class MachineEnvironment : public HwEnvironment {
public:
    bool startProgram(std::string_view name) override { return Binary::create(name) != nullptr; }

    ServiceWait waitForService(std::string_view name, u64 timeoutMs) override {
        const Ref<DeviceClient> client = DeviceClient::create(name, 0);
        if (!client) return ServiceWait::Absent;
        // The deadline is on the runtime clock; the client's own wait only wakes us
        // early when the service becomes ready.
        const u64 deadline = Clock::nowMs() + timeoutMs;
        // Readiness is tested before the deadline, so a service that is already up counts as Ready
        // even with a timeout of 0. The deadline test also keeps deadline - now from going below
        // zero.
        while (!client->isReady()) {
            const u64 now = Clock::nowMs();
            if (now >= deadline) return ServiceWait::NotReady;
            // On a virtual clock the remaining time says nothing about real waiting, so the wait
            // is cut to 1 and the clock is read again after each.
            client->wait(Clock::isVirtual() ? 1 : deadline - now);
        }
        return ServiceWait::Ready;
    }

    Ref<Disk> openDisk(const Ref<String>& name) override { return Disk::createByName(name); }

    void sleep(u64 ms) override { Clock::sleepMs(ms); }
};

void log(std::string_view line) { StdIO::stdOutPrinter()->print(line).eol(); }

// prefix + digits for every combination of the ranges, the first range outermost.
struct Range {
    u32 first, last;
};
// Counts like an odometer over the ranges, the last one turning fastest. For "FW" with {0,3},
// {0,15} and "BD" at 1 it visits FW0BD0, FW0BD1 and so on, then FW1BD0, 64 names in all. Each
// range needs first <= last, since the carry tests for equality with last.
void visitNames(std::string_view prefix, std::initializer_list<Range> ranges, std::string_view infix,
                size_t infixAt, const std::function<void(const Ref<String>&)>& visit) {
    std::vector<Range> r(ranges);
    std::vector<u32> value(r.size());
    for (size_t i = 0; i < r.size(); ++i) value[i] = r[i].first;
    std::string name;
    for (;;) {
        name.assign(prefix);
        for (size_t i = 0; i < value.size(); ++i) {
            if (i == infixAt) name.append(infix);
            name.push_back(DeviceNames::digit(value[i]));
        }
        visit(str(name));
        size_t i = value.size();
        // Carry: every trailing position at its last value goes back to its first; if that reaches
        // the front, all combinations have been visited.
        while (i > 0 && value[i - 1] == r[i - 1].last) {
            value[i - 1] = r[i - 1].first;
            --i;
        }
        if (i == 0) return;
        ++value[i - 1];
    }
}
constexpr size_t kNoInfix = ~size_t(0);

}  // namespace

Ref<HwEnvironment> HwEnvironment::machine() { return makeRef<MachineEnvironment>(); }

void HwEnvironment::scanHostDrives(TList<Ref<Disk>>& drives, u32& physicalCount, u32& volumeCount) {
    const Ref<W32BlockDevAdmin2> admin = W32BlockDevAdmin2::create();
    admin->stop();
    sleep(kHostRefreshMs);
    admin->start();
    physicalCount = 0;
    // The physical drives come first because the volumes below look up their bus type among them.
    for (u32 i = 0; i < kHostPhysicalNames; ++i) {
        if (Ref<Disk> disk = openDisk(str(DeviceNames::numbered("W32_PHYS_BD", i)))) {
            drives.append(std::move(disk));
            ++physicalCount;
        }
    }
    volumeCount = 0;
    for (u32 i = 0; i < kHostVolumeNames; ++i) {
        Ref<Disk> volume = openDisk(str(DeviceNames::numbered("W32_VOL_BD", i)));
        if (!volume) continue;
        // Remains IDE when none of the volume's disks was opened above.
        u32 bus = Disk::kBusIde;
        for (u32 d = 0; d < volume->volumeDiskCount(); ++d) {
            for (u32 p = 0; p < physicalCount; ++p) {
                // The list may already hold entries from the caller, so the physical drives are
                // located from its end. With 2 earlier entries, 3 drives and 1 volume so far, 6 -
                // 1 - 3 = 2 is the first drive.
                const Ref<Disk>& disk = drives.at(drives.size() - volumeCount - physicalCount + p);
                if (disk->number() == volume->volumeDisk(d)) bus = disk->busType();
            }
        }
        volume->setBusType(bus);
        drives.append(std::move(volume));
        ++volumeCount;
    }
    dumpWin32Drives(drives, physicalCount);
}

void HwEnvironment::releaseHostDrives() { stopW32BlockDevAdmin(); }

// A range such as {0, 0} just appends a fixed digit. The USB kinds dominate the cost of a probe:
// 16 * 15 * 16 = 3840 names each, against 64 for IDE.
void forEachNativeDriveName(const std::function<void(const Ref<String>&)>& visit) {
    // Controller, channel, device.
    visitNames("IDE", {{0, 15}, {0, 1}, {0, 1}}, "", kNoInfix, visit);
    // Controller, unit, then a fixed "0".
    visitNames("SCSI", {{0, 15}, {0, 15}, {0, 0}}, "", kNoInfix, visit);
    // Bus, then "BD" and the unit.
    visitNames("FW", {{0, 3}, {0, 15}}, "BD", 1, visit);
    // Controller, port (8 per controller), device 0 on the port.
    visitNames("AHCI", {{0, 7}, {0, 7}, {0, 0}}, "", kNoInfix, visit);
    // Controller, "BD", device address (from 1: address 0 is never a configured
    // device), logical unit.
    for (std::string_view kind : {"USBEHCI", "USBOHCI", "USBUHCI"}) {
        visitNames(kind, {{0, 15}, {1, 15}, {0, 15}}, "BD", 1, visit);
    }
}

Ref<HwScanJob> HwScanJob::create(Ref<HwEnvironment> env) { return Ref<HwScanJob>(new HwScanJob(std::move(env))); }

void HwScanJob::waitForServices(std::string_view prefix, std::string_view label) {
    const std::string kind(label);
    if (!kind.empty()) log("Wait for " + kind + " Services");
    for (u32 i = 0; i <= DeviceNames::kMaxDigit; ++i) {
        const HwEnvironment::ServiceWait w = env_->waitForService(DeviceNames::service(prefix, i), kServiceWaitMs);
        // An absent number does not end the loop, so gaps in the numbering are fine. An empty
        // label silences only the log; the wait has still taken place.
        if (w == HwEnvironment::ServiceWait::Absent || kind.empty()) continue;
        log(kind + " Service wait = " + (w == HwEnvironment::ServiceWait::Ready ? "true" : "false"));
    }
}

// The IDE program is started, settled and awaited before the others start. A suppress bit stops
// only the start for the other kinds, whose services are awaited anyway, while for IDE it skips
// the wait too. With all programs present the sleeps add up to 5000 + 3000 + 2000 ms, besides the
// service waits.
void HwScanJob::startDrivers() {
    const u64 suppressed = Sys::info(11);
    bool started = false;
    if (!(suppressed & kNoAta)) {
        // A missing driver program publishes nothing: its settle time is not spent.
        if (env_->startProgram("svc.idedisk.srv")) {
            started = true;
            env_->sleep(kAtaSettleMs);
        }
        waitForServices("IDE", "");
    }
    bool others = false;
    // |= does not short-circuit, so each program is started even when an earlier one succeeded;
    // they then share one settle time.
    if (!(suppressed & kNoScsi)) others |= env_->startProgram("svc.spidisk.srv");
    if (!(suppressed & kNoFireWire)) others |= env_->startProgram("svc.sbp2disk.srv");
    if (!(suppressed & kNoAhci)) others |= env_->startProgram("ahci.exe");
    if (others) env_->sleep(kDriverSettleMs);
    started |= others;
    // The USB host programs are started by the platform, so every kind is awaited.
    waitForServices("SCSI", "SCSI");
    waitForServices("FW", "FW");
    waitForServices("AHCI", "AHCI");
    waitForServices("USBEHCI", "EHCI");
    waitForServices("USBOHCI", "OHCI");
    waitForServices("USBUHCI", "UHCI");
    if (started) env_->sleep(kFinalSettleMs);
}

void HwScanJob::run() {
    if (isW32Host()) {
        env_->sleep(kFinalSettleMs);
    } else {
        startDrivers();
    }
    // Start-up is not repeated for a rescan. A false answer here ends the job.
    while (DriveRegistry::waitForScanRequest()) {
        DriveRegistry::scan();
        DriveRegistry::scanFinished();
    }
}
