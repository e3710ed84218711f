// The AHCI driver program on an emulated AHCI controller (QEMU suite). On the host,
// "--make FILE SECTORS" writes the pattern disk the guest reads and "--verify FILE"
// checks the disk the guest wrote. In the guest (no arguments): starts ahci.exe, reads
// disk 0 whole against the pattern, writes disk 1 whole and reads it back, checks a
// failing sector range, and shuts the driver down.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "drivers/ata/programs/GuestDisk.h"
#include "runtime/core/Clock.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/DeviceService.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr u64 kBadSector = 3000;  // the blkdebug rule of the scenario fails reads of it
guestdisk::Checks checks;
void check(bool ok, const char* name, const std::string& detail = {}) { checks.check(ok, name, detail); }
using guestdisk::fill;
using guestdisk::matches;
using guestdisk::waitReady;

bool shutDown(u32 n) {
    Ref<ChnClient> c = ChnClient::connect("SDAHCI" + std::to_string(n), 2000);
    if (!c) return false;
    Ref<OutMsg> m = OutMsg::create();
    (void)c->call(m);
    return true;
}

void guest() {
    Ref<String> zero = String::create("0");
    Ref<Binary> driver = Binary::create("ahci.exe", 20, &zero, 1);
    check(driver != nullptr, "ahci.exe started");
    check(waitReady("AHCI0", 30000), "device service AHCI0 engaged");
    // Other scenarios may bring controllers of their own: ours is the one whose first
    // disk has the pattern disk's size.
    Ref<RemoteBlockDev> a, b;
    u32 instances = 0, ours = 0;
    for (u32 n = 0; n < 4 && waitReady(("AHCI" + std::to_string(n)).c_str(), 5000); ++n) {
        instances = n + 1;
        const std::string base = "AHCI" + std::to_string(n);
        Ref<RemoteBlockDev> first = RemoteBlockDev::open(base + "00");
        if (!a && first && first->sectorCount() == 16384) {
            a = first;
            b = RemoteBlockDev::open(base + "10");
            ours = n;
        }
    }
    check(a && b, "both disks published", "instance " + std::to_string(ours) + " of " + std::to_string(instances));
    auto shutAll = [&] {
        bool ok = true;
        for (u32 n = instances; n-- > 0;) ok = shutDown(n) && ok;
        check(ok, "every instance shut down");
        check(driver && driver->wait(10000), "ahci.exe ended");
    };
    if (!a || !b) {
        shutAll();
        return;
    }
    const u64 sectors = a->sectorCount();
    check(sectors == 16384 && b->sectorCount() == 16384, "sector counts", std::to_string(sectors));
    check(std::string(sv(a->model())) == "QEMU HARDDISK", "model", std::string(sv(a->model())));
    check(std::string(sv(a->controllerText())) == "AHCI #" + std::to_string(ours) &&
              std::string(sv(b->channelText())) == "1",
          "identity strings");

    std::vector<u8> buf(512 * 256);
    bool same = true;
    const u64 t0 = Clock::nowMs();
    for (u64 lba = 0; lba < sectors && same; lba += 256) {
        same = a->read(lba, 256, buf.data()) == 256 && matches(buf.data(), lba, 256, 0);
    }
    const u64 ms = Clock::nowMs() - t0;
    check(same, "disk 0 read whole equals the host's file",
          std::to_string(sectors * 512 / 1024) + " KiB in " + std::to_string(ms) + " ms");

    bool written = true;
    for (u64 lba = 0; lba < sectors && written; lba += 256) {
        fill(buf.data(), lba, 256, 1);
        written = b->write(lba, 256, buf.data()) == 256;
    }
    check(written, "disk 1 written whole");
    bool back = true;
    for (u64 lba = 0; lba < 2048 && back; lba += 256) back = b->read(lba, 256, buf.data()) == 256 && matches(buf.data(), lba, 256, 1);
    check(back, "disk 1 reads back what was written");
    // Reads of the failing sector: the request ends with the chunks before it.
    const u32 got = b->read(kBadSector - 200, 256, buf.data());
    check(got == 128, "failing sector: count done before", std::to_string(got));

    shutAll();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return guestdisk::makeImage(argv[2], std::stoull(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--verify") == 0) return guestdisk::verifyImage(argv[2]);
    guest();
    return checks.finish();
}
