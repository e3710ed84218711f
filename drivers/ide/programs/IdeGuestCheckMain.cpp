// The ATA/IDE driver program on the emulated piix IDE controller (QEMU suite), with a
// master and a slave disk on the primary channel. On the host, "--make FILE SECTORS"
// writes the pattern disk the guest reads and "--verify FILE" checks the disk the guest
// wrote. In the guest (no arguments): starts svc.idedisk.srv, reads the master whole by
// DMA against the pattern, writes the slave whole by DMA, and reads and writes small
// ranges by PIO.
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/ata/programs/GuestDisk.h"
#include "runtime/io/RootPath.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr u64 kSectors = 16384;    // both disks: 8 MiB
constexpr u32 kPioSectors = 512;   // 256 KiB by PIO: it runs at a few MB/s under emulation
constexpr u32 kDmaOption = 0x2;
using guestdisk::fill;
using guestdisk::matches;

std::string text(const Ref<String>& s) { return std::string(sv(s)); }

// Reads count sectors from lba in requests of 256 and compares them with the pattern.
bool readCompare(RemoteBlockDev& d, u64 lba, u64 count, u32 seed) {
    std::vector<u8> buf(512 * 256);
    for (u64 at = lba; at < lba + count; at += 256) {
        const u32 n = static_cast<u32>(std::min<u64>(256, lba + count - at));
        if (d.read(at, n, buf.data()) != n || !matches(buf.data(), at, n, seed)) return false;
    }
    return true;
}

bool writePattern(RemoteBlockDev& d, u64 lba, u64 count, u32 seed) {
    std::vector<u8> buf(512 * 256);
    for (u64 at = lba; at < lba + count; at += 256) {
        const u32 n = static_cast<u32>(std::min<u64>(256, lba + count - at));
        fill(buf.data(), at, n, seed);
        if (d.write(at, n, buf.data()) != n) return false;
    }
    return true;
}

int guest() {
    guestdisk::Checks c;
    Ref<String> zero = String::create("0");
    Ref<Binary> driver = Binary::create("svc.idedisk.srv", 20, &zero, 1);
    c.check(driver != nullptr, "svc.idedisk.srv started");
    c.check(guestdisk::waitReady("IDE0", 30000), "device service IDE0 engaged");
    Ref<RemoteBlockDev> master = RemoteBlockDev::open("IDE000"), slave = RemoteBlockDev::open("IDE001");
    c.check(master && slave, "master and slave published");
    c.check(!Chn::exists("IDE010") && !Chn::exists("IDE011"), "nothing published on the empty secondary channel");
    if (!master || !slave) return c.finish();
    c.check(master->sectorCount() == kSectors && slave->sectorCount() == kSectors, "sector counts",
            std::to_string(master->sectorCount()) + ", " + std::to_string(slave->sectorCount()));
    c.check(text(master->model()) == "QEMU HARDDISK", "model", text(master->model()));
    c.check(text(master->controllerText()) == "IDE #0" && text(master->channelText()) == "Primary" &&
                text(master->deviceText()) == "Master" && text(slave->deviceText()) == "Slave",
            "identity strings");
    c.check((master->options() & kDmaOption) && (slave->options() & kDmaOption), "bus-master DMA in use",
            std::to_string(master->options()));

    // Timed in steps of their own: a call's arguments have no order.
    u64 t0 = Clock::nowMs();
    bool ok = readCompare(*master, 0, kSectors, 0);
    c.check(ok, "master read whole by DMA equals the host's file",
            std::to_string(kSectors / 2) + " KiB in " + std::to_string(Clock::nowMs() - t0) + " ms");
    t0 = Clock::nowMs();
    ok = writePattern(*slave, 0, kSectors, 1);
    c.check(ok, "slave written whole by DMA", std::to_string(Clock::nowMs() - t0) + " ms");
    c.check(readCompare(*slave, 0, 2048, 1), "slave reads back what was written");

    // PIO: the DMA option off, small ranges both ways; single sectors go by PIO anyway.
    const u32 pio = master->options() & ~kDmaOption;
    c.check(master->setOptions(pio) == pio && slave->setOptions(pio) == pio, "DMA switched off");
    t0 = Clock::nowMs();
    ok = readCompare(*master, 4096, kPioSectors, 0);
    c.check(ok, "master read by PIO equals the host's file",
            std::to_string(kPioSectors / 2) + " KiB in " + std::to_string(Clock::nowMs() - t0) + " ms");
    c.check(writePattern(*slave, 8192, kPioSectors, 1) && readCompare(*slave, 8192, kPioSectors, 1),
            "slave written and read back by PIO");
    std::vector<u8> one(512);
    c.check(master->read(kSectors - 1, 1, one.data()) == 1 && matches(one.data(), kSectors - 1, 1, 0),
            "last sector read");
    c.check(master->read(kSectors, 1, one.data()) == 0, "nothing past the end");
    // The driver's own account of the channels' modes, for the console.
    std::ifstream log(RootPath::host("/logs/ide.0.log"));
    for (std::string line; std::getline(log, line);)
        if (line.find("- IRQ") != std::string::npos || line.find("native mode") != std::string::npos)
            std::printf("log: %s\n", line.c_str());
    return c.finish();
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) return guestdisk::makeImage(argv[2], std::stoull(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--verify") == 0) return guestdisk::verifyImage(argv[2]);
    return guest();
}
