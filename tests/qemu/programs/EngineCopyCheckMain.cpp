// The engine's used-blocks copy with verification between two disks that ahci.exe
// publishes (QEMU suite): the source has FAT32, ext4 and NTFS partitions made on the
// host, the target is blank; the host checks the target with the file-system tools and
// compares it with the source after the boot.
#include <cstdio>
#include <string>
#include <vector>

#include "drivers/ata/programs/GuestDisk.h"
#include "engine/copy/MultiSievraTask.h"
#include "runtime/core/Thread.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr u64 kCopyDiskSectors = 262144;  // both copy disks: 128 MiB
constexpr u32 kBufferBytes = 0x80000;      // the chunk the main program asks for
constexpr u64 kCopyPatienceMs = 240000;

bool shutDown(u32 n) {
    Ref<ChnClient> c = ChnClient::connect("SDAHCI" + std::to_string(n), 2000);
    if (!c) return false;
    (void)c->call(OutMsg::create());
    return true;
}

// The first disk of the copy size is the source (it has a partition table), the second
// the target.
bool findDisks(Ref<RemoteBlockDev>& source, Ref<RemoteBlockDev>& target, u32& instances) {
    instances = 0;
    for (u32 n = 0; n < 4 && guestdisk::waitReady(("AHCI" + std::to_string(n)).c_str(), 5000); ++n) {
        instances = n + 1;
        for (u32 port = 0; port < 6; ++port) {
            Ref<RemoteBlockDev> d = RemoteBlockDev::open("AHCI" + std::to_string(n) + std::to_string(port) + "0");
            if (!d || d->sectorCount() != kCopyDiskSectors) continue;
            (source ? target : source) = d;
        }
    }
    return source && target;
}
}  // namespace

int main() {
    guestdisk::Checks c;
    Ref<String> zero = String::create("0");
    Ref<Binary> driver = Binary::create("ahci.exe", 20, &zero, 1);
    c.check(driver && guestdisk::waitReady("AHCI0", 30000), "ahci.exe up");
    Ref<RemoteBlockDev> source, target;
    u32 instances = 0;
    c.check(findDisks(source, target, instances), "source and target disks published");
    if (source && target) {
        Ref<MediumList> targets = MediumList::create();
        targets->append(Medium::create(target, Medium::kWholeDevice, String::create("target")));
        Ref<CopyTask> task = MultiSievraTask::create(Medium::create(source, Medium::kWholeDevice, String::create("source")),
                                                     targets, kBufferBytes, false, true, true, nullptr, false, true, 0);
        c.check(task != nullptr, "copy task made");
        if (task) {
            const u64 t0 = Clock::nowMs();
            task->start();
            while (!task->finished() && Clock::nowMs() - t0 < kCopyPatienceMs) Thd::sleep(20);
            const u64 ms = Clock::nowMs() - t0;
            c.check(task->finished(), "copy ended", std::to_string(ms) + " ms");
            c.check(task->resultCode() == 0 && task->copyCompleted() && task->verifyCompleted(), "copy and verify completed",
                    "result " + std::to_string(task->resultCode()));
            c.check(task->readErrors() == 0 && task->writeErrors() == 0 && task->verifyErrors() == 0 &&
                        task->verifyReadErrors() == 0,
                    "no read, write or verify errors");
            const u64 done = task->sectorsWritten(0);
            c.check(done > 0 && done < kCopyDiskSectors, "only the used blocks written",
                    std::to_string(done) + " of " + std::to_string(kCopyDiskSectors) + " sectors");
        }
    }
    bool down = true;
    for (u32 n = instances; n-- > 0;) down = shutDown(n) && down;
    c.check(down && driver && driver->wait(10000), "ahci.exe shut down");
    return c.finish();
}
