// Speed of the LZNT1 compressor of the NTFS driver's compressed writes: units of 16
// clusters of 4 KiB holding incompressible (random), text-like and zero data, each
// compressed and, where it compressed, decompressed again; prints MB/s and ms per unit
// (median of the rounds) and checks every round trip.
//
//   lznt1_bench [units]    (default 64 units of 64 KiB per kind of data)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filesystems/ntfs/Lznt1.h"

namespace {

constexpr u32 kClusterBytes = 4096;
constexpr u32 kUnitBytes = ntfs::kCompressionUnitClusters * kClusterBytes;

std::vector<u8> data(const std::string& kind, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> b(kUnitBytes, 0);
    if (kind == "random") {
        for (auto& x : b) x = u8(rng());
    } else if (kind == "text") {
        const char* words[] = {"copy ", "image ", "volume ", "cluster ", "sector ", "\n", "partition ", "target "};
        for (size_t i = 0; i < b.size();) {
            const char* w = words[rng() % 8];
            for (size_t k = 0; w[k] && i < b.size(); ++k) b[i++] = u8(w[k]);
        }
    }
    return b;
}

struct Result {
    double msPerUnit = 0;
    u32 clusters = 0;
    bool roundTrip = true;
};

Result run(const std::string& kind, int units) {
    std::vector<double> times;
    Result r;
    for (int i = 0; i < units; ++i) {
        const std::vector<u8> plain = data(kind, u32(i + 1));
        std::vector<u8> unit = plain;
        const auto t0 = std::chrono::steady_clock::now();
        const u32 clusters = ntfs::lznt1Compress(unit.data(), kClusterBytes);
        times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        r.clusters = clusters;
        if (clusters < ntfs::kCompressionUnitClusters && !ntfs::lznt1Decompress(unit.data(), kClusterBytes)) r.roundTrip = false;
        if (unit != plain) r.roundTrip = false;
    }
    std::sort(times.begin(), times.end());
    r.msPerUnit = times[times.size() / 2];
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    const int units = argc > 1 ? std::max(1, std::atoi(argv[1])) : 64;
    bool ok = true;
    std::printf("%-8s %12s %10s %10s\n", "data", "ms/unit", "MB/s", "clusters");
    for (const char* kind : {"random", "text", "zeros"}) {
        const Result r = run(kind, units);
        ok = ok && r.roundTrip;
        std::printf("%-8s %12.3f %10.1f %10u%s\n", kind, r.msPerUnit, kUnitBytes / (r.msPerUnit / 1000.0) / 1e6,
                    r.clusters, r.roundTrip ? "" : "  ROUND TRIP FAILED");
    }
    return ok ? 0 : 1;
}
