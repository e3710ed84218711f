// The ehci program on an emulated EHCI controller with a USB mass-storage disk (QEMU
// suite): starts ehci.exe, waits for its device service, checks in its log that the
// controller came up and that the disk was enumerated with its descriptors, then reads
// the disk whole through the storage plug-in's block device and writes four sectors.
// On the host, "--verify FILE" checks the disk afterwards (made by ahci.guestcheck --make).
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/core/Clock.h"
#include "runtime/io/RootPath.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/DeviceService.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr u64 kPatienceMs = 60000;
constexpr u64 kSectors = 16384;
constexpr u64 kWritten = 100, kWrittenCount = 4;  // sectors the guest writes with seed 1
int passed = 0, failed = 0;
u64 deadline = 0;  // one for all the waits

void check(bool ok, const char* name, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    ++(ok ? passed : failed);
}

std::string readLog() {
    std::ifstream in(RootPath::host("/logs/ehci.log"));
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The pattern ahci.guestcheck --make writes (seed 0); the guest writes seed 1.
u8 pattern(u64 lba, u32 i, u32 seed) { return static_cast<u8>(lba * 131 + i * 7 + (lba >> 8) + seed); }
bool matches(const u8* p, u64 lba, u32 count, u32 seed) {
    for (u32 s = 0; s < count; ++s)
        for (u32 i = 0; i < 512; ++i)
            if (p[size_t(s) * 512 + i] != pattern(lba + s, i, seed)) return false;
    return true;
}

int verifyImage(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    std::vector<u8> buf(512);
    u64 lba = 0;
    bool ok = true;
    while (ok && std::fread(buf.data(), 1, 512, f) == 512) {
        ok = matches(buf.data(), lba, 1, lba >= kWritten && lba < kWritten + kWrittenCount ? 1 : 0);
        if (!ok) std::printf("FAIL host: sector %llu of %s differs\n", static_cast<unsigned long long>(lba), path);
        ++lba;
    }
    std::fclose(f);
    return ok && lba == kSectors ? 0 : 1;
}

void checkDisk() {
    Ref<RemoteBlockDev> disk;  // controller 0, address 1, unit 0
    while (!disk && Clock::nowMs() < deadline) {
        disk = RemoteBlockDev::open("USBEHCI0BD10");
        if (!disk) Clock::sleepMs(50);
    }
    check(disk != nullptr, "block device USBEHCI0BD10 opened");
    if (!disk) return;
    check(disk->sectorCount() == kSectors, "sector count", std::to_string(disk->sectorCount()));
    std::vector<u8> buf(512 * 256);
    bool same = true;
    for (u64 lba = 0; lba < kSectors && same; lba += 256)
        same = disk->read(lba, 256, buf.data()) == 256 && matches(buf.data(), lba, 256, 0);
    check(same, "whole disk read equals the host file");
    for (u32 s = 0; s < kWrittenCount; ++s)
        for (u32 i = 0; i < 512; ++i) buf[size_t(s) * 512 + i] = pattern(kWritten + s, i, 1);
    check(disk->write(kWritten, kWrittenCount, buf.data()) == kWrittenCount, "four sectors written");
    std::fill(buf.begin(), buf.end(), 0);
    check(disk->read(kWritten, kWrittenCount, buf.data()) == kWrittenCount &&
              matches(buf.data(), kWritten, kWrittenCount, 1),
          "written sectors read back");
}

// Waits until the log holds the line (the program writes it from its port thread).
bool waitFor(const std::string& line) {
    while (Clock::nowMs() < deadline) {
        if (readLog().find(line) != std::string::npos) return true;
        Clock::sleepMs(100);
    }
    return false;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--verify") return verifyImage(argv[2]);
    deadline = Clock::nowMs() + kPatienceMs;
    Ref<Binary> program = Binary::create("ehci.exe");
    check(program != nullptr, "ehci.exe started");
    Ref<DeviceClient> client;
    while (!client && Clock::nowMs() < deadline && program && program->isRunning()) {
        client = DeviceClient::create("USBEHCI0");
        if (!client) Clock::sleepMs(50);
    }
    check(client && client->wait(deadline - std::min(deadline, Clock::nowMs())), "service USBEHCI0 ready");
    check(waitFor("EHCI USB-CONTROLLER UP AND RUNNING: 0"), "controller up and running");
    check(waitFor("DEVICE PLUGGED: "), "disk plugged");
    check(waitFor("Manufacturer: "), "descriptors read");
    const std::string log = readLog();
    struct Expect {
        const char* name;
        const char* text;
    };
    for (const Expect& e : {Expect{"address", "DEVICE ID 1"}, Expect{"mass-storage interface", "Class/Protocol/Subclass: 8/80/6"},
                            Expect{"vendor and product", "Product/VendorID: 1:18164"},
                            Expect{"product string", "Product     : QEMU USB HARDDRIVE"},
                            Expect{"manufacturer string", "Manufacturer: QEMU"}})
        check(log.find(e.text) != std::string::npos, e.name, e.text);
    check(log.find("FULL-SPEED DEVICE ATTACHED") == std::string::npos, "served at high speed");
    checkDisk();
    std::printf("--- ehci.log ---\n%s--- end ---\n", log.c_str());
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
