// The uhci program as a companion of an emulated EHCI controller and on its own (QEMU
// suite): a full-speed hub on the EHCI controller goes to a UHCI companion with a
// storage device behind the hub, and a second storage device sits on a UHCI controller
// of its own. In the guest: starts ehci.exe (which hands the controllers over and starts
// uhci.exe and ohci.exe), checks that the hub came up on a companion, waits for both
// storage units' block devices (told apart by their size), reads each whole against the
// pattern the host wrote (ahci.guestcheck --make makes the same pattern), then writes
// each whole with the second pattern, which the host checks after the guest has ended
// (ahci.guestcheck --verify).
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "drivers/ata/programs/GuestDisk.h"
#include "runtime/core/Clock.h"
#include "runtime/io/RuntimeConfig.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
guestdisk::Checks checks;
void check(bool ok, const char* name, const std::string& detail = {}) { checks.check(ok, name, detail); }

struct Unit {
    const char* label;
    u64 sectors;  // as the scenario makes the disk
    Ref<RemoteBlockDev> disk;
    std::string name;
};

// Looks on every UHCI controller at every address for the units not found yet.
bool waitForUnits(u64 ms, std::vector<Unit>& units) {
    const u64 end = Clock::nowMs() + ms;
    for (;;) {
        bool all = true;
        for (u32 c = 0; c < 4; ++c)
            for (u32 a = 1; a < 8; ++a) {
                const std::string name = "USBUHCI" + std::to_string(c) + "BD" + std::to_string(a) + "0";
                bool known = false;
                for (const Unit& u : units) known = known || u.name == name;
                if (known) continue;
                Ref<RemoteBlockDev> d = RemoteBlockDev::open(name);
                if (!d) continue;
                const u64 sectors = d->sectorCount();
                for (Unit& u : units)
                    if (!u.disk && u.sectors == sectors) {
                        u.disk = d;
                        u.name = name;
                        break;
                    }
            }
        for (const Unit& u : units) all = all && u.disk;
        if (all || Clock::nowMs() >= end) return all;
        Clock::sleepMs(200);
    }
}

std::string logText(const char* file) {
    std::ifstream in(RuntimeConfig::current()->root() + "/logs/" + file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void showLog(const char* file) { std::cout << "--- " << file << "\n" << logText(file) << std::endl; }

void readAndWrite(Unit& u) {
    std::vector<u8> buf(512 * 128);
    bool same = true;
    const u64 t0 = Clock::nowMs();
    for (u64 lba = 0; lba < u.sectors && same; lba += 128)
        same = u.disk->read(lba, 128, buf.data()) == 128 && guestdisk::matches(buf.data(), lba, 128, 0);
    check(same, (std::string(u.label) + ": disk read whole equals the host's file").c_str(),
          std::to_string(u.sectors / 2) + " KiB in " + std::to_string(Clock::nowMs() - t0) + " ms");
    bool written = true;
    for (u64 lba = 0; lba < u.sectors && written; lba += 128) {
        guestdisk::fill(buf.data(), lba, 128, 1);
        written = u.disk->write(lba, 128, buf.data()) == 128;
    }
    check(written, (std::string(u.label) + ": disk written whole").c_str());
}

void guest() {
    Ref<Binary> driver = Binary::create("ehci.exe", 15, nullptr, 0);
    check(driver != nullptr, "ehci.exe started");
    std::vector<Unit> units = {{"own controller", 4096, nullptr, {}}, {"behind the hub", 1024, nullptr, {}}};
    const bool found = waitForUnits(90000, units);
    for (const Unit& u : units) check(u.disk != nullptr, (std::string(u.label) + ": storage unit published").c_str(), u.name);
    const std::string uhciLog = logText("uhci.log");
    const bool handed = logText("ehci.log").find("FULL-SPEED DEVICE ATTACHED") != std::string::npos;
    const bool hub = uhciLog.find("Product     : QEMU USB Hub") != std::string::npos;
    check(handed && hub, "the full-speed hub went to a companion and was enumerated there");
    check(uhciLog.find("DEVICE PLUGGED: 0") != std::string::npos, "the hub driver attached the device on its port");
    if (!found || !handed || !hub)
        for (const char* f : {"ehci.log", "uhci.log", "ohci.log"}) showLog(f);
    for (Unit& u : units)
        if (u.disk) readAndWrite(u);
}
}  // namespace

int main() {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each check line shows even if the guest hangs later
    guest();
    const int result = checks.finish();
    std::fflush(stdout);
    Program::exit(result);  // the drivers' threads run on
}
