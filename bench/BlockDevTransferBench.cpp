// Sequential 1 MiB reads and writes of one host file through the block-device request
// protocol from another process (shared transfer buffer), against the same transfers
// done in this process on the same file.
//
//   ipc_bench [MiB]        runs the comparison (default 64 MiB file); exit code 1 when
//                          the cross-process reads reach less than 80 % of the local ones
//                          (the median of the ratios of the steps, each step one
//                          transfer of both sides made one right after the other)
//   ipc_bench serve NAME FILE PID   (started by the comparison) serves FILE as NAME
//                          until process PID ends
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/blockdev/FileBlockDev.h"
#include "runtime/ipc/Binary.h"
#include "runtime/ipc/BlockdevService.h"
#include "runtime/ipc/Chn.h"

namespace {
constexpr u32 kChunkSectors = 2048;  // 1 MiB
constexpr int kRounds = 15;

int serve() {
    if (Ref<String> parent = Program::arg(4)) Program::exitWhenEnded(static_cast<s32>(parent->toU64()), 0);
    Ref<FileBlockDev> dev = FileBlockDev::open(std::string(sv(Program::arg(3))));
    if (!dev || !BlockdevService::create(sv(Program::arg(2)), dev, kChunkSectors)) return 2;
    Program::finish(0);
}

// One 1 MiB transfer at lba: its time in seconds, or a negative value when it failed.
double timed(BlockDev& dev, bool write, u64 lba) {
    const u32 n = static_cast<u32>(std::min<u64>(kChunkSectors, dev.sectorCount() - lba));
    const auto t0 = std::chrono::steady_clock::now();
    const u32 done = write ? dev.writeFromBuffer(lba, n, 0) : dev.readToBuffer(lba, n, 0);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return done == n ? s : -1;
}

// MiB/s from the median time of one 1 MiB transfer (robust against a busy machine).
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double rate(const std::vector<double>& times) { return 1.0 / median(times); }

struct Comparison {
    double localRate = 0, remoteRate = 0;  // MiB/s over every transfer of every pass
    double ratio = 0;                      // median of every step's remote / local ratio
    double lowRatio = 0, highRatio = 0;    // range of the passes' own medians of them
};

// Sequential passes over both devices, each 1 MiB step done locally and remotely
// together, so that both see the same moments of machine load; the remote pass runs half
// the file ahead, so neither reads what the other has just brought into the CPU caches.
// Each step gives one ratio of two transfers made at the same moment, so a change of
// load between steps cancels out; the figure is the median of all steps of all passes,
// and the passes' own medians show how far it moved.
bool compare(BlockDev& local, BlockDev& remote, bool write, Comparison& out) {
    std::vector<double> lt, rt, steps, passRatios;
    const u64 total = local.sectorCount();
    for (int round = 0; round < kRounds; ++round) {
        std::vector<double> passL, passR, passSteps;
        for (u64 lba = 0; lba < total; lba += kChunkSectors) {
            const u64 ahead = (lba + total / 2) / kChunkSectors * kChunkSectors % total;
            const bool localFirst = (lba / kChunkSectors + round) % 2 == 0;
            double l = 0, r = 0;
            if (localFirst) l = timed(local, write, lba);
            r = timed(remote, write, ahead);
            if (!localFirst) l = timed(local, write, lba);
            if (l < 0 || r < 0) {
                std::printf("transfer failed at sector %llu\n", static_cast<unsigned long long>(lba));
                return false;
            }
            passL.push_back(l);
            passR.push_back(r);
            passSteps.push_back(l / r);
        }
        passRatios.push_back(median(passSteps));
        steps.insert(steps.end(), passSteps.begin(), passSteps.end());
        lt.insert(lt.end(), passL.begin(), passL.end());
        rt.insert(rt.end(), passR.begin(), passR.end());
    }
    out.localRate = rate(lt);
    out.remoteRate = rate(rt);
    out.ratio = median(steps);
    out.lowRatio = *std::min_element(passRatios.begin(), passRatios.end());
    out.highRatio = *std::max_element(passRatios.begin(), passRatios.end());
    return true;
}

bool makeFile(const std::string& path, u64 mib) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::vector<u8> block(1 << 20);
    for (u64 i = 0; i < mib; ++i) {
        std::memset(block.data(), static_cast<int>(i), block.size());
        if (std::fwrite(block.data(), 1, block.size(), f) != block.size()) return false;
    }
    return std::fclose(f) == 0;
}
}  // namespace

// Keeps this process and the server it starts (which inherits the setting) on two
// neighbouring processors, so both ways read through the same caches.
void pinToTwoProcessors() {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return;
    cpu_set_t two;
    CPU_ZERO(&two);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &two);
            ++taken;
        }
    }
    if (taken == 2) sched_setaffinity(0, sizeof two, &two);
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "serve") return serve();
    pinToTwoProcessors();
    const u64 mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 64;
    char tmpl[] = "/tmp/ipc_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return 2;
    const std::string dir = tmpl, file = dir + "/disk.img";
    setenv("QUENDA_ROOT", (dir + "/root").c_str(), 1);
    if (!makeFile(file, mib)) return 2;

    Ref<String> args[] = {str("serve"), str("BENCH000"), str(file), String::fromU64(getpid())};
    Ref<Binary> server = Binary::create("ipc_bench", 10, args, 4);
    Ref<ChnClient> ready = server ? ChnClient::connect("BENCH000", 10000) : nullptr;
    Ref<BlockDev> remote = ready ? BlockDev::create("BENCH000") : nullptr;
    Ref<BlockDev> local = FileBlockDev::open(file);
    Ref<PMem> remoteBuf = PMem::create(1 << 20), localBuf = PMem::create(1 << 20);
    int rc = 2;
    if (remote && local && remoteBuf && localBuf && remote->setBuffer(remoteBuf) && local->setBuffer(localBuf)) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < 2000; ++i) (void)remote->options();  // only its round trip is timed
        const double rtt = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count() / 2000;
        Comparison rd, wr;
        std::vector<u8> warm(1 << 20);
        for (u64 lba = 0; lba < local->sectorCount(); lba += kChunkSectors)
            if (local->read(lba, kChunkSectors, warm.data()) != kChunkSectors) return 2;
        if (!compare(*local, *remote, false, rd) || !compare(*local, *remote, true, wr)) return 2;
        const double readRatio = rd.ratio;
        std::printf("file %llu MiB, 1 MiB transfers from the page cache, %d passes, median transfer time;\n"
                    "ratio: median of the steps' ratios (range of the passes' medians)\n",
                    static_cast<unsigned long long>(mib), kRounds);
        std::printf("request round trip %.1f us\n", rtt);
        for (const auto& [name, c] : {std::pair<const char*, Comparison>{"read ", rd}, {"write", wr}})
            std::printf("%s  in-process %8.0f MiB/s   cross-process %8.0f MiB/s   %5.1f %% (%.1f-%.1f %%)\n", name,
                        c.localRate, c.remoteRate, 100 * c.ratio, 100 * c.lowRatio, 100 * c.highRatio);
        rc = readRatio >= 0.8 ? 0 : 1;
    } else {
        std::printf("set-up failed\n");
    }
    if (server) {
        server->kill();
        server->wait(10000);
    }
    remote.reset();
    unlink(file.c_str());
    std::filesystem::remove_all(dir);
    return rc;
}
