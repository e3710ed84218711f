// USB mass storage on an emulated EHCI controller (QEMU suite). On the host,
// "--make FILE SECTORS SEED" writes a pattern disk and "--verify FILE SEED" checks a
// disk the guest wrote. In the guest (no arguments): starts ehci.exe, finds the units
// its storage plug-in published, reads the pattern units whole, writes the others
// whole and reads a part back.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "drivers/ata/programs/GuestDisk.h"
#include "engine/copy/MultiSievraTask.h"
#include "fanvor/CopierMult.h"
#include "runtime/core/Clock.h"
#include "runtime/core/Thread.h"
#include "runtime/io/StrConv.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/Chn.h"
#include "runtime/ipc/RemoteBlockDev.h"

namespace {
constexpr u32 kChunk = 128;
int passed = 0, failed = 0;

void check(bool ok, const std::string& name, const std::string& detail = {}) {
    std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    ++(ok ? passed : failed);
}

// The byte of a pattern disk; seed tells the disks (and written from read) apart.
u8 at(u64 lba, u32 i, u32 seed) { return static_cast<u8>(lba * 37 + i * 11 + (lba >> 7) + seed * 59); }
void pattern(std::vector<u8>& buf, u64 lba, u32 count, u32 seed) {
    buf.resize(size_t(count) * 512);
    for (u32 s = 0; s < count; ++s)
        for (u32 i = 0; i < 512; ++i) buf[size_t(s) * 512 + i] = at(lba + s, i, seed);
}

int make(const char* path, u64 sectors, u32 seed) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return 1;
    std::vector<u8> buf;
    for (u64 lba = 0; lba < sectors; lba += kChunk) {
        pattern(buf, lba, kChunk, seed);
        if (std::fwrite(buf.data(), 1, buf.size(), f) != buf.size()) return 1;
    }
    return std::fclose(f) == 0 ? 0 : 1;
}

int verify(const char* path, u32 seed) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return 1;
    std::vector<u8> got(512), want;
    u64 lba = 0;
    for (; std::fread(got.data(), 1, 512, f) == 512; ++lba) {
        pattern(want, lba, 1, seed);
        if (got != want) {
            std::printf("FAIL host: sector %llu of %s differs\n", static_cast<unsigned long long>(lba), path);
            std::fclose(f);
            return 1;
        }
    }
    std::fclose(f);
    std::printf("PASS host: %s holds what the guest wrote (%llu sectors)\n", path, static_cast<unsigned long long>(lba));
    return 0;
}

// The units published so far, by name: "USBEHCI0BD" + address + LUN in hexadecimal.
std::map<std::string, Ref<RemoteBlockDev>> units() {
    std::map<std::string, Ref<RemoteBlockDev>> out;
    for (u32 address = 1; address < 16; ++address)
        for (u32 lun = 0; lun < 4; ++lun) {
            const std::string name = "USBEHCI0BD" + std::string(sv(StrConv::str(address, 16))) +
                                     std::string(sv(StrConv::str(lun, 16)));
            if (Chn::exists(name))
                if (Ref<RemoteBlockDev> d = RemoteBlockDev::open(name)) out[name] = d;
        }
    return out;
}

bool readsWhole(const Ref<RemoteBlockDev>& d, u32 seed) {
    std::vector<u8> buf(size_t(kChunk) * 512), want;
    for (u64 lba = 0; lba < d->sectorCount(); lba += kChunk) {
        pattern(want, lba, kChunk, seed);
        if (d->read(lba, kChunk, buf.data()) != kChunk || buf != want) return false;
    }
    return true;
}

bool writesWhole(const Ref<RemoteBlockDev>& d, u32 seed) {
    std::vector<u8> buf;
    for (u64 lba = 0; lba < d->sectorCount(); lba += kChunk) {
        pattern(buf, lba, kChunk, seed);
        if (d->write(lba, kChunk, buf.data()) != kChunk) return false;
    }
    std::vector<u8> back(buf.size());
    pattern(buf, 0, kChunk, seed);
    return d->read(0, kChunk, back.data()) == kChunk && back == buf;
}

// The host program's log, for a failure's reader.
void dumpLog(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return;
    std::printf("--- %s\n", path);
    char line[256];
    while (std::fgets(line, sizeof line, f)) std::fputs(line, stdout);
    std::fclose(f);
}

// What the scenario attaches, told apart by size; the guest writes some of them whole
// (with seed + 10) for the host to check afterwards.
struct Disk {
    u64 sectors;
    u32 seed;
    bool write;
    const char* what;
};
constexpr Disk kDisks[] = {
    {8192, 0, true, "usb-storage stick"},
    {6144, 2, false, "usb-bot LUN 0"},
    {4096, 3, true, "usb-bot LUN 1"},
};
constexpr u64 kCopySourceSectors = 262144;  // the engine copy's source, 128 MiB with partitions
constexpr size_t kUnits = 4;

// Waits for a disk the AHCI driver publishes.
Ref<BlockDev> ahciDisk(const std::string& name) {
    Ref<BlockDev> d;
    for (const u64 end = Clock::nowMs() + 30000; !d && Clock::nowMs() < end; Clock::sleepMs(100))
        d = RemoteBlockDev::open(name);
    return d;
}

// The copier takes the stick whole to the first AHCI disk, before the stick is written;
// the host compares that disk with the stick's pattern afterwards.
void copyToAhci(const Ref<RemoteBlockDev>& stick) {
    Ref<BlockDev> target = ahciDisk("AHCI000");
    check(target && target->sectorCount() == stick->sectorCount(), "AHCI target published");
    if (!target) return;
    Ref<BlockDev> source = stick;
    Ref<CopierMult> copier = CopierMult::create(source, &target, 1);
    check(copier != nullptr, "copier created");
    if (!copier) return;
    copier->start();
    const u64 end = Clock::nowMs() + 120000;
    while (!copier->finished() && Clock::nowMs() < end) Clock::sleepMs(50);
    check(copier->finished() && copier->resultCode() == 0 && copier->readErrors() == 0 && copier->writeErrors() == 0 &&
              copier->sectorsCopied() == stick->sectorCount(),
          "stick copied to the AHCI disk", std::to_string(copier->sectorsCopied()) + " sectors");
}

// The engine's used-blocks copy with verification from the USB disk with FAT32, ext4
// and NTFS partitions to the second AHCI disk; the host checks the target's file
// systems and compares it with the source afterwards.
void engineCopy(const Ref<RemoteBlockDev>& usb) {
    Ref<BlockDev> target = ahciDisk("AHCI010");
    check(target && target->sectorCount() == usb->sectorCount(), "AHCI copy target published");
    if (!target) return;
    Ref<MediumList> targets = MediumList::create();
    targets->append(Medium::create(target, Medium::kWholeDevice, String::create("target")));
    Ref<CopyTask> task = MultiSievraTask::create(Medium::create(usb, Medium::kWholeDevice, String::create("source")),
                                                 targets, 0x80000, false, true, true, nullptr, false, true, 0);
    check(task != nullptr, "engine copy task made");
    if (!task) return;
    task->start();
    const u64 end = Clock::nowMs() + 240000;
    while (!task->finished() && Clock::nowMs() < end) Thd::sleep(20);
    check(task->finished() && task->resultCode() == 0 && task->copyCompleted() && task->verifyCompleted() &&
              task->readErrors() == 0 && task->writeErrors() == 0 && task->verifyErrors() == 0,
          "engine copied the USB disk to the AHCI disk and verified it", "result " + std::to_string(task->resultCode()));
    const u64 done = task->sectorsWritten(0);
    check(done > 0 && done < usb->sectorCount(), "only the used blocks written", std::to_string(done) + " sectors");
}

void guest() {
    Ref<Binary> host = Binary::create("ehci.exe", 20);
    check(host != nullptr, "ehci.exe started");
    Ref<String> zero = String::create("0");
    check(Binary::create("ahci.exe", 20, &zero, 1) != nullptr && guestdisk::waitReady("AHCI0", 30000),
          "ahci.exe up");
    std::map<std::string, Ref<RemoteBlockDev>> found;
    const u64 end = Clock::nowMs() + 60000;
    while (Clock::nowMs() < end && (found = units()).size() < kUnits) Clock::sleepMs(200);
    std::string names;
    for (const auto& [name, d] : found) names += name + " ";
    check(found.size() == kUnits, "four units published", names);
    if (found.size() != kUnits) dumpLog("/tmp/quenda/logs/ehci.log");
    std::map<u64, std::string> bySize;
    for (const auto& [name, d] : found) bySize[d->sectorCount()] = name;
    for (const Disk& disk : kDisks) {
        auto it = bySize.find(disk.sectors);
        if (it == bySize.end()) {
            check(false, std::string(disk.what) + " found");
            continue;
        }
        const Ref<RemoteBlockDev>& d = found[it->second];
        if (disk.seed == 0) copyToAhci(d);
        check(std::string(sv(d->controllerText())) == "USB 2.0 (EHCI)" && d->auxFlag() == 1 && d->sectorSize() == 512,
              std::string(disk.what) + " identity", it->second + " " + std::string(sv(d->model())));
        check(readsWhole(d, disk.seed), std::string(disk.what) + " read whole equals the host's file",
              std::to_string(disk.sectors / 2) + " KiB");
        if (disk.write) check(writesWhole(d, disk.seed + 10), std::string(disk.what) + " written whole");
    }
    if (bySize.count(kCopySourceSectors)) engineCopy(found[bySize[kCopySourceSectors]]);
    else check(false, "engine copy source found");
    // The two LUNs of one device differ only in the last digit of their names.
    const std::string lun0 = bySize.count(6144) ? bySize[6144] : "", lun1 = bySize.count(4096) ? bySize[4096] : "";
    check(!lun0.empty() && lun0.size() == lun1.size() && lun0.substr(0, lun0.size() - 1) == lun1.substr(0, lun1.size() - 1) &&
              lun0.back() == '0' && lun1.back() == '1',
          "usb-bot LUN names", lun0 + " " + lun1);
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--make") == 0) return make(argv[2], std::stoull(argv[3]), std::stoul(argv[4]));
    if (argc == 4 && std::strcmp(argv[1], "--verify") == 0) return verify(argv[2], std::stoul(argv[3]));
    guest();
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
