// Throughput of the image backup and the image restore on a reference disk image made
// with the real tools: FAT32, NTFS and ext3 partitions, each about 40 % used. The disk
// is backed up (used blocks) onto 1 and 3 target image files holding a FAT32 partition,
// with verification off and on, and the image is restored onto a blank image file.
// CPU time is the process's (all engine threads) during the case; peak memory is the
// process's high-water mark so far (it never falls between cases).
//
//   imaging_bench [DIR [MiB]]   DIR holds the reference disk (made once, kept); MiB is
//                               the size of each partition (default 128)
#include <sys/resource.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/backup/ImagingCopyTask.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/Fixtures.h"

namespace {

constexpr u64 kMiB = 1 << 20;
// All sector numbers and partition sizes in this program are counts of 512 bytes; they are
// multiplied by this only where a byte offset or file size is needed.
constexpr u64 kSector = 512;
constexpr u64 kFileMiB = 8;         // size of each data file put into the volumes
constexpr double kUsedShare = 0.4;  // part of each volume filled with data
constexpr u64 kFirstSector = 2048;  // every partition starts 1 MiB-aligned
// 512 KiB, given to backups and restores alike so that their figures stay comparable.
constexpr u32 kBufferBytes = 0x80000;
// The restore looks the image up by the name the backup gave it, so both must use this one
// constant.
const char* const kImageName = "bench";

// A file that is missing or cannot be queried counts as 0 bytes instead of throwing.
u64 fileSize(const std::string& p) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p, ec);
    return ec ? 0 : u64(size);
}

// Runs of zeros become holes in the copy, so a mostly empty disk image takes little real space and
// is quick to duplicate.
bool copySparse(const std::string& from, const std::string& to) {
    return testkit::runCommand({"cp", "--sparse=always", from, to}).ok();
}

// Data files of random content (not compressible, not sparse).
std::vector<std::string> makeDataFiles(const std::string& dir, u32 count) {
    // An empty result stands for failure, so the caller compares the number of paths with the
    // number it asked for; a request for 0 files still passes that check.
    std::vector<std::string> paths;
    std::filesystem::create_directories(dir);
    for (u32 f = 0; f < count; ++f) {
        const std::string path = dir + "/data" + std::to_string(f) + ".bin";
        if (!testkit::runCommand({"dd", "if=/dev/urandom", "of=" + path, "bs=1M", "count=" + std::to_string(kFileMiB),
                                  "status=none"})
                 .ok())
            return {};
        paths.push_back(path);
    }
    return paths;
}

// Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole string is returned.
std::string baseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The 8.3 name of a data file on the FAT volume.
std::string fatName(const std::string& path) {
    // "/x/data3.bin" becomes "DATA3.BIN". The four letters of "data" leave room for four digits
    // before the 8-character limit is reached. The cast is needed because toupper is undefined for
    // negative char values.
    std::string name = baseName(path);
    for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
    return name;
}

// Three equal partitions lying back to back, counted in sectors. At 128 MiB each, partSectors is
// 262144 and the starts are 2048, 264192 and 526336.
struct DiskLayout {
    u64 partSectors;
    u64 start(u32 i) const { return kFirstSector + i * partSectors; }
    u64 offset(u32 i) const { return start(i) * kSector; }
    u64 size() const { return partSectors * kSector; }
    // start(3) is the end of the last partition; one more MiB stays free behind it. With 128 MiB
    // partitions that makes 790528 sectors, or 386 MiB.
    u64 totalBytes() const { return (start(3) + kFirstSector) * kSector; }
};

// Formats and fills the first partition in place: the tools are given its byte offset inside the
// disk image, so no separate volume file is needed.
bool fillFat(const std::string& img, const DiskLayout& l, const std::vector<std::string>& files) {
    testkit::FatOptions o;
    o.fatBits = 32;
    o.clusterSectors = 1;  // enough clusters for FAT32 on a small volume
    o.offset = l.offset(0);
    o.size = l.size();
    o.label = "BENCH";
    if (!testkit::makeFat(img, o)) return false;
    for (const std::string& f : files)
        if (!testkit::fatCopyIn(img, l.offset(0), f, "::/" + fatName(f))) return false;
    return true;
}

bool fillNtfs(const std::string& img, const DiskLayout& l, const std::vector<std::string>& files,
              const std::string& scratch) {
    testkit::NtfsOptions o;
    o.offset = l.offset(1);
    o.size = l.size();
    // ntfscp is given a volume file of its own and no offset, so the freshly formatted partition
    // is cut out into the scratch file, filled there and written back to the same offset.
    if (!testkit::makeNtfs(img, o) || !testkit::extractRegion(img, l.offset(1), l.size(), scratch)) return false;
    for (const std::string& f : files)
        if (!testkit::runTool({"ntfscp", "-f", "-q", scratch, f, "/" + baseName(f)}).ok()) return false;
    const bool ok = testkit::insertRegion(scratch, img, l.offset(1));
    ::unlink(scratch.c_str());
    return ok;
}

bool fillExt(const std::string& img, const DiskLayout& l, const std::string& dataDir) {
    testkit::ExtOptions o;
    o.type = "ext3";
    // The volume is filled while it is being made, so the data files must still exist when this
    // runs.
    o.fillDir = dataDir;
    o.offset = l.offset(2);
    o.size = l.size();
    return testkit::makeExt(img, o);
}

bool makeSourceDisk(const std::string& dir, const std::string& img, const DiskLayout& l, u32 files) {
    const std::string data = dir + "/data";
    const std::vector<std::string> paths = makeDataFiles(data, files);
    if (paths.size() != files) return false;
    // The disk is built under a temporary name and renamed as the last step. The final name
    // therefore appears only after every step succeeded, which matters because main() reuses any
    // disk it finds there.
    const std::string part = img + ".part";
    std::string script = "label: dos\n";
    // Partition type codes in hex for FAT32 with LBA, NTFS and Linux. Their order must match the
    // partition indexes 0, 1 and 2 used by fillFat(), fillNtfs() and fillExt().
    const char* types[] = {"c", "7", "83"};
    for (u32 i = 0; i < 3; ++i)
        script += "start=" + std::to_string(l.start(i)) + ", size=" + std::to_string(l.partSectors) +
                  ", type=" + types[i] + "\n";
    // The chain stops at the first failure, and its order matters: the file must have its full
    // size before the table is written, and the volumes are made inside it before the rename.
    const bool ok = testkit::makeSparseFile(part, l.totalBytes()) && testkit::sfdiskApply(part, script) &&
                    fillFat(part, l, paths) && fillNtfs(part, l, paths, dir + "/ntfs.scratch") &&
                    fillExt(part, l, data) && ::rename(part.c_str(), img.c_str()) == 0;
    testkit::runCommand({"rm", "-rf", data});
    return ok;
}

// A disk whose one partition holds an empty FAT32 file system for images.
bool makeTargetTemplate(const std::string& img, u64 partSectors) {
    testkit::FatOptions o;
    o.fatBits = 32;
    // Clusters of 4 KiB. With the default sizes the partition has 856064 sectors, hence about
    // 107000 clusters, above the 65525 that FAT32 needs.
    o.clusterSectors = 8;
    o.offset = kFirstSector * kSector;
    o.size = partSectors * kSector;
    o.label = "IMAGES";
    // The file ends exactly where the partition ends. The start=2048 in the script has to agree
    // with kFirstSector, which also places the file system.
    return testkit::makeSparseFile(img, (kFirstSector + partSectors) * kSector) &&
           testkit::sfdiskApply(img, "label: dos\nstart=2048, size=" + std::to_string(partSectors) + ", type=c\n") &&
           testkit::makeFat(img, o);
}

// The defaults describe a case that never ran, so a failed preparation is printed as FAILED with
// zero figures.
struct Outcome {
    bool ok = false;
    double seconds = 0;
    u64 bytesMoved = 0;
    double cpuSeconds = 0;
    u64 peakKiB = 0;
};

// User plus system time of all threads since the process began; a single case is the difference
// between two calls.
double cpuSecondsSoFar() {
    struct rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

u64 peakKiBSoFar() {
    struct rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    // Linux reports ru_maxrss in KiB.
    return u64(ru.ru_maxrss);
}

// The start sector selects what the medium covers: kFirstSector for the partition in a target
// image, kWholeDevice for a complete disk. A file that cannot be opened gives null.
Ref<Medium> mediumOf(const std::string& path, u64 start) {
    Ref<FileBlockDev> dev = FileBlockDev::open(path);
    return dev ? Medium::create(dev, start, str(path)) : nullptr;
}

// Starts the task, waits for its end and fills in the outcome.
Outcome runTask(const Ref<CopyTask>& task) {
    Outcome o;
    if (!task) return o;
    // Both baselines are read before start(), so the work of launching the engine's threads is
    // counted too.
    const double cpu0 = cpuSecondsSoFar();
    const auto t0 = std::chrono::steady_clock::now();
    task->start();
    while (!task->finished()) Thd::sleep(2);
    // The end is noticed only at the next poll, so the time may include up to one sleep interval
    // of waiting.
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.cpuSeconds = cpuSecondsSoFar() - cpu0;
    o.peakKiB = peakKiBSoFar();
    o.bytesMoved = task->sectorsCopied() * kSector;
    // Finishing is not enough: a task can end with an error code, early, or with sectors it failed
    // to read, write or verify, and each of these makes the case fail.
    o.ok = task->resultCode() == 0 && task->copyCompleted() && task->writeErrors() == 0 && task->readErrors() == 0 &&
           task->verifyErrors() == 0;
    return o;
}

Outcome backupCase(const std::string& source, const std::vector<std::string>& targets, bool verify) {
    Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
    // Images are stored as files in the target's partition, whereas the source below is opened as
    // a whole disk so that its partition table belongs to the image.
    for (const std::string& t : targets) media->append(mediumOf(t, kFirstSector));
    Ref<BackupSettings> s = BackupSettings::create();
    s->setName(str(kImageName));
    s->setVerify(verify);
    s->setBufferSize(kBufferBytes);
    return runTask(ImagingCopyTask::createImage(mediumOf(source, Medium::kWholeDevice), media, s));
}

Outcome restoreCase(const std::string& store, const std::string& target, bool verify) {
    Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
    // The reverse of backupCase(): here the target is the whole disk and the store is the
    // partition holding the image.
    media->append(mediumOf(target, Medium::kWholeDevice));
    Ref<RestoreSettings> s = RestoreSettings::create();
    s->setName(str(kImageName));
    s->setVerify(verify);
    s->setBufferSize(kBufferBytes);
    return runTask(ImagingCopyTask::restoreImage(mediumOf(store, kFirstSector), media, s));
}

// Each case gets fresh copies of the template, so no image from an earlier case takes up space or
// meets the new one under the same name. An empty list means that a copy failed.
std::vector<std::string> makeTargets(const std::string& dir, const std::string& templ, u32 n) {
    std::vector<std::string> paths;
    for (u32 i = 0; i < n; ++i) {
        paths.push_back(dir + "/target" + std::to_string(i) + ".img");
        ::unlink(paths.back().c_str());
        if (!copySparse(templ, paths.back())) return {};
    }
    return paths;
}

void removeFiles(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) ::unlink(p.c_str());
}

void print(const char* what, u32 targets, bool verify, const Outcome& o) {
    // Megabytes here are units of 2^20 bytes: 150 MiB in 0.5 s prints 300.0. A case without
    // measured time shows 0 instead of dividing by zero.
    const double mbps = o.seconds > 0 ? double(o.bytesMoved) / kMiB / o.seconds : 0;
    std::printf("%-8s %u  %-6s %9.1f MiB %8.2f s %9.1f MB/s %8.2f s CPU %8.1f MiB peak%s\n", what, targets,
                verify ? "verify" : "-", double(o.bytesMoved) / kMiB, o.seconds, mbps, o.cpuSeconds,
                double(o.peakKiB) / 1024, o.ok ? "" : "   FAILED");
    // Shows each result as soon as its case ends, even when the output goes to a pipe or file.
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/var/tmp/imaging_bench";
    const u64 mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 128;
    // Rounded down: 128 * 0.4 / 8 = 6.4 gives 6 files, or 48 MiB per volume. Sizes below 20 MiB
    // give no data files at all.
    const u32 files = u32(double(mib) * kUsedShare / double(kFileMiB));
    const DiskLayout layout{mib * kMiB / kSector};
    // The size is part of the name, so disks of different sizes can be kept side by side and
    // reused.
    const std::string source = dir + "/disk-" + std::to_string(mib) + ".img";
    const std::string work = dir + "/work";
    std::error_code ec;
    std::filesystem::create_directories(work, ec);
    if (ec) return 2;
    if (!std::filesystem::exists(source)) {
        std::printf("building a reference disk of 3 x %llu MiB with %u data files of %llu MiB each\n",
                    (unsigned long long)mib, files, (unsigned long long)kFileMiB);
        if (!makeSourceDisk(dir, source, layout, files)) return 2;
    }
    // Room for the whole disk in the target partition, whatever the backup stores.
    const u64 storeSectors = fileSize(source) / kSector + 65536;
    const std::string templ = work + "/target-template.img";
    if (!makeTargetTemplate(templ, storeSectors)) return 2;

    std::printf("case     n  verify  data moved      time         speed            CPU           memory\n");
    for (bool verify : {false, true}) {
        for (u32 n : {1u, 3u}) {
            std::vector<std::string> targets = makeTargets(work, templ, n);
            const Outcome o = targets.empty() ? Outcome{} : backupCase(source, targets, verify);
            print("backup", n, verify, o);
            removeFiles(targets);
        }
    }
    // One store for the restores.
    std::vector<std::string> store = makeTargets(work, templ, 1);
    const Outcome made = store.empty() ? Outcome{} : backupCase(source, store, false);
    if (!made.ok) {
        std::fprintf(stderr, "the backup for the restores failed\n");
        removeFiles(store);
        return 1;
    }
    const std::string blank = work + "/restored.img";
    for (bool verify : {false, true}) {
        ::unlink(blank.c_str());
        // The blank file is made anew for each pass and has the source's exact size, so the
        // verifying pass cannot profit from data restored by the first.
        const Outcome o = testkit::makeSparseFile(blank, fileSize(source)) ? restoreCase(store[0], blank, verify)
                                                                           : Outcome{};
        print("restore", 1, verify, o);
    }
    // Only the last restore, the one with verification, is still there to compare. Sectors it did
    // not write read as zeros from the sparse file. A difference is reported but leaves the exit
    // status at 0.
    if (!testkit::runCommand({"cmp", "-s", source, blank}).ok()) std::printf("restored disk differs from the source\n");
    ::unlink(blank.c_str());
    removeFiles(store);
    ::unlink(templ.c_str());
    return 0;
}
