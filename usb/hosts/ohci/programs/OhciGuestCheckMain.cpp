// The ohci program on an emulated open host controller with a storage device behind it
// (QEMU suite). In the guest: starts ohci.exe, waits for the storage unit's block
// device, reads it whole against the pattern the host wrote (ahci.guestcheck --make
// makes the same pattern), then writes it whole with the second pattern, which the host
// checks after the guest has ended (ahci.guestcheck --verify).
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/core/Clock.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr const char* kUnit = "USBOHCI0BD10";  // controller 0, address 1, unit 0
constexpr u64 kSectors = 4096;
int passed = 0, failed = 0;

void check(bool ok, const char* name, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name, detail.empty() ? "" : ": ", detail.c_str());
    ++(ok ? passed : failed);
}

// The disk pattern of the QEMU suite's disk images.
u8 pattern(u64 lba, u32 i, u32 seed) { return static_cast<u8>(lba * 131 + i * 7 + (lba >> 8) + seed); }

Ref<RemoteBlockDev> waitForUnit(u64 ms) {
    const u64 end = Clock::nowMs() + ms;
    while (Clock::nowMs() < end) {
        if (Ref<RemoteBlockDev> d = RemoteBlockDev::open(kUnit)) return d;
        Clock::sleepMs(100);
    }
    return nullptr;
}

void guest() {
    Ref<Binary> driver = Binary::create("ohci.exe", 15, nullptr, 0);
    check(driver != nullptr, "ohci.exe started");
    Ref<RemoteBlockDev> disk = waitForUnit(60000);
    check(disk != nullptr, "storage unit published", kUnit);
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
    Program::exit(failed ? 1 : 0);  // the driver's threads run on
}
