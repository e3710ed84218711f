// The uhci program as a companion of an emulated EHCI controller and on its own (QEMU
// suite): a full-speed hub on the EHCI controller goes to a UHCI companion, and a
// storage device sits on a UHCI controller of its own. In the guest: starts ehci.exe
// (which hands the controllers over and starts uhci.exe and ohci.exe), checks that the
// hub came up on a companion, waits for the storage unit's block device, reads it whole
// against the pattern the host wrote (ahci.guestcheck --make makes the same pattern),
// then writes it whole with the second pattern, which the host checks after the guest
// has ended (ahci.guestcheck --verify).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "runtime/core/Clock.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr u64 kSectors = 4096;
int passed = 0, failed = 0;

void check(bool ok, const char* name, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    ++(ok ? passed : failed);
}

// The disk pattern of the QEMU suite's disk images.
u8 pattern(u64 lba, u32 i, u32 seed) { return static_cast<u8>(lba * 131 + i * 7 + (lba >> 8) + seed); }

// The unit on any UHCI controller, at any address.
Ref<RemoteBlockDev> waitForUnit(u64 ms, std::string& name) {
    const u64 end = Clock::nowMs() + ms;
    while (Clock::nowMs() < end) {
        for (u32 c = 0; c < 4; ++c)
            for (u32 a = 1; a < 8; ++a) {
                name = "USBUHCI" + std::to_string(c) + "BD" + std::to_string(a) + "0";
                if (Ref<RemoteBlockDev> d = RemoteBlockDev::open(name)) return d;
            }
        Clock::sleepMs(200);
    }
    return nullptr;
}

std::string logText(const char* file) {
    std::ifstream in(RuntimeConfig::current()->root() + "/logs/" + file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void showLog(const char* file) { std::cout << "--- " << file << "\n" << logText(file) << std::endl; }

void guest() {
    Ref<Binary> driver = Binary::create("ehci.exe", 15, nullptr, 0);
    check(driver != nullptr, "ehci.exe started");
    std::string name;
    Ref<RemoteBlockDev> disk = waitForUnit(90000, name);
    check(disk != nullptr, "storage unit published", name);
    const bool handed = logText("ehci.log").find("FULL-SPEED DEVICE ATTACHED") != std::string::npos;
    const bool hub = logText("uhci.log").find("Product     : QEMU USB Hub") != std::string::npos;
    check(handed && hub, "the full-speed hub went to a companion and was enumerated there");
    if (!disk || !handed || !hub) for (const char* f : {"ehci.log", "uhci.log", "ohci.log"}) showLog(f);
    if (!disk) return;
    check(disk->sectorCount() == kSectors, "sector count", std::to_string(disk->sectorCount()));
    std::vector<u8> buf(512 * 128);
    bool same = true;
    const u64 t0 = Clock::nowMs();
    for (u64 lba = 0; lba < kSectors && same; lba += 128) {
        same = disk->read(lba, 128, buf.data()) == 128;
        for (u32 s = 0; s < 128 && same; ++s)
            for (u32 i = 0; i < 512 && same; ++i) same = buf[s * 512 + i] == pattern(lba + s, i, 0);
    }
    check(same, "disk read whole equals the host's file",
          std::to_string(kSectors / 2) + " KiB in " + std::to_string(Clock::nowMs() - t0) + " ms");
    bool written = true;
    for (u64 lba = 0; lba < kSectors && written; lba += 128) {
        for (u32 s = 0; s < 128; ++s)
            for (u32 i = 0; i < 512; ++i) buf[s * 512 + i] = pattern(lba + s, i, 1);
        written = disk->write(lba, 128, buf.data()) == 128;
    }
    check(written, "disk written whole");
}
}  // namespace

int main() {
    guest();
    std::printf("%d passed, %d failed\n", passed, failed);
    std::fflush(stdout);
    Program::exit(failed ? 1 : 0);  // the drivers' threads run on
}
