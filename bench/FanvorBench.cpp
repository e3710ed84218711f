// Throughput of the one-source-many-targets copier: one source image file of
// pseudo-random data copied to 1, 4 and 16 target image files (targets committed to the
// medium at the end), against dd bs=4M to one target and dd | tee to 4 and 16 targets
// in the same run. Every case runs in a child process of its own, so that its CPU time
// and peak memory are its own; the source's cached pages are dropped before each case.
// The copier's source is counted, to show that it is read once however many targets.
//
//   fanvor_bench [DIR [MiB [verify]]]   DIR holds the source (made once, kept) and the
//                                       targets; MiB is the source size (default 4096);
//                                       "verify" adds a verified copier run per count
//   FANVOR_BENCH_TARGETS=1,4            the target counts (default 1,4,16); 16 targets of
//                                       4 GiB need 64 GiB of free space
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fanvor/CopierMult.h"
#include "runtime/blockdev/CountingBlockDev.h"
#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/core/Thread.h"

namespace {

constexpr u64 kMiB = 1 << 20;

// Plain values only, because the child sends this struct through a pipe as raw bytes; a string or
// pointer member would mean nothing in the parent. ok starts false, so an early return counts as a
// failure.
struct Outcome {
    bool ok = false;
    double seconds = 0;
    u64 sourceBytesRead = 0;
    double cpuSeconds = 0;
    u64 peakKiB = 0;
};

// Runs a shell line and succeeds only on exit status 0. The failing line goes to stderr, which
// keeps it out of the result table on stdout.
bool sh(const std::string& line) {
    if (std::system(line.c_str()) == 0) return true;
    std::fprintf(stderr, "failed: %s\n", line.c_str());
    return false;
}

u64 fileSize(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? u64(st.st_size) : 0;
}

// Reuses a source whose size matches exactly; any other size is written anew. The generator starts
// from a fixed value, so equal sizes give equal contents in every run.
bool makeSource(const std::string& path, u64 mib) {
    if (fileSize(path) == mib * kMiB) return true;
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    std::vector<u64> block(kMiB / 8);
    // Xorshift state, which must not be zero, since zero would stay zero for ever. It carries on
    // from one 1 MiB block to the next instead of restarting.
    u64 x = 0x9E3779B97F4A7C15ull;
    for (u64 m = 0; m < mib; ++m) {
        for (u64& v : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            v = x;
        }
        std::fwrite(block.data(), 1, kMiB, out);
    }
    return std::fclose(out) == 0;
}

// The data is synced first because POSIX_FADV_DONTNEED leaves dirty pages in the cache, and a
// source just written would otherwise be served from memory.
void dropCache(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// Forks, runs body in the child and gets its Outcome back through the pipe. The struct is small
// enough for the pipe's buffer, so the child can write and exit before the parent reads. It leaves
// with _exit, so stdio text inherited from the parent, such as a header still buffered, is not
// printed twice.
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
    // The parent has closed its write end, so a child that dies before reporting gives end of file
    // here, not an endless wait.
    if (::read(fds[0], &o, sizeof o) != ssize_t(sizeof o)) o.ok = false;
    ::close(fds[0]);
    int status = 0;
    struct rusage ru{};
    ::wait4(pid, &status, 0, &ru);
    // User plus system time, with microseconds scaled to seconds: 1 s and 250000 us give 1.25.
    // wait4 also counts descendants the child has waited for, which brings in the shell, dd and
    // tee.
    o.cpuSeconds = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    // Linux gives this in KiB, as the largest single process of the child's tree, not their sum.
    o.peakKiB = u64(ru.ru_maxrss);
    o.ok = o.ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return o;
}

// Old files are unlinked first, so each case starts with sparse targets of the source's size and
// no blocks left from the case before.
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

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

Outcome copierCase(const std::string& source, const std::vector<std::string>& targets, bool verify) {
    return inChild([&] {
        Outcome o;
        FileBlockDev::Settings ro;
        ro.readOnly = true;
        Ref<CountingBlockDev> src = CountingBlockDev::create(FileBlockDev::open(source, ro));
        // The same devices are held twice: as files for the flush at the end, and as the BlockDev
        // array the copier takes.
        std::vector<Ref<FileBlockDev>> files;
        std::vector<Ref<BlockDev>> devs;
        for (const std::string& t : targets) {
            files.push_back(FileBlockDev::open(t));
            devs.push_back(files.back());
        }
        Ref<CopierMult> c = CopierMult::create(src, devs.data(), u32(devs.size()));
        if (!c || !c->configure(1, 0, false, verify, 0x400000, 128, false, false, 0)) return o;
        const auto t0 = std::chrono::steady_clock::now();
        c->start();
        while (!c->finished()) Thd::sleep(2);
        bool flushed = true;
        // flush() stands on the left of && so that every target is flushed even after one has
        // failed. The clock stops only afterwards, as dd's time includes its sync too.
        for (const Ref<FileBlockDev>& f : files) flushed = f->flush() && flushed;
        o.seconds = since(t0);
        o.sourceBytesRead = src->reads().bytes;
        // Completion alone is not enough: any read, write or verify error fails the case, and
        // verifyCompleted() is asked for only when verifying.
        o.ok = flushed && c->copyCompleted() && c->writeErrors() == 0 && c->readErrors() == 0 &&
               c->verifyErrors() == 0 && (!verify || c->verifyCompleted());
        return o;
    });
}

// dd to one target, or dd | tee to several; every target committed with sync.
Outcome ddCase(const std::string& source, const std::vector<std::string>& targets) {
    return inChild([&] {
        Outcome o;
        std::string line = "dd if=" + source + " bs=4M status=none";
        std::string files;
        for (const std::string& t : targets) files += " " + t;
        if (targets.size() == 1) {
            // notrunc keeps the prepared file, and fsync makes dd commit the data before it exits,
            // inside the measured time.
            line += " of=" + targets[0] + " conv=notrunc,fsync";
        } else {
            line += " | tee";
            // The last target is tee's standard output, so no extra copy is written. Four targets
            // give "tee t0 t1 t2 > t3 && sync t0 t1 t2 t3".
            for (size_t i = 0; i + 1 < targets.size(); ++i) line += " " + targets[i];
            line += " > " + targets.back() + " && sync" + files;
        }
        const auto t0 = std::chrono::steady_clock::now();
        o.ok = sh(line);
        o.seconds = since(t0);
        // Taken from the file size, not counted as in the copier case.
        o.sourceBytesRead = fileSize(source);
        return o;
    });
}

void print(const char* what, u32 targets, const Outcome& o, u64 bytes, double baseline) {
    // The rate counts the source once, whatever the number of targets: 4096 MiB in 8 s gives 512
    // for 1 target and for 16.
    const double mbps = o.seconds > 0 ? double(bytes) / double(kMiB) / o.seconds : 0;
    std::printf("%-16s %2u  %8.2f s %8.1f MB/s %7.2f s CPU %8.1f MiB peak %8.0f MiB read", what, targets, o.seconds,
                mbps, o.cpuSeconds, double(o.peakKiB) / 1024, double(o.sourceBytesRead) / double(kMiB));
    // A baseline of 0 marks the dd row itself. Below 1 the copier was faster: 4 s against 8 s
    // prints 0.50.
    if (baseline > 0) std::printf("   %.2f x dd", o.seconds / baseline);
    std::printf("%s\n", o.ok ? "" : "   FAILED");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string dir = argc > 1 ? argv[1] : "/tmp/fanvor-bench";
    const u64 mib = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 4096;
    const bool verify = argc > 3 && std::strcmp(argv[3], "verify") == 0;
    if (!sh("mkdir -p " + dir)) return 1;
    const std::string source = dir + "/source.img";
    if (!makeSource(source, mib)) return 1;
    const u64 bytes = mib * kMiB;
    std::printf("source %llu MiB, targets flushed; case, targets, time, rate, CPU, peak memory, source read\n",
                static_cast<unsigned long long>(mib));
    std::vector<u32> counts{1, 4, 16};
    if (const char* list = std::getenv("FANVOR_BENCH_TARGETS")) {
        counts.clear();
        // For "1,4", strtoul stops at the comma, the step skips it, and the 4 ends at the
        // terminator. Any single character separates; text that is not a number ends the list, and
        // counts outside 1 to kMaxTargets are dropped.
        for (const char* p = list; *p;) {
            char* end = nullptr;
            const unsigned long n = std::strtoul(p, &end, 10);
            if (end == p) break;
            if (n >= 1 && n <= CopierMult::kMaxTargets) counts.push_back(u32(n));
            p = *end ? end + 1 : end;
        }
    }
    // dd runs first because its time is the baseline of the copier rows. Before each case the
    // targets are made anew and the source's cache is dropped, so no case gains from the one
    // before.
    for (u32 n : counts) {
        std::vector<std::string> targets = makeTargets(dir, n, bytes);
        dropCache(source);
        const Outcome dd = ddCase(source, targets);
        print(n == 1 ? "dd bs=4M" : "dd | tee", n, dd, bytes, 0);
        removeTargets(targets);
        targets = makeTargets(dir, n, bytes);
        dropCache(source);
        print("copier", n, copierCase(source, targets, false), bytes, dd.seconds);
        if (verify) {
            removeTargets(targets);
            targets = makeTargets(dir, n, bytes);
            dropCache(source);
            print("copier verified", n, copierCase(source, targets, true), bytes, dd.seconds);
        }
        removeTargets(targets);
    }
    return 0;
}
