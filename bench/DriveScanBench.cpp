// Timing of the drive scan: every name the drivers can publish is probed once per
// rescan, so an unpublished name must cost a look-up and nothing more.
//
//   drive_scan_bench [scans [--empty-only]]
//
// 1. A full native rescan with nothing published.
// 2. The same with the SCSI stand-in program serving two image-file disks of its
//    configuration (made here with sfdisk and mkfs.fat).
// 3. Start-up with that configuration: from the start of detection until the first
//    rescan has found the disks (the driver settle times included).
// The runtime configuration (root, disks) is a temporary one of the benchmark's own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/DriveRegistry.h"
#include "app/HwDiscovery.h"
#include "runtime/core/Clock.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/DeviceService.h"
#include "runtime/testkit/Fixtures.h"
#include "runtime/testkit/TempDir.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

struct Figures {
    double min = 0, median = 0, max = 0;
};

Figures timeScans(int scans, u32& found) {
    std::vector<double> t;
    for (int i = 0; i < scans; ++i) {
        const auto start = SteadyClock::now();
        DriveRegistry::scan();
        t.push_back(msSince(start));
    }
    found = DriveRegistry::size();
    std::sort(t.begin(), t.end());
    return {t.front(), t[t.size() / 2], t.back()};
}

void report(const char* what, const Figures& f, u32 found) {
    std::printf("%-44s min %7.2f ms  median %7.2f ms  max %7.2f ms  (%u disks)\n", what, f.min, f.median, f.max,
                found);
}

bool makeDisk(const std::string& path) {
    if (!testkit::makeSparseFile(path, 256ull << 20)) return false;
    if (!testkit::sfdiskApply(path, "label: dos\nstart=2048, size=262144, type=c\nstart=264192, type=83\n")) return false;
    testkit::FatOptions fat;
    fat.offset = 2048ull * 512;
    fat.size = 262144ull * 512;
    return testkit::makeFat(path, fat);
}

}  // namespace

int main(int argc, char** argv) {
    const int scans = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    // Only the empty rescans (to count their system calls from outside).
    const bool emptyOnly = argc > 2 && std::string(argv[2]) == "--empty-only";
    testkit::TempDir dir;
    const std::string ini = dir.file("quenda.ini");
    std::ofstream(ini) << "[runtime]\nroot = " << dir.file("root") << "\n"
                       << "[blockdev]\nname = SCSI000\npath = " << dir.file("a.img") << "\n"
                       << "[blockdev]\nname = SCSI010\npath = " << dir.file("b.img") << "\n";
    // For this process and, through the environment, for the stand-in.
    setenv("QUENDA_CONFIG", ini.c_str(), 1);
    RuntimeConfig::install(RuntimeConfig::load([](const char* name) -> const char* { return std::getenv(name); }));
    if (!makeDisk(dir.file("a.img")) || !makeDisk(dir.file("b.img"))) {
        std::fprintf(stderr, "the disk images could not be made\n");
        return 1;
    }

    u32 found = 0;
    Figures f = timeScans(scans, found);
    report("rescan, nothing published", f, found);
    if (emptyOnly) return 0;

    const Ref<Binary> standIn = Binary::create("svc.spidisk.srv");
    Ref<DeviceClient> ready;
    for (int tries = 0; standIn && tries < 100 && !ready; ++tries) {
        ready = DeviceClient::create("SCSI0");
        if (!ready) Clock::sleepMs(50);
        else if (!ready->wait(100)) ready = nullptr;
    }
    if (!ready) {
        std::fprintf(stderr, "the SCSI stand-in did not come up\n");
        return 1;
    }
    f = timeScans(scans, found);
    report("rescan, stand-in serving two disks", f, found);
    DriveRegistry::reset();

    // Start-up as the program does it, with this configuration (word 11 is 0: every
    // driver program is tried; the stand-in is already up, so its second start ends at
    // once).
    const auto start = SteadyClock::now();
    DriveRegistry::startDetection();
    DriveRegistry::requestRescan();
    found = DriveRegistry::count();
    std::printf("%-44s %7.0f ms  (%u disks)\n", "start-up until the first scan is done", msSince(start), found);
    DriveRegistry::stopDetection();
    standIn->terminate();
    standIn->wait(5000);
    return 0;
}
