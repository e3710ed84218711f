// The guest half of the AHCI read benchmark (bench/ahci-read-bench.sh boots it twice).
// Without the kernel's ahci driver it starts ahci.exe and reads the first disk, 1 GiB,
// sequentially through the block-device protocol: in messages (256-sector requests) and
// into a shared buffer. With the kernel's driver loaded it times dd of the same disk
// through the kernel instead. Each figure is a "RESULT name MB/s" line.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drivers/ata/programs/GuestDisk.h"
#include "runtime/core/PMem.h"
#include "runtime/core/Thread.h"
#include "runtime/hw/HwMachine.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr u64 kBytes = 1ull << 30;
constexpr u32 kChunkSectors = 2048;  // 1 MiB per call; the client splits it into requests

bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

void result(guestdisk::Checks& c, const char* name, bool ok, u64 ms) {
    const double mbps = ms ? double(kBytes) / 1e6 / (double(ms) / 1000.0) : 0.0;
    std::printf("RESULT %s %.1f\n", name, mbps);
    c.check(ok, name, std::to_string(ms) + " ms");
}

void throughKernel(guestdisk::Checks& c) {
    for (u32 i = 0; i < 500 && !exists("/sys/block/sda"); ++i) Clock::sleepMs(20);
    c.check(exists("/dev/sda"), "kernel disk /dev/sda");
    const u64 t0 = Clock::nowMs();
    const int rc = std::system("dd if=/dev/sda of=/dev/null bs=1M count=1024 2>/dev/null");
    result(c, "kernel-dd", rc == 0, Clock::nowMs() - t0);
}

void throughDriver(guestdisk::Checks& c) {
    Ref<String> zero = String::create("0");
    Ref<Binary> driver = Binary::create("ahci.exe", 20, &zero, 1);
    c.check(driver && guestdisk::waitReady("AHCI0", 30000), "ahci.exe up");
    Ref<RemoteBlockDev> d = RemoteBlockDev::open("AHCI000");
    c.check(d && d->sectorCount() * 512 >= kBytes, "1 GiB disk published");
    if (d && d->sectorCount() * 512 >= kBytes) {
        std::vector<u8> buf(size_t(kChunkSectors) * 512);
        bool ok = true;
        u64 t0 = Clock::nowMs();
        for (u64 lba = 0; ok && lba < kBytes / 512; lba += kChunkSectors) ok = d->read(lba, kChunkSectors, buf.data()) == kChunkSectors;
        result(c, "ahci.exe-messages", ok, Clock::nowMs() - t0);

        (void)HwMachine::current();  // the shared buffer must come from the DMA pool
        Ref<PMem> shared = PMem::create(size_t(kChunkSectors) * 512, true, 4096);
        ok = shared && d->setBuffer(shared);
        t0 = Clock::nowMs();
        for (u64 lba = 0; ok && lba < kBytes / 512; lba += kChunkSectors)
            ok = d->readToBuffer(lba, kChunkSectors, 0) == kChunkSectors;
        result(c, "ahci.exe-shared-buffer", ok, Clock::nowMs() - t0);
    }
    Ref<ChnClient> sd = ChnClient::connect("SDAHCI0", 2000);
    if (sd) (void)sd->call(OutMsg::create());
    for (u32 n = 1; n < 4; ++n) {
        if (Ref<ChnClient> more = ChnClient::connect("SDAHCI" + std::to_string(n), 200)) (void)more->call(OutMsg::create());
    }
    c.check(driver && driver->wait(10000), "ahci.exe shut down");
}
}  // namespace

int main() {
    guestdisk::Checks c;
    if (exists("/sys/module/ahci")) throughKernel(c);
    else throughDriver(c);
    return c.finish();
}
