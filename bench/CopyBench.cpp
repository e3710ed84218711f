// Throughput of the used-blocks copy on reference images made with the real tools:
// FAT32, NTFS and ext3 partition images of a few GiB, about 40 % used, and a disk image
// holding all three. Each image is copied in used-blocks mode and in copy-all mode to 1
// and to 4 target image files (targets committed to the medium, no verification), and
// the same partition is copied with dd bs=4M conv=sparse,fsync for comparison. Every
// case runs in a child process of its own, so that its CPU time and peak memory are its
// own; the source's cached pages are dropped before each case.
//
//   copy_bench [DIR [MiB]]   DIR holds the reference images (made once, kept); MiB is
//                            the size of each partition image (default 2048)
//   COPY_BENCH_DIRECT=1      opens the targets with direct I/O (past the page cache)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/copy/MultiSievraTask.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Thread.h"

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

bool makeFat32(const std::string& img, u64 mib, const std::string& data) {
    if (!sh("truncate -s " + std::to_string(mib) + "M " + img) || !sh("mkfs.fat -F 32 -n BENCH " + img + " >/dev/null"))
        return false;
    return sh("MTOOLS_SKIP_CHECK=1 mcopy -i " + img + " " + data + "/*.bin ::/");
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

// The three partition images behind one MBR, each 1 MiB-aligned.
bool makeDisk(const std::string& img, const std::vector<std::string>& parts, u64 mib) {
    const u64 partSectors = mib * kMiB / 512;
    const u64 total = 2048 + partSectors * parts.size() + 2048;
    if (!sh("truncate -s " + std::to_string(total * 512) + " " + img)) return false;
    std::string script = "label: dos\n";
    const char* types[] = {"c", "7", "83"};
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

struct Outcome {
    bool ok = false;
    double seconds = 0;
    u64 bytesRead = 0;
    double cpuSeconds = 0;
    u64 peakKiB = 0;
};

// Runs body in a child process; body returns its wall time and bytes through a pipe.
template <class Body>
Outcome inChild(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        Outcome o = body();
        [[maybe_unused]] ssize_t w = ::write(fds[1], &o, sizeof o);
        ::_exit(o.ok ? 0 : 1);
    }
    ::close(fds[1]);
    Outcome o;
    if (::read(fds[0], &o, sizeof o) != ssize_t(sizeof o)) o.ok = false;
    ::close(fds[0]);
    int status = 0;
    struct rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    o.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    o.peakKiB = u64(ru.ru_maxrss);
    o.ok = o.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

std::vector<std::string> makeTargets(const std::string& dir, u32 n, u64 bytes) {
    std::vector<std::string> paths;
    for (u32 i = 0; i < n; ++i) {
        paths.push_back(dir + "/target" + std::to_string(i) + ".img");
        ::unlink(paths.back().c_str());
        sh("truncate -s " + std::to_string(bytes) + " " + paths.back());
    }
    return paths;
}

void removeTargets(const std::vector<std::string>& paths) {
    for (const std::string& p : paths) ::unlink(p.c_str());
}

Outcome copyCase(const std::string& source, const std::vector<std::string>& targets, bool copyAll) {
    return inChild([&] {
        Outcome o;
        FileBlockDev::Settings ro;
        ro.readOnly = true;
        Ref<FileBlockDev> src = FileBlockDev::open(source, ro);
        Ref<MediumList> media = MediumList::create();
        FileBlockDev::Settings rw;
        rw.direct = std::getenv("COPY_BENCH_DIRECT") != nullptr;
        for (const std::string& t : targets)
            media->append(Medium::create(FileBlockDev::open(t, rw), Medium::kWholeDevice, str(t)));
        Ref<CopyTask> task = MultiSievraTask::create(Medium::create(src, Medium::kWholeDevice, str(source)), media,
                                                     kBufferBytes, false, false, true, nullptr, copyAll, true, 0);
        const auto t0 = std::chrono::steady_clock::now();
        task->start();
        while (!task->finished()) Thd::sleep(2);
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        o.bytesRead = task->sectorsToCopy() * 512;
        o.ok = task->copyCompleted() && task->writeErrors() == 0 && task->readErrors() == 0;
        return o;
    });
}

Outcome ddCase(const std::string& source, const std::string& target) {
    return inChild([&] {
        Outcome o;
        const auto t0 = std::chrono::steady_clock::now();
        o.ok = sh("dd if=" + source + " of=" + target + " bs=4M conv=sparse,fsync status=none");
        o.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        o.bytesRead = fileSize(source);
        return o;
    });
}

void print(const char* image, const char* mode, u32 targets, const Outcome& o, double ddSeconds) {
    const double mbps = o.seconds > 0 ? double(o.bytesRead) / kMiB / o.seconds : 0;
    std::printf("%-6s %-11s %u  %8.2f s %9.1f MB/s %8.2f s CPU %8.1f MiB peak", image, mode, targets, o.seconds, mbps,
                o.cpuSeconds, double(o.peakKiB) / 1024);
    if (ddSeconds > 0) std::printf("   %.2f x dd", o.seconds / ddSeconds);
    std::printf("%s\n", o.ok ? "" : "   FAILED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/var/tmp/copy_bench";
    const u64 mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    const u32 files = u32(double(mib) * kUsedShare / double(kFileMiB));
    const std::string data = dir + "/data";
    struct Image {
        const char* name;
        std::string path;
    };
    std::vector<Image> images = {{"fat32", dir + "/fat32.img"}, {"ntfs", dir + "/ntfs.img"}, {"ext3", dir + "/ext3.img"},
                                 {"disk", dir + "/disk.img"}};
    if (!sh("mkdir -p " + dir + "/work")) return 2;
    if (!exists(images[3].path)) {
        std::printf("building reference images of %llu MiB with %u data files of %llu MiB\n", (unsigned long long)mib,
                    files, (unsigned long long)kFileMiB);
        if (!makeDataFiles(data, files) || !makeFat32(images[0].path, mib, data) ||
            !makeNtfs(images[1].path, mib, data, files) || !makeExt3(images[2].path, mib, data) ||
            !makeDisk(images[3].path + ".part", {images[0].path, images[1].path, images[2].path}, mib) ||
            !sh("mv " + images[3].path + ".part " + images[3].path))
            return 2;
        sh("rm -rf " + data);
        sh("sync");
    }
    std::printf("image  mode        n  time         speed            CPU           memory\n");
    const std::string work = dir + "/work";
    for (const Image& img : images) {
        const u64 bytes = fileSize(img.path);
        std::vector<std::string> one = makeTargets(work, 1, bytes);
        dropCache(img.path);
        const Outcome dd = ddCase(img.path, one[0]);
        print(img.name, "dd", 1, dd, 0);
        removeTargets(one);
        for (bool copyAll : {false, true}) {
            double oneTarget = 0;
            for (u32 n : {1u, 4u}) {
                std::vector<std::string> targets = makeTargets(work, n, bytes);
                dropCache(img.path);
                const Outcome o = copyCase(img.path, targets, copyAll);
                removeTargets(targets);
                print(img.name, copyAll ? "copy-all" : "used-blocks", n, o, dd.seconds);
                if (n == 1) oneTarget = o.seconds;
                else if (oneTarget > 0) std::printf("       4 targets take %.2f x the one-target time\n", o.seconds / oneTarget);
            }
        }
    }
    return 0;
}
