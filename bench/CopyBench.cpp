// The copy, backup and restore against the peer tools, on the same reference images in
// one run. The images (made once with the real tools and kept): ext3 and NTFS partition
// images of a few GiB, about 40 % used, and a disk image holding both. Every round runs
// each case once, ours alternating with the peers, warm (source in the page cache) and
// cold (its pages dropped first); each case runs in a child process of its own, so its
// CPU time and peak memory are its own. Targets are committed to the medium in every
// case (the peers are followed by a sync of what they wrote where they do not commit it
// themselves); targets are made once and reused by every round. The table gives medians
// over the rounds and the ratios the engine is measured by.
//
//   copy_bench [DIR [MiB [ROUNDS]]]   DIR holds the images (default /var/tmp/copy_bench),
//                                     MiB the size of each partition (default 1536),
//                                     ROUNDS the repetitions (default 3)
//   COPY_BENCH_DIRECT=1               opens the targets with direct I/O
//   COPY_BENCH_COPY_ONLY=1            runs the copy cases only (no backup and restore)
//   COPY_BENCH_ONLY=text              runs only the copy cases whose name holds text
//   COPY_BENCH_SHIM=lib               the sleep shim for the tick-corrected partclone
//                                     figure (default: beside this program)
//   COPY_BENCH_IMAGING_ONLY=1         runs the backup and restore cases alone
//   COPY_BENCH_TARGETS=dir            puts the targets and the image store in dir (a
//                                     tmpfs shows the engine's own cost, without the
//                                     disk's write bandwidth)
//   copy_bench --one SOURCE TARGET... one used-blocks copy (--one-all: every sector) in
//                                     this process, nothing else: for perf stat/record
//   copy_bench --one-backup DISK STORE  one backup of DISK into STORE, which must hold
//                                     a disk whose first partition is FAT32 at sector 2048
//
// CPU is given twice: the case's own processes, and the whole machine's busy time while
// it ran. The second also counts the kernel's write-back threads, which flush the peers'
// targets, where the engine starts its targets' write-back in its own threads; it is only
// meaningful on an otherwise idle machine.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "engine/backup/ImagingCopyTask.h"
#include "engine/copy/MultiSievraTask.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Thread.h"
#include "runtime/testkit/Fixtures.h"

namespace {

constexpr u64 kMiB = 1 << 20;
constexpr u64 kFileMiB = 64;        // size of each data file put into the volumes
constexpr double kUsedShare = 0.4;  // part of each volume filled with data
constexpr u32 kBufferBytes = 0x80000;  // the chunk size the main program asks for

bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

u64 fileSize(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? u64(st.st_size) : 0;
}

// Runs a command line through the shell; false (with the line) when it fails.
bool sh(const std::string& line) {
    if (std::system(line.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    return false;
}

// Data files of pseudo-random content (not compressible, not sparse).
bool makeDataFiles(const std::string& dir, u32 count) {
    if (!sh("mkdir -p " + dir)) return false;
    std::vector<u64> block(kMiB / 8);
    u64 x = 0x9E3779B97F4A7C15ull;
    for (u32 f = 0; f < count; ++f) {
        const std::string path = dir + "/data" + std::to_string(f) + ".bin";
        if (fileSize(path) == kFileMiB * kMiB) continue;
        FILE* out = std::fopen(path.c_str(), "wb");
        if (!out) return false;
        for (u64 m = 0; m < kFileMiB; ++m) {
            for (u64& v : block) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                v = x;
            }
            std::fwrite(block.data(), 1, kMiB, out);
        }
        std::fclose(out);
    }
    return true;
}

bool makeNtfs(const std::string& img, u64 mib, const std::string& data, u32 files) {
    if (!sh("truncate -s " + std::to_string(mib) + "M " + img) || !sh("mkntfs -F -f -q " + img)) return false;
    for (u32 f = 0; f < files; ++f) {
        const std::string name = "data" + std::to_string(f) + ".bin";
        if (!sh("ntfscp -f -q " + img + " " + data + "/" + name + " /" + name + " >/dev/null")) return false;
    }
    return true;
}

bool makeExt3(const std::string& img, u64 mib, const std::string& data) {
    return sh("truncate -s " + std::to_string(mib) + "M " + img) &&
           sh("mke2fs -F -q -t ext3 -d " + data + " " + img);
}

// The partition images behind one MBR, each 1 MiB-aligned, of the given types.
bool makeDisk(const std::string& img, const std::vector<std::string>& parts, const std::vector<const char*>& types,
              u64 mib) {
    const u64 partSectors = mib * kMiB / 512;
    const u64 total = 2048 + partSectors * parts.size() + 2048;
    if (!sh("truncate -s " + std::to_string(total * 512) + " " + img)) return false;
    std::string script = "label: dos\n";
    for (size_t i = 0; i < parts.size(); ++i)
        script += "start=" + std::to_string(2048 + i * partSectors) + ", size=" + std::to_string(partSectors) +
                  ", type=" + types[i] + "\n";
    if (!sh("printf '" + script + "' | sfdisk -q --no-reread --no-tell-kernel " + img + " >/dev/null")) return false;
    for (size_t i = 0; i < parts.size(); ++i)
        if (!sh("dd if=" + parts[i] + " of=" + img + " bs=4M conv=sparse,notrunc oflag=seek_bytes seek=" +
                std::to_string((2048 + i * partSectors) * 512) + " status=none"))
            return false;
    return true;
}

void dropCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Reads the file once so that its pages are in the cache.
void warmCache(const std::string& path) { sh("cat " + path + " > /dev/null"); }

struct Outcome {
    bool ok = false;
    double seconds = 0;
    double cpuSeconds = 0;
    double machineCpuSeconds = 0;
    u64 peakKiB = 0;
};

// The machine's busy CPU time so far (every CPU, idle and waiting for I/O left out).
double machineBusySeconds() {
    FILE* f = std::fopen("/proc/stat", "r");
    if (!f) return 0;
    unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0, steal = 0;
    const int n = std::fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle, &iowait,
                              &irq, &softirq, &steal);
    std::fclose(f);
    if (n < 7) return 0;
    return double(user + nice + system + irq + softirq) / double(::sysconf(_SC_CLK_TCK));
}

// Runs body in a child process (its threads, and the programs it starts, counted as its
// own); body answers its success.
Outcome inChild(const std::function<bool()>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const auto t0 = std::chrono::steady_clock::now();
    const double busy0 = machineBusySeconds();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        const bool ok = body();
        [[maybe_unused]] ssize_t w = ::write(fds[1], &ok, sizeof ok);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    Outcome o;
    if (::read(fds[0], &o.ok, sizeof o.ok) != ssize_t(sizeof o.ok)) o.ok = false;
    ::close(fds[0]);
    int status = 0;
    struct rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    o.machineCpuSeconds = machineBusySeconds() - busy0;
    o.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    o.peakKiB = u64(ru.ru_maxrss);
    o.ok = o.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

Outcome shellCase(const std::string& line) {
    return inChild([&] { return sh(line); });
}

bool runToEnd(const Ref<CopyTask>& task) {
    if (!task) return false;
    task->start();
    while (!task->finished()) Thd::sleep(2);
    return task->resultCode() == 0 && task->copyCompleted() && task->writeErrors() == 0 && task->readErrors() == 0;
}

Ref<Medium> mediumOf(const std::string& path, u64 start, bool readOnly) {
    FileBlockDev::Settings s;
    s.readOnly = readOnly;
    s.direct = !readOnly && std::getenv("COPY_BENCH_DIRECT") != nullptr;
    Ref<FileBlockDev> dev = FileBlockDev::open(path, s);
    return dev ? Medium::create(dev, start, str(path)) : nullptr;
}

// The used-blocks copy (copyAll: every sector) of source to the targets, to its end.
bool copyTo(const std::string& source, const std::vector<std::string>& targets, bool copyAll) {
    Ref<MediumList> media = MediumList::create();
    for (const std::string& t : targets) media->append(mediumOf(t, Medium::kWholeDevice, false));
    return runToEnd(MultiSievraTask::create(mediumOf(source, Medium::kWholeDevice, true), media, kBufferBytes, false,
                                            false, true, nullptr, copyAll, true, 0));
}

Outcome copyCase(const std::string& source, const std::vector<std::string>& targets, bool copyAll) {
    return inChild([&] { return copyTo(source, targets, copyAll); });
}

constexpr u64 kFirstSector = 2048;
const char* const kImageName = "bench";

bool backUp(const std::string& disk, const std::string& store) {
    Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
    media->append(mediumOf(store, kFirstSector, false));
    Ref<BackupSettings> s = BackupSettings::create();
    s->setName(str(kImageName));
    s->setBufferSize(kBufferBytes);
    return runToEnd(ImagingCopyTask::createImage(mediumOf(disk, Medium::kWholeDevice, true), media, s));
}

Outcome backupCase(const std::string& disk, const std::string& store) {
    return inChild([&] { return backUp(disk, store); });
}

Outcome restoreCase(const std::string& store, const std::string& target) {
    return inChild([&] {
        Ref<TList<Ref<Medium>>> media = TList<Ref<Medium>>::create();
        media->append(mediumOf(target, Medium::kWholeDevice, false));
        Ref<RestoreSettings> s = RestoreSettings::create();
        s->setName(str(kImageName));
        s->setBufferSize(kBufferBytes);
        return runToEnd(ImagingCopyTask::restoreImage(mediumOf(store, kFirstSector, true), media, s));
    });
}

// A disk whose one partition holds an empty FAT32 file system for images.
bool makeStoreTemplate(const std::string& img, u64 partSectors) {
    testkit::FatOptions o;
    o.fatBits = 32;
    o.clusterSectors = 8;
    o.offset = kFirstSector * 512;
    o.size = partSectors * 512;
    o.label = "IMAGES";
    ::unlink(img.c_str());
    return testkit::makeSparseFile(img, (kFirstSector + partSectors) * 512) &&
           testkit::sfdiskApply(img, "label: dos\nstart=2048, size=" + std::to_string(partSectors) + ", type=c\n") &&
           testkit::makeFat(img, o);
}

std::string target(const std::string& work, const std::string& name, u64 bytes) {
    const std::string p = work + "/" + name;
    if (fileSize(p) != bytes) sh("rm -f " + p + " && truncate -s " + std::to_string(bytes) + " " + p);
    return p;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every run of every case, by name, in the order the cases were first run.
class Results {
public:
    void add(const std::string& name, const Outcome& o) {
        if (!runs_.count(name)) order_.push_back(name);
        runs_[name].push_back(o);
        std::fprintf(stderr, "  %-34s %7.2f s%s\n", name.c_str(), o.seconds, o.ok ? "" : "  FAILED");
    }
    bool has(const std::string& name) const { return runs_.count(name) != 0; }
    // Whether a case is run: every case, or those whose name holds COPY_BENCH_ONLY.
    bool wanted(const std::string& name) const {
        const char* only = std::getenv("COPY_BENCH_ONLY");
        return !only || name.find(only) != std::string::npos;
    }
    double time(const std::string& name) const { return medianOf(name, &Outcome::seconds); }
    double cpu(const std::string& name) const { return medianOf(name, &Outcome::cpuSeconds); }
    double machineCpu(const std::string& name) const { return medianOf(name, &Outcome::machineCpuSeconds); }
    void printTable() const {
        std::printf("%-34s %5s %9s %9s %9s %9s %10s\n", "case", "runs", "median s", "min s", "CPU s", "mach CPU",
                    "peak MiB");
        for (const std::string& name : order_) {
            const std::vector<Outcome>& r = runs_.at(name);
            double lo = r[0].seconds;
            u64 peak = 0;
            bool ok = true;
            for (const Outcome& o : r) {
                lo = std::min(lo, o.seconds);
                peak = std::max(peak, o.peakKiB);
                ok = ok && o.ok;
            }
            std::printf("%-34s %5zu %9.2f %9.2f %9.2f %9.2f %10.1f%s\n", name.c_str(), r.size(), time(name), lo,
                        cpu(name), machineCpu(name), double(peak) / 1024, ok ? "" : "  FAILED");
        }
    }
    // One goal line: ours over theirs against the bar.
    void ratio(const std::string& ours, const std::string& theirs, double bar) const {
        if (!has(ours) || !has(theirs) || time(theirs) <= 0) return;
        const double r = time(ours) / time(theirs);
        const auto share = [](double a, double b) { return b > 0 ? a / b : 0.0; };
        std::printf("%-34s / %-34s %6.2f x  (goal <= %.2f) %s   CPU %.2f x  machine CPU %.2f x\n", ours.c_str(),
                    theirs.c_str(), r, bar, r <= bar ? "met" : "NOT MET", share(cpu(ours), cpu(theirs)),
                    share(machineCpu(ours), machineCpu(theirs)));
    }

private:
    double medianOf(const std::string& name, double Outcome::*field) const {
        std::vector<double> v;
        if (auto it = runs_.find(name); it != runs_.end())
            for (const Outcome& o : it->second) v.push_back(o.*field);
        return median(v);
    }
    std::map<std::string, std::vector<Outcome>> runs_;
    std::vector<std::string> order_;
};

struct Volume {
    const char* name;   // file system name in the case names
    const char* tool;   // partclone's suffix for it
    std::string path;
};

// partclone with its progress tick shortened by the sleep shim.
std::string fastTick(const std::string& shim) { return "LD_PRELOAD=" + shim + " "; }

void copyRound(Results& res, const Volume& v, const std::string& work, const std::string& shim) {
    const u64 bytes = fileSize(v.path);
    const std::string one = target(work, std::string(v.name) + "-t0.img", bytes);
    // ntfsclone leaves holes in its target where the volume is free: the cases after it
    // would write into a partly unallocated file, so it writes one of its own.
    const std::string sparseOne = target(work, std::string(v.name) + "-ntfsclone.img", bytes);
    std::vector<std::string> four;
    for (u32 i = 0; i < 4; ++i) four.push_back(target(work, std::string(v.name) + "-t" + std::to_string(i) + ".img", bytes));
    const std::string fs = v.name;
    const std::string pc = std::string("partclone.") + v.tool + " -q -b -s " + v.path + " -O ";
    auto run = [&](const std::string& name, const std::function<Outcome()>& body) {
        if (res.wanted(name)) res.add(name, body());
    };
    for (bool cold : {false, true}) {
        const std::string temp = cold ? " cold" : " warm";
        auto prepare = [&] { cold ? dropCache(v.path) : warmCache(v.path); };
        prepare();
        run(fs + " used 1" + temp, [&] { return copyCase(v.path, {one}, false); });
        prepare();
        run(fs + " partclone -b" + temp, [&] { return shellCase(pc + one + " >/dev/null 2>&1"); });
        prepare();
        run(fs + " partclone -b tick" + temp,
            [&] { return shellCase(fastTick(shim) + pc + one + " >/dev/null 2>&1"); });
        prepare();
        run(fs + " dd sparse" + temp, [&] {
            return shellCase("dd if=" + v.path + " of=" + one + " bs=4M conv=sparse,fsync,notrunc status=none");
        });
        if (std::string(v.tool) == "ntfs") {
            prepare();
            run(fs + " ntfsclone" + temp, [&] {
                return shellCase("ntfsclone -q -f -O " + sparseOne + " " + v.path + " >/dev/null 2>&1 && sync " +
                                 sparseOne);
            });
        }
        prepare();
        run(fs + " copy-all 1" + temp, [&] { return copyCase(v.path, {one}, true); });
        prepare();
        run(fs + " dd fsync" + temp, [&] {
            return shellCase("dd if=" + v.path + " of=" + one + " bs=4M conv=fsync,notrunc status=none");
        });
    }
    warmCache(v.path);
    run(fs + " used 4 warm", [&] { return copyCase(v.path, four, false); });
    std::string four_pc;
    for (const std::string& t : four) four_pc += fastTick(shim) + pc + t + " >/dev/null 2>&1 && ";
    run(fs + " 4 x partclone -b tick warm", [&] { return shellCase(four_pc + "true"); });
    run(fs + " dd | tee 4 warm", [&] {
        return shellCase("dd if=" + v.path + " bs=4M status=none | tee " + four[0] + " " + four[1] + " " + four[2] +
                         " > " + four[3] + " && sync " + four[0] + " " + four[1] + " " + four[2] + " " + four[3]);
    });
}

void imagingRound(Results& res, const std::string& disk, const std::vector<Volume>& vols, const std::string& work,
                  const std::string& shim) {
    const std::string store = work + "/store.img";
    const std::string restored = target(work, "restored.img", fileSize(disk));
    dropCache(disk);
    if (!makeStoreTemplate(store, fileSize(disk) / 512 + 65536)) return;
    res.add("disk backup cold", backupCase(disk, store));
    std::string pcBackup, pcRestore;
    for (const Volume& v : vols) {
        const std::string image = work + "/" + v.name + ".pcl";
        const std::string part = target(work, std::string(v.name) + "-restored.img", fileSize(v.path));
        pcBackup += fastTick(shim) + "partclone." + v.tool + " -q -c -a0 -s " + v.path + " -O " + image +
                    " >/dev/null 2>&1 && sync " + image + " && ";
        pcRestore += fastTick(shim) + "partclone." + v.tool + " -q -r -s " + image + " -O " + part +
                     " >/dev/null 2>&1 && sync " + part + " && ";
        dropCache(v.path);
    }
    res.add("disk partclone -c -a0 tick cold", shellCase(pcBackup + "true"));
    dropCache(store);
    res.add("disk restore cold", restoreCase(store, restored));
    for (const Volume& v : vols) dropCache(work + "/" + v.name + ".pcl");
    res.add("disk partclone -r tick cold", shellCase(pcRestore + "true"));
    sh("rm -f " + store);
}

// Whether this machine hands the memory it frees back to its host (a virtual machine
// with free page reporting): a page taken again then costs a host fault at its first
// touch, so cold reads and fresh files can vary several times over from run to run.
bool freedMemoryGoesToTheHost() {
    FILE* f = std::fopen("/sys/module/page_reporting/parameters/reported_kib", "r");
    if (!f) return false;
    unsigned long long kib = 0;
    const bool read = std::fscanf(f, "%llu", &kib) == 1;
    std::fclose(f);
    return read && kib > 0;
}

std::string besideProgram(const char* argv0, const char* name) {
    std::string self = argv0;
    const size_t slash = self.rfind('/');
    return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" + name;
}

}  // namespace

// One copy in this process, for profiling: answers the exit status.
int copyOnce(int argc, char** argv) {
    if (argc < 4) return 2;
    return copyTo(argv[2], std::vector<std::string>(argv + 3, argv + argc), std::string(argv[1]) == "--one-all") ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc > 1 && (std::string(argv[1]) == "--one" || std::string(argv[1]) == "--one-all"))
        return copyOnce(argc, argv);
    if (argc == 4 && std::string(argv[1]) == "--one-backup") return backUp(argv[2], argv[3]) ? 0 : 1;
    const std::string dir = argc > 1 ? argv[1] : "/var/tmp/copy_bench";
    const u64 mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1536;
    const u32 rounds = argc > 3 ? u32(std::strtoul(argv[3], nullptr, 10)) : 3;
    const char* shimEnv = std::getenv("COPY_BENCH_SHIM");
    const std::string shim = shimEnv ? shimEnv : besideProgram(argv[0], "libbench_tick_shim.so");
    const u32 files = u32(double(mib) * kUsedShare / double(kFileMiB));
    const std::string data = dir + "/data";
    const std::string tag = std::to_string(mib);
    std::vector<Volume> vols = {{"ext3", "ext3", dir + "/ext3-" + tag + ".img"},
                                {"ntfs", "ntfs", dir + "/ntfs-" + tag + ".img"}};
    const std::string disk = dir + "/disk-" + tag + ".img";
    const char* targetsEnv = std::getenv("COPY_BENCH_TARGETS");
    const std::string work = targetsEnv ? std::string(targetsEnv) : dir + "/work";
    if (!exists(shim)) {
        std::fprintf(stderr, "no sleep shim at %s\n", shim.c_str());
        return 2;
    }
    if (!sh("mkdir -p " + work)) return 2;
    if (!exists(disk)) {
        std::printf("building reference images of %llu MiB with %u data files of %llu MiB\n", (unsigned long long)mib,
                    files, (unsigned long long)kFileMiB);
        if (!makeDataFiles(data, files) || !makeExt3(vols[0].path, mib, data) ||
            !makeNtfs(vols[1].path, mib, data, files) ||
            !makeDisk(disk + ".part", {vols[1].path, vols[0].path}, {"7", "83"}, mib) ||
            !sh("mv " + disk + ".part " + disk))
            return 2;
        sh("rm -rf " + data);
        sh("sync");
    }
    Results res;
    for (u32 r = 0; r < rounds; ++r) {
        std::fprintf(stderr, "round %u of %u\n", r + 1, rounds);
        if (!std::getenv("COPY_BENCH_IMAGING_ONLY"))
            for (const Volume& v : vols) copyRound(res, v, work, shim);
        if (!std::getenv("COPY_BENCH_COPY_ONLY")) imagingRound(res, disk, vols, work, shim);
    }
    std::printf("partitions of %llu MiB, %u x %llu MiB of data each; %u rounds; medians\n", (unsigned long long)mib,
                files, (unsigned long long)kFileMiB, rounds);
    res.printTable();
    if (freedMemoryGoesToTheHost())
        std::printf("note: freed memory goes back to the host here (free page reporting); the first touch of a\n"
                    "fresh page costs a host fault, so cold and fresh-file cases vary between runs\n");
    std::printf("\n");
    for (const Volume& v : vols) {
        const std::string fs = v.name;
        for (const char* temp : {" warm", " cold"}) {
            res.ratio(fs + " used 1" + temp, fs + " partclone -b tick" + temp, 0.7);
            res.ratio(fs + " used 1" + temp, fs + " partclone -b" + temp, 0.7);
            res.ratio(fs + " copy-all 1" + temp, fs + " dd fsync" + temp, 1.05);
        }
        res.ratio(fs + " used 1 cold", fs + " dd sparse cold", 0.5);
        res.ratio(fs + " used 1 cold", fs + " ntfsclone cold", 1.0);
        res.ratio(fs + " used 4 warm", fs + " used 1 warm", 1.3);
        res.ratio(fs + " used 4 warm", fs + " 4 x partclone -b tick warm", 0.4);
        res.ratio(fs + " used 4 warm", fs + " dd | tee 4 warm", 1.0);
    }
    res.ratio("disk backup cold", "disk partclone -c -a0 tick cold", 0.8);
    res.ratio("disk restore cold", "disk partclone -r tick cold", 0.8);
    return 0;
}
